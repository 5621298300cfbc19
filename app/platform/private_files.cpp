/*
 * Creates folders and opens files with owner-only modes.
 */
#include "app/platform/private_files.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane::platform {

bool make_private_folder(const QString& folder)
{
    if (folder.isEmpty())
        return false;
    const QString absolute = QDir::cleanPath(QDir(folder).absolutePath());
    QStringList missing;
    QString at = absolute;
    while (!QFileInfo(at).exists()) {
        // Walking upwards while prepending leaves the outermost missing folder first, the order
        // mkdir needs.
        missing.prepend(at);
        const QString parent = QFileInfo(at).path();
        if (parent == at)
            break;
        at = parent;
    }
    for (const QString& path : missing) {
        // EEXIST is accepted because another process may create the folder meanwhile; the final
        // isDir check still rejects a plain file of that name.
        if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return QFileInfo(absolute).isDir();
}

int open_private_file(const QString& path, int flags)
{
    const QByteArray native = QFile::encodeName(path);
    int fd;
    do {
        fd = ::open(native.constData(), flags | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    // open applies its mode only to a file it creates.
    if (fd >= 0 && (flags & O_CREAT))
        ::fchmod(fd, 0600);
    return fd;
}

}  // namespace orvane::platform
