/*
 * Streams a file through SHA-256 and compares the outcome with expected values. A digest starts
 * out unreadable and turns readable only once the loop meets the end of the file, so
 * package_mismatch reports a failed open, a read error and a cancelled read alike as "missing".
 */
#include "update/package_digest.h"

#include <QCryptographicHash>
#include <QFile>

namespace orvane::update {

namespace {
constexpr qint64 kBlockBytes = 1024 * 1024;
}  // namespace

PackageDigest digest_package_file(const QString& path, const std::atomic<bool>* cancelled)
{
    PackageDigest digest;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return digest;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray block(int(kBlockBytes), Qt::Uninitialized);
    for (;;) {
        if (cancelled && cancelled->load())
            return PackageDigest{};
        const qint64 n = file.read(block.data(), kBlockBytes);
        if (n < 0)
            return PackageDigest{};
        if (n == 0)
            break;
        hash.addData(block.constData(), int(n));
        digest.size += n;
    }
    digest.readable = true;
    digest.sha256 = hash.result().toHex();
    return digest;
}

QString package_mismatch(const PackageDigest& digest, std::int64_t size, const QByteArray& sha256)
{
    if (!digest.readable)
        return QStringLiteral("missing");
    // The size is compared before the hash, so a file of 10 bytes where 20 were expected gives
    // "size 10/20" instead of a bare "digest".
    if (digest.size != size)
        return QStringLiteral("size %1/%2").arg(digest.size).arg(size);
    if (digest.sha256 != sha256.toLower())
        return QStringLiteral("digest");
    return QString();
}

}  // namespace orvane::update
