/*
 * Wraps the POSIX calls that copy, rename, delete and sync files for an update. A function that
 * changes the disk first asks the seam whether it may begin, and reports the step's end only after
 * success. Backing up and installing share one copy routine that refuses to overwrite and cleans
 * up after itself. Clean-up calls preserve errno, because callers read it after a false result.
 */
#include "updater/file_steps.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane::update::file_steps {

namespace {

constexpr size_t kChunk = 1 << 16;

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

// Closes fd keeping the errno of an earlier failure.
void close_quietly(int fd)
{
    const int saved = errno;
    ::close(fd);
    errno = saved;
}

// Retries when a signal interrupts the call. O_CLOEXEC keeps the descriptor out of programs
// started later; mode matters only with O_CREAT.
int open_retrying(const QByteArray& path, int flags, mode_t mode = 0)
{
    int fd;
    do {
        fd = ::open(path.constData(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// May return fewer bytes than asked; 0 means end of file.
ssize_t read_some(int fd, char* buffer, size_t size)
{
    ssize_t n;
    do {
        n = ::read(fd, buffer, size);
    } while (n < 0 && errno == EINTR);
    return n;
}

// A write may take only part of the data: if 4096 of 65536 bytes go out, the loop continues with
// the remaining 61440.
bool write_all(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Writes `first` and then the rest of `in` into the new file `to`, created
// with `mode` (umask applied); exact_mode >= 0 then sets the mode exactly.
// Removes the new file again on failure.
bool copy_into_new(int in, const char* first, size_t first_size, const QByteArray& to, mode_t mode,
                   int exact_mode, bool sync)
{
    // O_EXCL makes an existing file an error, and returning here leaves that file untouched by the
    // unlink below.
    const int out = open_retrying(to, O_WRONLY | O_CREAT | O_EXCL, mode);
    if (out < 0)
        return false;
    // These bytes were already read from `in`, so they must go first. A backup passes none.
    bool ok = write_all(out, first, first_size);
    char buffer[kChunk];
    while (ok) {
        const ssize_t n = read_some(in, buffer, sizeof buffer);
        if (n == 0)
            break;
        ok = n > 0 && write_all(out, buffer, static_cast<size_t>(n));
    }
    // Set after the last write, since writing can clear set-user-ID bits; fchmod also ignores the
    // umask.
    if (ok && exact_mode >= 0)
        ok = ::fchmod(out, static_cast<mode_t>(exact_mode)) == 0;
    if (ok && sync)
        ok = ::fsync(out) == 0 || errno == EINVAL;
    // The result of close counts, because some filesystems report a failed write only then.
    if (ok)
        ok = ::close(out) == 0;
    else
        close_quietly(out);
    if (!ok) {
        const int saved = errno;
        ::unlink(to.constData());
        errno = saved;
    }
    return ok;
}

// Opening for reading is enough to sync. With O_NOFOLLOW a symbolic link counts as done, while a
// missing file is a failure.
bool sync_fd_of(const QString& path, int flags)
{
    const int fd = open_retrying(native(path), O_RDONLY | flags);
    if (fd < 0)
        return (flags & O_NOFOLLOW) && errno == ELOOP;  // a link: its folder holds it
    const bool ok = ::fsync(fd) == 0 || errno == EINVAL || errno == EROFS;
    close_quietly(fd);
    return ok;
}

}  // namespace

bool exists(const QString& path)
{
    struct stat st;
    return ::lstat(native(path).constData(), &st) == 0;
}

bool back_up(const QString& target, const QString& backup)
{
    if (!seams::begin_file_step())
        return false;
    const QByteArray from = native(target);
    const QByteArray to = native(backup);
    struct stat st;
    if (::lstat(from.constData(), &st) != 0)
        return false;
    bool ok;
    if (S_ISLNK(st.st_mode)) {
        // One byte more than the reported length shows whether the link grew meanwhile: for length
        // 11, a result of 12 fills the buffer and is refused.
        QByteArray link(static_cast<int>(st.st_size) + 1, '\0');
        const ssize_t n = ::readlink(from.constData(), link.data(), static_cast<size_t>(link.size()));
        ok = n >= 0 && n < link.size() && ::symlink(link.left(static_cast<int>(n)).constData(), to.constData()) == 0;
    } else if (!S_ISREG(st.st_mode)) {
        // No system call failed here, so errno is set by hand.
        errno = EISDIR;
        ok = false;
    } else {
        const int in = open_retrying(from, O_RDONLY);
        // Created as 0600 so that nobody else can read the content before the real mode is set.
        // 07777 carries the set-ID and sticky bits along.
        ok = in >= 0 && copy_into_new(in, nullptr, 0, to, 0600, static_cast<int>(st.st_mode & 07777), true);
        if (in >= 0)
            close_quietly(in);
    }
    if (ok)
        seams::end_file_step(FileStep::Copy, backup);
    return ok;
}

bool install(const QString& source, const QString& target, const QString& mode_source)
{
    if (!seams::begin_file_step())
        return false;
    int kept_mode = -1;
    if (!mode_source.isEmpty()) {
        struct stat st;
        if (::lstat(native(mode_source).constData(), &st) != 0)
            return false;
        // A file that replaces a symbolic link gets a mode of its own.
        if (!S_ISLNK(st.st_mode))
            kept_mode = static_cast<int>(st.st_mode & 07777);
    }
    const int in = open_retrying(native(source), O_RDONLY);
    if (in < 0)
        return false;
    // The first bytes decide a new file's mode.
    char head[4];
    // Loops because a read may come up short; a file under four bytes simply ends early. A file
    // holding just "#!" still counts as a program.
    size_t head_size = 0;
    while (head_size < 4) {
        const ssize_t n = read_some(in, head + head_size, sizeof head - head_size);
        if (n < 0) {
            close_quietly(in);
            return false;
        }
        if (n == 0)
            break;
        head_size += static_cast<size_t>(n);
    }
    const bool program = (head_size >= 4 && std::equal(head, head + 4, "\x7f" "ELF"))
        || (head_size >= 2 && head[0] == '#' && head[1] == '!');
    // A kept mode is applied exactly after the copy; otherwise the umask applies, so 0755 under
    // umask 077 becomes 0700.
    const mode_t mode = kept_mode >= 0 ? 0600 : (program ? 0755 : 0644);
    // Not synced here: commit_file_transaction syncs the installed files before it gives up the
    // backups.
    const bool ok = copy_into_new(in, head, head_size, native(target), mode, kept_mode, false);
    close_quietly(in);
    if (ok)
        seams::end_file_step(FileStep::Copy, target);
    return ok;
}

// Works within one filesystem only. The rename is not synced here; a caller that depends on it
// must sync the folder.
bool move(const QString& from, const QString& to, FileStep step)
{
    if (!seams::begin_file_step())
        return false;
    if (::rename(native(from).constData(), native(to).constData()) != 0)
        return false;
    seams::end_file_step(step, to);
    return true;
}

// Removes a symbolic link itself, not what it points to.
bool remove(const QString& path)
{
    if (!seams::begin_file_step())
        return false;
    if (::unlink(native(path).constData()) != 0)
        return false;
    seams::end_file_step(FileStep::Delete, path);
    return true;
}

// stat follows links, so a link to a folder is accepted. A folder that already exists still counts
// as a step.
bool make_folder(const QString& path)
{
    if (!seams::begin_file_step())
        return false;
    struct stat st;
    if (::stat(native(path).constData(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) {
            errno = ENOTDIR;
            return false;
        }
    } else if (!QDir().mkpath(path)) {
        if (errno == 0)
            errno = ENOTDIR;
        return false;
    }
    seams::end_file_step(FileStep::CreateFolder, path);
    return true;
}

bool sync_file(const QString& path)
{
    return sync_fd_of(path, O_NOFOLLOW);
}

bool sync_folder(const QString& path)
{
    return sync_fd_of(path, O_DIRECTORY);
}

// A relative path is resolved against the current directory.
QString folder_of(const QString& path)
{
    return QFileInfo(path).absolutePath();
}

}  // namespace orvane::update::file_steps
