#include "transport/api/hashing_file_device.h"

#include <algorithm>

namespace orvane::transport {

HashingFileDevice::HashingFileDevice(const QString& path, qint64 size, QObject* parent)
    : QIODevice(parent), file_(path), size_(std::max<qint64>(0, size))
{
}

bool HashingFileDevice::open(OpenMode)
{
    if (!file_.open(QIODevice::ReadOnly))
        return false;
    hashed_ = 0;
    came_short_ = false;
    digest_.reset();
    // Unbuffered: every byte the network layer takes is read, and hashed,
    // when it takes it.
    return QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

void HashingFileDevice::close()
{
    QIODevice::close();
    file_.close();
}

bool HashingFileDevice::seek(qint64 pos)
{
    if (pos == hashed_)
        return QIODevice::seek(pos);
    if (pos != 0 || !file_.seek(0))
        return false;
    hashed_ = 0;
    came_short_ = false;
    digest_.reset();
    return QIODevice::seek(0);
}

qint64 HashingFileDevice::readData(char* data, qint64 max_size)
{
    const qint64 wanted = std::min(max_size, size_ - hashed_);
    if (wanted <= 0)
        return 0;
    const qint64 n = file_.read(data, wanted);
    if (n <= 0) {
        // The file is shorter than the body announced: the request fails
        // rather than waiting for bytes that will not come.
        came_short_ = n == 0;
        setErrorString(n == 0 ? QStringLiteral("file ended early") : file_.errorString());
        return -1;
    }
    digest_.addData(data, static_cast<int>(n));
    hashed_ += n;
    return n;
}

bool HashingFileDevice::differs_from(const QByteArray& hash) const
{
    if (came_short_)
        return true;
    return hashed_ == size_ && digest_.result().toHex() != hash;
}

}  // namespace orvane::transport
