/*
 * Reads a file's size and modification time from its metadata; a missing path or a directory gives
 * the untaken stamp.
 */
#include "transport/api/file_stamp.h"

#include <QDateTime>
#include <QFileInfo>

namespace orvane::transport {

FileStamp file_stamp(const QString& path)
{
    QFileInfo info(path);
    if (!info.exists() || !info.isFile())
        return {};
    return {info.size(), info.fileTime(QFileDevice::FileModificationTime).toMSecsSinceEpoch()};
}

}  // namespace orvane::transport
