/*
 * Collects diagnostic events in two stages: submitting appends a checksummed entry to a journal,
 * and draining later merges the entries into per-event record files that hold a count, first and
 * last event, samples and value ranges. Submitting needs open_diagnostic_journal to have succeeded
 * first; draining, merging and reading work on the folder they are given. An entry's end offset in
 * the journal travels with it into the record, so an entry drained twice is counted once. Shared
 * state lives in one JournalState, with named mutexes guarding the files.
 */
#include "app/platform/diagnostic_journal.h"

#include "app/platform/damaged_files.h"
#include "app/platform/diagnostic_queue_lock.h"
#include "app/platform/event_record.h"
#include "app/platform/private_files.h"
#include "app/platform/runtime_journal_files.h"
#include "app/platform/text_sanitizer.h"
#include "app/platform/view_kind.h"
#include "sys/win_error.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <atomic>
#include <map>
#include <mutex>
#include <unistd.h>

namespace orvane::platform {

using namespace journal_format;

namespace {

// Events without context that agree on all of these share one record file; a missing key is simply
// left out of the comparison. Run id, event time and error text are not listed, so repeats from
// different runs are counted together. Changing the list changes the file names, and repeats of
// known events would then start new records.
const char* const kIdentityKeys[] = {
    "app_version", "os_build", "category", "stage", "view_kind", "device_key", "instance_id",
    "event_code", "operation", "source_file", "source_line", "qt_severity", "error_type", "error_code",
    "decode_step", "audio_failure", "probe_step", "render_step", "http_status", "api_code", "network_error",
};

// Numeric fields whose smallest and largest values outlive the samples that are dropped.
const char* const kRangeKeys[] = {
    "event_time", "frames_5s", "packets_5s", "pending_work", "server_frames", "server_gap_ms", "server_dropped",
    "elapsed_ms", "pending_bytes", "packet_bytes", "frame_width", "frame_height", "nv12_wrong_pixels",
    "nv12_max_error", "nv12_b", "nv12_g", "nv12_r", "nv12_a", "raw_packets", "raw_bytes", "raw_age_ms",
    "last_nal", "last_packet_bytes", "last_send", "last_receive",
};

constexpr int kMaxSamples = 32;

// Events the merge left out of their record because even alone they do not
// fit its slot (an event with a very large context).
std::atomic<std::int64_t> g_dropped_events {0};
// Record files set aside because they could not be mapped or read.
std::atomic<std::int64_t> g_damaged_records {0};

// Opening takes append_lock while it holds state_lock, so code that holds append_lock must not
// call diagnostic_run_id or diagnostic_journal_directory, which lock state_lock: the reversed
// order could deadlock. A drain nests drain_lock, merge_lock and record_lock_use in that order.
struct JournalState {
    std::mutex state_lock;  // folder, run id and the whole of opening
    QString folder;
    QString run_id;

    std::mutex append_lock;  // appending and replacing the current journal
    std::unique_ptr<RuntimeJournalFiles> current;
    std::unique_ptr<sys::NamedMutex> ingress;

    std::mutex drain_lock;
    // Byte offset up to which each folder's journal has been merged, kept in memory only. A new
    // process starts at 0 and relies on the position stored in the records to skip what was
    // already counted.
    std::map<QString, std::int64_t> drain_positions;

    std::mutex merge_lock;

