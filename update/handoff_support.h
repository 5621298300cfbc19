#pragma once

#include <QString>

#include <memory>

namespace orvane::update {

// A process handle (a pidfd) shared by several owners; the last one closes it.
using SharedProcessHandle = std::shared_ptr<const int>;

// The updater's program name; only the file name counts, as the updater
// runs from a temporary copy.
inline constexpr char kUpdaterFileName[] = "fennrow";

// Appends "<local time with ms> [update-handoff] <message>\n" (UTF-8) to
// "<folder>/logs/update.log". Creates no folder; a line that cannot be
// written is dropped.
void append_update_log(const QString& folder, const QString& message);

// The process that started this one, when it runs a program named like the
// updater; empty otherwise, and when it has already exited. The handle
// becomes readable when that process ends.
SharedProcessHandle open_parent_updater();

}  // namespace orvane::update
