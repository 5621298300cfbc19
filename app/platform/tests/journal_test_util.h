#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <cstdint>

namespace orvane::test {

struct CursorBytes {
    QByteArray magic;
    std::uint32_t version = 0;
    std::int64_t committed_end = -1;
};

CursorBytes read_cursor(const QString& folder);
QByteArray read_file(const QString& path);
bool write_file(const QString& path, const QByteArray& bytes);
// Overwrites bytes at `offset` of an existing file.
bool patch_file(const QString& path, std::int64_t offset, const QByteArray& bytes);

// The payloads of the committed records of a journal folder, parsed.
QList<QJsonObject> journal_events(const QString& folder);

// Paths of the "event-*.record" files of a folder, sorted.
QStringList record_files(const QString& folder);
// The aggregate of one record file through the journal reader.
QJsonObject read_aggregate(const QString& path);

QByteArray sha256(const QByteArray& bytes);
QString sha256_hex(const QByteArray& bytes);
QByteArray le32(std::uint32_t v);
QByteArray le64(std::uint64_t v);

// One journal record: `u32 n | payload | SHA-256(payload)`.
QByteArray journal_record(const QByteArray& payload);

}  // namespace orvane::test
