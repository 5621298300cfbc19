#include "sys/regular_file.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane::sys {

RegularFileOpen open_regular_file(const QString& path, QFile* file)
{
    const QByteArray native = QFile::encodeName(path);
    // Non-blocking: opening a pipe with no writer must not wait for one.
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return errno == ENOENT || errno == ENOTDIR ? RegularFileOpen::Missing : RegularFileOpen::Unreadable;
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        ::close(fd);
        return RegularFileOpen::Unreadable;
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return RegularFileOpen::NotRegular;
    }
    // Reads of a regular file never block; plain mode for QFile's reads.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return RegularFileOpen::Unreadable;
    }
    return RegularFileOpen::Opened;
}

}  // namespace orvane::sys
