/*
 * Renames a damaged file out of the way, stamps it with the present time and trims the folder's
 * collection of such files to the limit. The stamp has to come between the rename and the
 * trimming, because the trimming judges age by modification time.
 */
#include "app/platform/damaged_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <vector>

namespace orvane::platform {
namespace {

void keep_newest_damaged(const QString& folder)
{
    struct Entry {
        QByteArray path;
        timespec changed;
    };
    std::vector<Entry> entries;
    const QStringList names = QDir(folder).entryList({QStringLiteral("*.damaged")}, QDir::Files | QDir::Hidden);
    for (const QString& name : names) {
        const QByteArray path = QFile::encodeName(QDir(folder).filePath(name));
        struct stat st {};
        if (::lstat(path.constData(), &st) == 0)
            entries.push_back({path, st.st_mtim});
    }
    if (entries.size() <= static_cast<std::size_t>(kMaxDamagedFiles))
        return;
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.changed.tv_sec != b.changed.tv_sec ? a.changed.tv_sec < b.changed.tv_sec
                                                    : a.changed.tv_nsec < b.changed.tv_nsec;
    });
    // After the ascending sort the oldest come first: with 18 entries and a limit of 16, indexes 0
    // and 1 are removed.
    for (std::size_t i = 0; i + kMaxDamagedFiles < entries.size(); ++i)
        std::remove(entries[i].path.constData());
}

}  // namespace

bool set_aside_damaged_file(const QString& path)
{
    const QByteArray from = QFile::encodeName(path);
    const QByteArray to = from + ".damaged";
    // A file that is already missing counts as success, since its name is free; other errors leave
    // it in place.
    if (std::rename(from.constData(), to.constData()) != 0)
        return errno == ENOENT;
    // The time it was set aside orders the ones kept; the clock's own
    // reading, finer than the file system's stamp of "now".
    timespec now[2] {};
    ::clock_gettime(CLOCK_REALTIME, &now[0]);
    // The second slot is the modification time. A rename keeps the old one, which could make the
    // newest arrival the first to be deleted.
    now[1] = now[0];
    ::utimensat(AT_FDCWD, to.constData(), now, AT_SYMLINK_NOFOLLOW);
    keep_newest_damaged(QFileInfo(path).absolutePath());
    return true;
}

}  // namespace orvane::platform
