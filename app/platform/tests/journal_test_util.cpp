/*
 * Reads and builds a journal folder's files at byte level. The cursor file gives the committed
 * end, and journal_events walks the data file up to that point, so bytes after it are ignored.
 * Record files are listed by name and parsed through the journal's own reader, while the le32,
 * sha256 and journal_record helpers build raw bytes in the layout that the walk expects.
 */
#include "app/platform/tests/journal_test_util.h"

#include "app/platform/diagnostic_journal.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>

#include <cstring>

namespace orvane::test {

QByteArray read_file(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

bool write_file(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

bool patch_file(const QString& path, std::int64_t offset, const QByteArray& bytes)
{
    QFile f(path);
    // ReadWrite keeps the bytes around the patch; WriteOnly alone would truncate the file.
    return f.open(QIODevice::ReadWrite) && f.seek(offset) && f.write(bytes) == bytes.size();
}

CursorBytes read_cursor(const QString& folder)
{
    CursorBytes c;
    const QByteArray b = read_file(QDir(folder).filePath("runtime-events-v1.cursor"));
    // A missing file reads as empty and also lands here, leaving committed_end at -1, so
    // journal_events returns an empty list.
    if (b.size() != 16)
        return c;
    c.magic = b.left(4);
    std::memcpy(&c.version, b.constData() + 4, 4);
    std::memcpy(&c.committed_end, b.constData() + 8, 8);
    return c;
}

QList<QJsonObject> journal_events(const QString& folder)
{
    QList<QJsonObject> out;
    const QByteArray data = read_file(QDir(folder).filePath("runtime-events-v1.data"));
    const std::int64_t end = read_cursor(folder).committed_end;
    std::int64_t pos = 0;
    while (pos + 4 <= end) {
        std::uint32_t n = 0;
        std::memcpy(&n, data.constData() + pos, 4);
        out << QJsonDocument::fromJson(data.mid(static_cast<int>(pos + 4), static_cast<int>(n))).object();
        // Length prefix, payload and 32-byte digest: a 10-byte payload moves pos by 46.
        pos += 4 + n + 32;
    }
    return out;
}

QStringList record_files(const QString& folder)
{
    QStringList out;
    const QDir dir(folder);
    for (const QString& name : dir.entryList({"event-*.record"}, QDir::Files, QDir::Name))
        out << dir.filePath(name);
    return out;
}

QJsonObject read_aggregate(const QString& path)
{
    return QJsonDocument::fromJson(orvane::platform::read_event_record(path)).object();
}

QByteArray sha256(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

QString sha256_hex(const QByteArray& bytes)
{
    return QString::fromLatin1(sha256(bytes).toHex());
}

QByteArray le32(std::uint32_t v)
{
    // This constructor copies the bytes, so pointing at the parameter is fine.
    return QByteArray(reinterpret_cast<const char*>(&v), 4);
}

QByteArray le64(std::uint64_t v)
{
    return QByteArray(reinterpret_cast<const char*>(&v), 8);
}

QByteArray journal_record(const QByteArray& payload)
{
    return le32(static_cast<std::uint32_t>(payload.size())) + payload + sha256(payload);
}

}  // namespace orvane::test
