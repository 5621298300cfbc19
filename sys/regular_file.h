#pragma once

#include <QString>

class QFile;

namespace orvane::sys {

enum class RegularFileOpen { Opened, Missing, NotRegular, Unreadable };

// Opens `path` for reading only when it is a regular file (a symbolic link
// to one counts). Anything else (a folder, a pipe, a device, a socket) is
// refused without blocking, even when the name is swapped for one between
// the check and the open: the check is made on the opened handle. On
// success `file` owns the handle.
RegularFileOpen open_regular_file(const QString& path, QFile* file);

}  // namespace orvane::sys
