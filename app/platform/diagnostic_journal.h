#pragma once

#include "app/platform/event_record.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <functional>

namespace orvane::platform {

// The per-run diagnostic event journal. Any thread of the client (and the
// companion programs in their own processes) appends events; the report
// publisher drains them into one aggregate record file per distinct event.
// Every failure is a false or empty result, nothing is thrown; a full disk
// leaves 112 (ERROR_DISK_FULL) in sys::last_error() and the journal usable.

// Makes `folder` the process's current journal, creating its files when
// needed. A failed open keeps the previous journal.
bool open_diagnostic_journal(const QString& folder, const QString& run_id);

QString diagnostic_journal_directory();
QString diagnostic_run_id();

// Appends one event to the current journal. Fills in "view_kind" (the
// calling thread's), "run_id" and "event_time" when missing and stores
// "error_text" sanitised. False when the event was dropped.
bool submit_diagnostic_event(QJsonObject event);

// How a drain ended. Damaged: the journal itself is unusable, or one of
// its records fails its checks (a record is never skipped, so every later
// drain stops there again). Busy: its lock was not taken in time. Failed:
// an event could not be merged (record lock, full disk).
enum class DrainResult { Complete, Cancelled, Busy, Damaged, Failed };

// Merges every committed event past this process's drain position into the
// folder's record files. Stops with false at the first damaged journal
// record, or when `cancel` returns true. A damaged record file on the way
// is set aside (see merge_event_record) and the drain goes on.
bool drain_diagnostic_journal(const QString& folder, const std::function<bool()>& cancel = {},
                              DrainResult* result = nullptr);

// The current content of one "event-<hex>.record" file, or empty with the
// reason in `status`.
QByteArray read_event_record(const QString& path, RecordStatus* status = nullptr);

// Merges one event into its aggregate record in `folder`. A non-zero
// journal position both names records of events with context and keeps an
// event that was merged before from being merged again.
// An aggregate too large for its slot sheds its oldest samples; an event
// that does not fit even then is dropped (counted and logged) with true.
// A record file that cannot be mapped or read (its header or current slot
// damaged) is counted, logged once with its name and set aside as
// "<name>.damaged"; the event then starts a fresh record.
bool merge_event_record(QJsonObject event, const QString& folder, std::int64_t journal_position);

// Events this process's merges dropped for their size.
std::int64_t dropped_diagnostic_events();
// Record files this process's merges set aside as damaged.
std::int64_t damaged_diagnostic_records();

}  // namespace orvane::platform
