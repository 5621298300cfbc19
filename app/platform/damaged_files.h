#pragma once

#include <QString>

namespace orvane::platform {

// Diagnostic files that can no longer be read (a record whose header never
// reached the disk, a report over its size limit) are moved out of the
// way instead of blocking everything behind them: renamed with ".damaged"
// appended, replacing an older file of that name, and kept for
// inspection. A folder keeps at most this many; the ones set aside longest
// ago go first.
inline constexpr int kMaxDamagedFiles = 16;

// True when `path` is gone from its name afterwards.
bool set_aside_damaged_file(const QString& path);

}  // namespace orvane::platform
