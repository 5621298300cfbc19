#pragma once

#include <QString>

namespace orvane::update {

// The folder "update.log" goes to; until one is set, lines are dropped.
void set_updater_log_folder(const QString& folder);
QString updater_log_folder();

// Appends "<local time with ms> [updater] <text>" to the update log, making
// the log folder first. A line that cannot be written is dropped. Callable
// from any thread.
void updater_log(const QString& text);

}  // namespace orvane::update
