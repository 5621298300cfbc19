/*
 * Keeps a diagnostics folder's record files within a disk budget and clears out what has been
 * delivered. Both passes hold the folder's DiagnosticQueueLock while they read and remove records,
 * and judge each one by its read status and its ".ack" file. The ack holds a hash of the content,
 * so a record rewritten after delivery counts as undelivered again. A record whose status is
 * neither Ok nor Empty is removed by neither pass.
 */
#include "app/platform/report_folder.h"

#include "app/platform/damaged_files.h"
#include "app/platform/diagnostic_queue_lock.h"
#include "app/platform/event_record.h"
#include "app/platform/runtime_journal_files.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <sys/stat.h>
#include <vector>

namespace orvane::platform {
namespace {

// The current content of a record file, read under the record lock the
// caller holds; empty with the reason in `status`.
QByteArray current_content(const QString& path, RecordStatus* status)
{
    const auto record = open_mapped_record(path, false, record_format::kSmallCapacity, status);
    return record ? read_mapped_record(*record, status) : QByteArray();
}

void remove_record(const QString& path)
{
    // The record goes before its ack. If the process stops in between, only a stray ack remains,
    // which clear_delivered_reports sweeps up; the other order would leave a delivered record that
    // looks undelivered.
    forget_mapped_record(path);
    QFile::remove(path);
    QFile::remove(path + QStringLiteral(".ack"));
}

}  // namespace

bool record_delivered(const QString& record_path, const QByteArray& content)
{
    // A missing or unreadable ack means not delivered. The comparison is exact, so even a trailing
    // newline in the ack would fail it.
    QFile ack(record_path + QStringLiteral(".ack"));
    return ack.open(QIODevice::ReadOnly)
           && ack.readAll() == QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex();
}

CapResult cap_report_folder(const QString& folder, std::int64_t cap)
{
    struct Entry {
        QString path;
        std::int64_t bytes;
        timespec written;
    };
    CapResult result;
    const QDir dir(folder);
    std::vector<Entry> entries;
    for (const QString& name : dir.entryList({QStringLiteral("*.record")}, QDir::Files | QDir::Hidden)) {
        const QString path = dir.filePath(name);
        // st_blocks counts units of 512 bytes whatever the filesystem's block size, so 16 blocks
        // count as 8192 bytes. A file that disappears after the listing is skipped.
        struct stat st {};
        if (::stat(QFile::encodeName(path).constData(), &st) != 0)
            continue;
        // What the file takes on disk, not its (mostly unwritten) length.
        entries.push_back({path, std::int64_t(st.st_blocks) * 512, st.st_mtim});
        result.bytes_before += entries.back().bytes;
    }
    // A folder within its cap is left without taking the lock or reading a record.
    if (result.bytes_before <= cap)
        return result;
    DiagnosticQueueLock lock(journal_folder_name(folder));
    if (!lock.held())
        return result;

    // Oldest first, with nanoseconds deciding within the same second. The split below keeps this
    // order inside both groups.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.written.tv_sec != b.written.tv_sec ? a.written.tv_sec < b.written.tv_sec
                                                    : a.written.tv_nsec < b.written.tv_nsec;
    });
    std::vector<Entry> delivered;
    std::vector<Entry> undelivered;
    for (const Entry& e : entries) {
        RecordStatus status = RecordStatus::Ok;
        const QByteArray content = current_content(e.path, &status);
        // An empty record joins the delivered group because removing it loses nothing.
        if (status == RecordStatus::Empty || (status == RecordStatus::Ok && record_delivered(e.path, content)))
            delivered.push_back(e);
        else if (status == RecordStatus::Ok)
            undelivered.push_back(e);
        // A damaged one is set aside (and kept) by the publisher's pass.
    }
    std::int64_t total = result.bytes_before;
    // With a cap of 16 MiB, a total of 20, one delivered record of 3 and two undelivered of 2
    // each, the delivered one brings it to 17 and the older undelivered one to 15. The last stays,
    // giving removed=2 and undelivered=1.
    for (const std::vector<Entry>* group : {&delivered, &undelivered}) {
        for (const Entry& e : *group) {
            if (total <= cap)
                break;
            remove_record(e.path);
            total -= e.bytes;
            ++result.removed;
            if (group == &undelivered)
                ++result.undelivered;
        }
    }
    qInfo().noquote() << "[diagnostics] report folder over its cap bytes=" << result.bytes_before << "cap=" << cap
                      << "removed=" << result.removed << "undelivered_dropped=" << result.undelivered;
    return result;
}

void clear_delivered_reports(const QString& folder, bool journal_drained)
{
    const QDir dir(folder);
    {
        DiagnosticQueueLock lock(journal_folder_name(folder));
        if (!lock.held())
            return;
        for (const QString& name : dir.entryList({QStringLiteral("*.record")}, QDir::Files | QDir::Hidden)) {
            const QString path = dir.filePath(name);
            RecordStatus status = RecordStatus::Ok;
            const QByteArray content = current_content(path, &status);
            if (status == RecordStatus::Empty || (status == RecordStatus::Ok && record_delivered(path, content)))
                remove_record(path);
        }
        // Runs after the record loop, so it sees what that loop left. Chopping four characters
        // turns "x.record.ack" into "x.record".
        for (const QString& name : dir.entryList({QStringLiteral("*.record.ack")}, QDir::Files | QDir::Hidden)) {
            if (!QFileInfo::exists(dir.filePath(name.chopped(4))))
                QFile::remove(dir.filePath(name));
        }
    }
    for (const QString& name : dir.entryList({QStringLiteral("*.json.sent")}, QDir::Files | QDir::Hidden))
        QFile::remove(dir.filePath(name));
    for (const char* name : {journal_format::kDataFile, journal_format::kCursorFile}) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        if (journal_drained)
            QFile::remove(path);
        else if (QFileInfo::exists(path))
            set_aside_damaged_file(path);
    }
    QDir().rmdir(folder);
}

}  // namespace orvane::platform
