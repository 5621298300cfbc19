#pragma once

#include <QString>

namespace orvane::platform {

// Files that may hold what users typed or saw (logs, crash reports, the
// diagnostic journal) are for the user alone.

// Creates `folder` and any missing parents with mode 0700 (existing ones
// are left as they are). True when the folder exists afterwards.
bool make_private_folder(const QString& folder);

// Opens (creating with mode 0600) `path` with the open(2) `flags`; a file
// that already exists is narrowed to 0600 too. The descriptor, or -1 with
// errno set.
int open_private_file(const QString& path, int flags);

}  // namespace orvane::platform