    // Open handles of the record locks, one per folder name, kept so that
    // every merge does not create the named mutex anew. A handle is not for
    // two threads at once: record_lock_use serialises its users.
    std::mutex record_lock_use;
    std::map<QString, std::unique_ptr<sys::NamedMutex>> record_locks;
};

JournalState& state()
{
    static JournalState s;
    return s;
}

// The prefix keeps this mutex apart from the record lock, which uses the bare folder name, so
// appending does not wait for a merge.
QString ingress_suffix(const QString& folder)
{
    return QStringLiteral("Ingress-") + journal_folder_name(folder);
}

QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Steps shared by appending and merging: takes the context out, sanitises
// the error text and fills in the thread's view kind.
QJsonArray prepare_event(QJsonObject& event)
{
    const QJsonValue context_value = event.take(QStringLiteral("context"));
    const QJsonArray context = context_value.isArray() ? context_value.toArray() : QJsonArray();
    const auto error_text = event.constFind(QStringLiteral("error_text"));
    if (error_text != event.constEnd())
        event.insert(QStringLiteral("error_text"), redact_text(error_text.value().toString()));
    // Filled in only when absent: an event coming from the journal keeps the view kind of the
    // thread that submitted it, not that of the draining thread.
    if (!event.contains(QStringLiteral("view_kind")))
        event.insert(QStringLiteral("view_kind"), current_view_kind());
    return context;
}

void fill_run_and_time(QJsonObject& event)
{
    // As with the view kind, values set at submission survive the drain, so a late merge does not
    // change an event's run or time.
    if (!event.contains(QStringLiteral("run_id")))
        event.insert(QStringLiteral("run_id"), diagnostic_run_id());
    if (!event.contains(QStringLiteral("event_time")))
        event.insert(QStringLiteral("event_time"), double(QDateTime::currentMSecsSinceEpoch()));
}

QString absolute_folder(const QString& folder)
{
    // Different spellings of one folder must lead to the same drain position.
    return QDir::cleanPath(QDir(folder).absolutePath());
}

// Loops because read() may return fewer bytes than asked for or be interrupted by a signal;
// reaching the end of the file early is a failure.
bool read_fully(int fd, char* out, std::int64_t size)
{
    std::int64_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, out + done, static_cast<std::size_t>(size - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// Widens the stored range by the event's value: {min 3, max 7} and 9 give {3, 9}, while a first
// value of 5 gives {5, 5}. Fields that are missing or not numbers leave their range alone.
void merge_ranges(QJsonObject& ranges, const QJsonObject& event)
{
    for (const char* key : kRangeKeys) {
        const QJsonValue v = event.value(QLatin1String(key));
        if (!v.isDouble())
            continue;
        const double value = v.toDouble();
        const QJsonObject entry = ranges.value(QLatin1String(key)).toObject();
        QJsonObject next;
        const QJsonValue min = entry.value(QStringLiteral("min"));
        const QJsonValue max = entry.value(QStringLiteral("max"));
        next.insert(QStringLiteral("min"), entry.isEmpty() || !min.isDouble() ? value : std::min(min.toDouble(), value));
        next.insert(QStringLiteral("max"), max.isDouble() ? std::max(max.toDouble(), value) : value);
        ranges.insert(QLatin1String(key), next);
    }
}

// Holds the record lock of one folder name (at most 2000 ms of waiting).
class RecordLock {
public:
    explicit RecordLock(const QString& folder_name) : use_(state().record_lock_use)
    {
        auto& handle = state().record_locks[folder_name];
        // A handle that could not be opened stays null in the map, so the next lock on that folder
        // tries again; until then held() is false.
        if (!handle)
            handle = DiagnosticQueueLock::open_mutex(folder_name);
        if (handle)
            lock_ = std::make_unique<DiagnosticQueueLock>(handle.get());
    }
    bool held() const { return lock_ && lock_->held(); }

private:
    // Declared before lock_ and so destroyed after it: the named mutex is released before another
    // thread may touch the shared handle.
    std::lock_guard<std::mutex> use_;
    std::unique_ptr<DiagnosticQueueLock> lock_;
};

// Moves a record file that cannot be used out of the way, so that one
// damaged file (a power cut before its header reached the disk) never stops
// the drain. Logged once per file; a file that cannot be moved is logged
// once too and keeps failing its merges.
bool set_aside_record(const QString& path)
{
    static std::mutex logged_lock;
    static QSet<QString> logged;
    forget_mapped_record(path);
    const QString name = QFileInfo(path).fileName();
    if (set_aside_damaged_file(path)) {
        const std::int64_t damaged = ++g_damaged_records;
        qInfo().noquote() << "[diagnostics] damaged event record set aside file=" << name << "damaged=" << damaged;
        return true;
    }
    std::lock_guard<std::mutex> guard(logged_lock);
    if (!logged.contains(path)) {
        logged.insert(path);
        qInfo().noquote() << "[diagnostics] damaged event record cannot be set aside file=" << name;
    }
    return false;
}

// The record file of `path` ready for a merge, with its aggregate (empty
// for a new record). A damaged file is set aside and a fresh one made.
std::shared_ptr<MappedRecord> open_sound_record(const QString& path, QJsonObject* aggregate)
{
    // The second round exists for the fresh file made after a damaged one was moved away. If that
    // one is unusable too, the merge fails rather than looping.
    for (int attempt = 0; attempt < 2; ++attempt) {
        RecordStatus status = RecordStatus::Ok;
        const auto record = open_mapped_record(path, true, record_format::kLargeCapacity, &status);
        // Generation 0 marks a record without content yet; it takes the branch below and is
        // returned with the aggregate left empty.
        if (record && record->generation() != 0) {
            const QByteArray current = read_mapped_record(*record, &status);
            if (!current.isEmpty()) {
                *aggregate = QJsonDocument::fromJson(current).object();
                return record;
            }
        } else if (record) {
            return record;
        }
        // Only damage justifies moving the file. With any other status it stays where it is and
        // the merge fails, to be tried again by a later drain.
        if (status != RecordStatus::Damaged || !set_aside_record(path))
            return nullptr;
    }
    return nullptr;
}

}  // namespace

// Each failing path returns before the shared state is changed, so a journal opened earlier stays
// in use.
bool open_diagnostic_journal(const QString& folder, const QString& run_id)
{
    if (folder.isEmpty() || run_id.isEmpty() || !make_private_folder(folder))
        return false;
    JournalState& s = state();
    std::lock_guard<std::mutex> state_guard(s.state_lock);
    auto ingress = DiagnosticQueueLock::open_mutex(ingress_suffix(folder));
    if (!ingress)
        return false;
    {
        // Held while the files are created, because a drain opens them under the same named mutex
        // and must not meet them half initialised.
        DiagnosticQueueLock lock(ingress.get());
        if (!lock.held())
            return false;
        auto files = open_runtime_journal(folder, true);
        if (!files)
            return false;
        std::lock_guard<std::mutex> append_guard(s.append_lock);
        s.current = std::move(files);
        s.folder = folder;
        s.run_id = run_id;
    }
    // The handle is shared only after the scoped lock above has let go of it, since two threads
    // must not use one handle at once. On a first opening, a submit that comes in between finds no
    // ingress mutex and returns false.
    std::lock_guard<std::mutex> append_guard(s.append_lock);
    s.ingress = std::move(ingress);
    return true;
}

QString diagnostic_journal_directory()
{
    JournalState& s = state();
    std::lock_guard<std::mutex> guard(s.state_lock);
    return s.folder;
}

QString diagnostic_run_id()
{
    JournalState& s = state();
    std::lock_guard<std::mutex> guard(s.state_lock);
    return s.run_id;
}

bool submit_diagnostic_event(QJsonObject event)
{
    if (diagnostic_journal_directory().isEmpty())
        return false;
    const QJsonArray context = prepare_event(event);
    // Done before append_lock is taken, because this asks for the run id and so locks state_lock.
    fill_run_and_time(event);
    QByteArray payload = compact(event);
    // The merge applies the same limit to the event without its context. A larger one accepted
    // here would fail there and hold up the drain at that entry.
    if (payload.size() > kMaxEventText)
        return false;
    if (!context.isEmpty()) {
        event.insert(QStringLiteral("context"), context);
        payload = compact(event);
        // The drain treats a length above this limit as damage, so such an entry must never reach
        // the journal.
        if (payload.size() > kMaxPayload)
            return false;
    }
    // An entry is a 4-byte length in the machine's byte order, the JSON text and its 32-byte
    // SHA-256: a payload of 100 bytes takes 136.
    const std::uint32_t n = static_cast<std::uint32_t>(payload.size());
    QByteArray record(reinterpret_cast<const char*>(&n), 4);
    record += payload;
    record += QCryptographicHash::hash(payload, QCryptographicHash::Sha256);

    JournalState& s = state();
    std::lock_guard<std::mutex> append_guard(s.append_lock);
    if (!s.current || !s.ingress)
        return false;
    DiagnosticQueueLock lock(s.ingress.get());
    if (!lock.held())
        return false;
    RuntimeJournalFiles& files = *s.current;
    // Read under the ingress lock, so no other writer that takes it can claim the same offset.
    const std::int64_t offset = files.committed_end();
    if (offset < 0 || !files.ensure_mapped(offset + record.size()) || !files.reserve(offset, record.size()))
        return false;
    std::memcpy(files.data_view() + offset, record.constData(), static_cast<std::size_t>(record.size()));
    // Publishing comes last. A drain reads no further than the committed end, so it does not see a
    // partly copied entry, and a failure before this point leaves the end where it was for the
    // next append to use.
    files.publish(offset + record.size());
    return true;
}

bool drain_diagnostic_journal(const QString& folder, const std::function<bool()>& cancel, DrainResult* result)
{
    DrainResult ignored;
    DrainResult& outcome = result ? *result : ignored;
    auto stop = [&outcome](DrainResult why) {
        outcome = why;
        return false;
    };
    JournalState& s = state();
    std::lock_guard<std::mutex> drain_guard(s.drain_lock);
    const QDir dir(folder);
    outcome = DrainResult::Complete;
    // With neither file present nothing was ever submitted here, which counts as a complete drain.
    // One file alone does not take this exit.
    if (!QFileInfo::exists(dir.filePath(QString::fromLatin1(kDataFile)))
        && !QFileInfo::exists(dir.filePath(QString::fromLatin1(kCursorFile))))
        return true;
    // A writer creates and initialises the two files under the ingress lock:
    // opening them under it never finds a journal half made.
    std::unique_ptr<RuntimeJournalFiles> files;
    {
        DiagnosticQueueLock ingress(ingress_suffix(folder));
        if (!ingress.held())
            return stop(DrainResult::Busy);
        files = open_runtime_journal(folder, false);
    }
    if (!files)
        return stop(DrainResult::Damaged);
    // The end is fixed here and the ingress lock is already released, so writers can go on
    // appending; what they add waits for the next drain.
    const std::int64_t end = files->committed_end();
    const QString key = absolute_folder(folder);
    // A folder not seen before gets position 0 from the map.
    std::int64_t position = s.drain_positions[key];
    const int fd = files->data_fd();
    if (::lseek(fd, position, SEEK_SET) != position)
        return stop(DrainResult::Damaged);
    QByteArray payload;
    char digest[kDigestSize];
    while (position < end) {
        // Asked between entries, never within one; the saved position lets the next call carry on
        // from there.
        if (cancel && cancel())
            return stop(DrainResult::Cancelled);
        std::uint32_t n = 0;
        if (!read_fully(fd, reinterpret_cast<char*>(&n), 4))
            return stop(DrainResult::Damaged);
        // The length is checked before it sizes the buffer, and the whole entry must end within
        // the committed part. From position 0 with an end of 136, a length of 100 just fits and
        // 101 is damage.
        if (n < 1 || n > kMaxPayload || position + 4 + std::int64_t(n) + kDigestSize > end)
            return stop(DrainResult::Damaged);
        payload.resize(static_cast<int>(n));
        if (!read_fully(fd, payload.data(), n) || !read_fully(fd, digest, kDigestSize))
            return stop(DrainResult::Damaged);
        if (QCryptographicHash::hash(payload, QCryptographicHash::Sha256) != QByteArray::fromRawData(digest, kDigestSize))
            return stop(DrainResult::Damaged);
        QJsonParseError error {};
        const QJsonDocument doc = QJsonDocument::fromJson(payload, &error);
        if (error.error != QJsonParseError::NoError || !doc.isObject())
            return stop(DrainResult::Damaged);
        const std::int64_t next = position + 4 + n + kDigestSize;
        // The entry's end offset serves as its journal position. It is always above 0, which
        // leaves 0 free for events merged without a journal.
        if (!merge_event_record(doc.object(), folder, next))
            return stop(DrainResult::Failed);
        // Advances only after a successful merge, so a failed entry is tried again by the next
        // drain. If the process ends between the merge and this step, the position in the record
        // prevents a second count.
        position = next;
        s.drain_positions[key] = position;
    }
    return true;
}

bool merge_event_record(QJsonObject event, const QString& folder, std::int64_t journal_position)
{
    JournalState& s = state();
    std::lock_guard<std::mutex> merge_guard(s.merge_lock);
    const QJsonArray context = prepare_event(event);
    if (folder.isEmpty())
        return false;
    fill_run_and_time(event);
    // Measured without the context, which prepare_event has already taken out.
    if (compact(event).size() > kMaxEventText)
        return false;

    QByteArray identity_text;
    // An event without context is named by its identity fields and joins its repeats. One with
    // context is named by its journal position, so entries at different positions are kept apart,
    // while draining the same entry again finds the same file.
    if (context.isEmpty()) {
        QJsonObject identity;
        for (const char* key : kIdentityKeys) {
            const auto it = event.constFind(QLatin1String(key));
            if (it != event.constEnd())
                identity.insert(it.key(), it.value());
        }
        identity_text = compact(identity);
    } else {
        identity_text = QByteArray::number(qlonglong(journal_position));
    }
    const QString name = QStringLiteral("event-%1.record")
                             .arg(QString::fromLatin1(
                                 QCryptographicHash::hash(identity_text, QCryptographicHash::Sha256).toHex()));

    // Held until the function returns, so that reading the old aggregate and writing the new one
    // form one step for others who take this lock.
    RecordLock lock(journal_folder_name(folder));
    if (!lock.held())
        return false;
    QJsonObject aggregate;
    const auto record = open_sound_record(QDir(folder).filePath(name), &aggregate);
    if (!record)
        return false;
    const QJsonValue merged_to = aggregate.value(QStringLiteral("_runtime_journal_position"));
    // This entry or a later one is already in the record: with 272 stored, position 136 is skipped
    // and reported as success so that the drain moves on. Position 0 skips this test and is
    // counted on every call.
    if (journal_position != 0 && merged_to.isDouble() && merged_to.toDouble() >= double(journal_position))
        return true;

    if (aggregate.isEmpty()) {
        // The id is made once per record and copied into each event merged later, which ties
        // "first", "last" and the samples together.
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        event.insert(QStringLiteral("event_id"), id);
        aggregate.insert(QStringLiteral("schema"), 2);
        aggregate.insert(QStringLiteral("event_id"), id);
        aggregate.insert(QStringLiteral("count"), 0);
        aggregate.insert(QStringLiteral("first"), event);
    } else {
        event.insert(QStringLiteral("event_id"), aggregate.value(QStringLiteral("event_id")));
    }
    aggregate.insert(QStringLiteral("count"), aggregate.value(QStringLiteral("count")).toDouble() + 1);
    aggregate.insert(QStringLiteral("last"), event);
    QJsonArray samples = aggregate.value(QStringLiteral("samples")).toArray();
    // Makes room before appending, so the list ends at 32 at most with the newest event last.
    while (samples.size() >= kMaxSamples)
        samples.removeFirst();
    samples.append(event);
    aggregate.insert(QStringLiteral("samples"), samples);
    QJsonObject ranges = aggregate.value(QStringLiteral("ranges")).toObject();
    merge_ranges(ranges, event);
    aggregate.insert(QStringLiteral("ranges"), ranges);
    // Stored in the same content as the raised count, so the two are written together.
    if (journal_position != 0)
        aggregate.insert(QStringLiteral("_runtime_journal_position"), double(journal_position));
    if (!context.isEmpty())
        aggregate.insert(QStringLiteral("context"), context);

    // Large events fill a slot long before 32 samples: the oldest samples
    // give way, "first" and "last" stay. A record that cannot hold even the
    // latest event is left as it was and the event is counted as dropped,
    // so that one such event never stops the drain.
    const qint64 capacity = record->capacity();
    // The size depends on the serialised text, so it is worked out anew after each sample removed.
    // The samples may run out entirely.
    QByteArray content = compact(aggregate);
    while (content.size() > capacity && !samples.isEmpty()) {
        samples.removeFirst();
        aggregate.insert(QStringLiteral("samples"), samples);
        content = compact(aggregate);
    }
    if (content.size() > capacity) {
        const std::int64_t dropped = ++g_dropped_events;
        qInfo().noquote() << "[diagnostics] event too large for its record bytes=" << content.size()
                          << "capacity=" << capacity << "dropped=" << dropped;
        return true;
    }
    // It fits (see above): a failed write is a full disk, 112.
    return record->write(content);
}

// Counted since this process started; an event dropped here also leaves its record's count
// unchanged.
std::int64_t dropped_diagnostic_events()
{
    return g_dropped_events.load();
}

std::int64_t damaged_diagnostic_records()
{
    return g_damaged_records.load();
}

// An empty result needs the status to explain it: Busy means that the record lock was not obtained
// and the file was not looked at.
QByteArray read_event_record(const QString& path, RecordStatus* status)
{
    RecordStatus ignored;
    RecordStatus& result = status ? *status : ignored;
    const QString folder = QFileInfo(path).absolutePath();
    // The lock stays held until the content has been read, which keeps a merge that uses the same
    // lock name from rewriting the record meanwhile.
    RecordLock lock(journal_folder_name(folder));
    if (!lock.held()) {
        result = RecordStatus::Busy;
        return {};
    }
    const auto record = open_mapped_record(path, false, record_format::kSmallCapacity, &result);
    if (!record)
        return {};
    return read_mapped_record(*record, &result);
}

}  // namespace orvane::platform
