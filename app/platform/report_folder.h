#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace orvane::platform {

// Housekeeping of one run's diagnostics folder, done by the report
// publisher that serves it.

// The disk space the folder's record files may take (16 MiB).
inline constexpr std::int64_t kReportFolderCap = 16 * 1024 * 1024;

// True when "<record>.ack" holds the SHA-256 (lower-case hex) of `content`:
// the service has archived exactly this content of the record.
bool record_delivered(const QString& record_path, const QByteArray& content);

// What a cap pass removed.
struct CapResult {
    int removed = 0;      // record files removed
    int undelivered = 0;  // of those, records the service never archived
    std::int64_t bytes_before = 0;
};

// Keeps the disk space of the folder's "*.record" files within `cap`
// bytes: records written longest ago go first, delivered ones before any
// undelivered one, each with its ".ack". Takes the folder's record lock;
// nothing is removed when it is not held.
CapResult cap_report_folder(const QString& folder, std::int64_t cap = kReportFolderCap);

// Once everything is delivered and no client writes any more: removes the
// delivered records with their ".ack", records that hold nothing, stray
// ".ack" files and delivered crash reports (".sent"). The journal files go
// too when `journal_drained`; otherwise the journal is damaged in the
// middle and its files are set aside (".damaged"), so that no later reader
// drains it from the start again and posts its events a second time. Then
// the folder itself goes when nothing is left in it (files set aside, or
// anything unknown, keep it).
void clear_delivered_reports(const QString& folder, bool journal_drained);

}  // namespace orvane::platform
