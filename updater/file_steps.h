#pragma once

#include "updater/test_seams.h"

#include <QString>

// The file operations an update transaction is made of. Each one that changes
// the disk is one file step for the test seams. On failure errno says why.
namespace orvane::update::file_steps {

// lstat: a dangling symbolic link exists too.
bool exists(const QString& path);

// Copies an installed file to its backup, which must not exist yet: same
// content and mode (a symbolic link is copied as a link), synced to disk. A
// partial backup is removed again on failure.
bool back_up(const QString& target, const QString& backup);

// Copies a new file into place; target must not exist. It takes the mode of
// mode_source when one is given (the file it replaces) and is no symbolic
// link, else 0755 for programs (ELF or "#!") and 0644 for the rest, less the
// umask.
bool install(const QString& source, const QString& target, const QString& mode_source);

// rename(2), replacing an existing file at `to`; `step` says which kind.
bool move(const QString& from, const QString& to, FileStep step);

bool remove(const QString& path);

// mkdir -p.
bool make_folder(const QString& path);

// fsync of a file (not following a link) or of a folder. Filesystems that
// cannot sync count as synced.
bool sync_file(const QString& path);
bool sync_folder(const QString& path);

// The folder that holds path.
QString folder_of(const QString& path);

}  // namespace orvane::update::file_steps
