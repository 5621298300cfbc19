/*
 * Reads update packages: a 4-byte mark, a big-endian manifest length, the JSON manifest, then one
 * length-prefixed compressed block for each listed file. Blocks carry no names, so the manifest's
 * order alone ties a block to its file. open_update_package() checks the manifest, and
 * extract_update_package() relies on those checks when it joins paths to the unpack folder. Each
 * stored length is tested against a limit or the bytes left in the file before that much is read.
 */
#include "updater/update_package.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtEndian>

#include <zlib.h>

#include <cmath>
#include <limits>
#include <new>

namespace orvane::update {

namespace {

// Both length limits fit a signed int, so the casts that compare them with QByteArray sizes cannot
// overflow.
constexpr quint32 kMaxManifestLength = 4194304;
constexpr quint32 kMaxBlockLength = 536870912;
constexpr int kMaxPathLength = 512;
// A file's content is held in one QByteArray.
constexpr qint64 kMaxContentSize = std::numeric_limits<int>::max() - 4096;

bool fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

// Moves the file on by four bytes; on a short read the value is left unchanged.
bool read_u32(QFile& file, quint32* value)
{
    uchar bytes[4];
    if (file.read(reinterpret_cast<char*>(bytes), 4) != 4)
        return false;
    *value = qFromBigEndian<quint32>(bytes);
    return true;
}

// Takes lower case only, so callers lower the text first.
bool is_digest(const QString& text)
{
    if (text.size() != 64)
        return false;
    for (QChar c : text) {
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return false;
    }
    return true;
}

// A JSON number truncated toward zero; 0 for anything that is not a size.
qint64 read_size(const QJsonValue& value)
{
    // 12.9 becomes 12, while 0.5, a negative number, a string or a missing value becomes 0. The
    // upper limit lies below the largest qint64, which keeps the cast defined.
    const double size = std::trunc(value.toDouble(0));
    if (!(size >= 1) || size > 9.0e18)
        return 0;
    return static_cast<qint64>(size);
}

// SizeMismatch means the data and the manifest disagree on the length; Failed covers broken
// streams and lack of memory. The two get different messages.
enum class Inflated { Ok, SizeMismatch, Failed };

// Inflates a block in the qCompress format (4-byte big-endian length, then a
// zlib stream) into exactly `size` bytes. The declared length is checked
// before anything is allocated, so a crafted block cannot demand memory.
Inflated inflate_block(const QByteArray& block, qint64 size, QByteArray* content)
{
    if (block.size() < 4)
        return Inflated::Failed;
    const quint32 declared = qFromBigEndian<quint32>(reinterpret_cast<const uchar*>(block.constData()));
    if (declared != size)
        return Inflated::SizeMismatch;
    if (size > kMaxContentSize)
        return Inflated::Failed;
    try {
        content->resize(static_cast<int>(size));
    } catch (const std::bad_alloc&) {
        return Inflated::Failed;
    }
    // Zeroed allocator fields make zlib use its own default allocator.
    z_stream stream{};
    // After a successful start every path has to reach inflateEnd(), or the stream's memory leaks.
    if (inflateInit(&stream) != Z_OK)
        return Inflated::Failed;
    // The stream starts after the 4-byte length. zlib does not write to its input, so the
    // const_cast only satisfies the field's type.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(block.constData() + 4));
    stream.avail_in = static_cast<uInt>(block.size() - 4);
    stream.next_out = reinterpret_cast<Bytef*>(content->data());
    stream.avail_out = static_cast<uInt>(size);
    int result = inflate(&stream, Z_FINISH);
    Inflated outcome = Inflated::Failed;
    if (result == Z_STREAM_END) {
        // Space left over means the stream was shorter than declared: 7 bytes into a buffer of 10
        // leave avail_out at 3, a mismatch.
        outcome = stream.avail_out == 0 ? Inflated::Ok : Inflated::SizeMismatch;
    } else if ((result == Z_OK || result == Z_BUF_ERROR) && stream.avail_out == 0) {
        // The buffer is full: the stream must end here and give nothing more.
        Bytef extra = 0;
        // zlib may fill the buffer before it has seen the end of the stream, so it gets one spare
        // byte. If the stream ends with that byte unused, the size was right; if the byte is
        // taken, there was too much data; if neither happens, the stream is cut off and the
        // outcome stays Failed.
        stream.next_out = &extra;
        stream.avail_out = 1;
        result = inflate(&stream, Z_FINISH);
        if (result == Z_STREAM_END)
            outcome = stream.avail_out == 1 ? Inflated::Ok : Inflated::SizeMismatch;
        else if (stream.avail_out == 0)
            outcome = Inflated::SizeMismatch;
    }
    inflateEnd(&stream);
    return outcome;
}

}  // namespace

bool is_valid_package_path(const QString& path)
{
    if (path.isEmpty() || path.size() > kMaxPathLength)
        return false;
    // A NUL would cut the path short where the system reads it ("..\0x" is "..").
    if (path.contains(QLatin1Char(':')) || path.contains(QLatin1Char('\\')) || path.contains(QChar(0)))
        return false;
    // Empty parts also rule out a leading slash: "/etc/x" splits into "", "etc" and "x". That
    // matters because QDir::filePath() returns an absolute name as it is, without the folder.
    // "a//b" and "a/" fail in the same way.
    for (const QStringRef& part : path.splitRef(QLatin1Char('/'))) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    }
    return true;
}

// Everything is gathered in a local manifest, so one bad entry refuses the package and leaves the
// caller's manifest alone. With a null manifest it only checks.
bool open_update_package(const QString& package_path, UpdateManifest* manifest, QString* error)
{
    QFile file(package_path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(error, QStringLiteral("无法打开更新包：%1").arg(package_path));
    if (file.read(4) != QByteArrayLiteral("VKPK"))
        return fail(error, QStringLiteral("更新包标识不正确"));
    quint32 length = 0;
    if (!read_u32(file, &length) || length < 1 || length > kMaxManifestLength)
        return fail(error, QStringLiteral("更新包清单长度不正确"));
    const QByteArray text = file.read(length);
    file.close();
    if (text.size() != static_cast<int>(length))
        return fail(error, QStringLiteral("更新包清单不完整"));

    const QJsonObject object = QJsonDocument::fromJson(text).object();
    // Broken JSON gives an empty object, whose format reads as 0 and is refused here.
    if (object.value(QLatin1String("format")).toInt(0) != 1)
        return fail(error, QStringLiteral("更新包清单格式不支持"));
    UpdateManifest read;
    read.version = object.value(QLatin1String("version")).toString();
    read.base_version = object.value(QLatin1String("base_version")).toString();
    read.kind = object.value(QLatin1String("kind")).toString();
    if (read.version.isEmpty())
        return fail(error, QStringLiteral("更新包清单缺少版本号"));
    if (read.kind != QLatin1String("patch") && read.kind != QLatin1String("full"))
        return fail(error, QStringLiteral("更新包清单类型不正确"));
    // A full package may leave the base version out.
    if (read.kind == QLatin1String("patch") && read.base_version.isEmpty())
        return fail(error, QStringLiteral("增量更新包缺少基线版本"));

    for (const QJsonValue& value : object.value(QLatin1String("files")).toArray()) {
        const QJsonObject item = value.toObject();
        ManifestFile entry;
        entry.path = item.value(QLatin1String("path")).toString();
        entry.size = read_size(item.value(QLatin1String("size")));
        // Lowered because extraction compares it with toHex(), which gives lower case.
        entry.sha256 = item.value(QLatin1String("sha256")).toString().toLower();
        if (!is_valid_package_path(entry.path))
            return fail(error, QStringLiteral("更新包文件路径不合法：%1").arg(entry.path));
        // Zero stands for a missing size as well as an empty file, so a package cannot carry empty
        // files.
        if (entry.size < 1)
            return fail(error, QStringLiteral("更新包文件大小不合法：%1").arg(entry.path));
        if (!is_digest(entry.sha256))
            return fail(error, QStringLiteral("更新包文件校验值不合法：%1").arg(entry.path));
        read.files.append(entry);
    }
    for (const QJsonValue& value : object.value(QLatin1String("remove")).toArray()) {
        const QString path = value.toString();
        if (!is_valid_package_path(path))
            return fail(error, QStringLiteral("更新包删除路径不合法：%1").arg(path));
        read.remove.append(path);
    }
    // A package that only removes files is refused too.
    if (read.files.isEmpty())
        return fail(error, QStringLiteral("更新包没有任何文件"));
    if (manifest)
        *manifest = read;
    return true;
}

// The manifest must come from open_update_package() on the same package, since paths are not
// checked again here. Files already written stay in the unpack folder when a later one fails.
bool extract_update_package(const QString& package_path, const UpdateManifest& manifest,
                            const QString& unpack_folder, QString* error)
{
    QFile file(package_path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(error, QStringLiteral("无法打开更新包：%1").arg(package_path));
    quint32 length = 0;
    // The file is opened anew, so the header is read again and the manifest skipped. The bytes
    // left are compared first because a seek past the end of a file can succeed.
    if (file.read(4) != QByteArrayLiteral("VKPK") || !read_u32(file, &length)
        || file.size() - file.pos() < length || !file.seek(file.pos() + length))
        return fail(error, QStringLiteral("更新包头部不正确"));

    const QDir unpack(unpack_folder);
    for (const ManifestFile& entry : manifest.files) {
        quint32 block_length = 0;
        if (!read_u32(file, &block_length) || block_length < 1 || block_length > kMaxBlockLength)
            return fail(error, QStringLiteral("更新包数据块长度不正确：%1").arg(entry.path));
        // Checked before reading, so a short file never makes us allocate the claimed length.
        if (file.size() - file.pos() < block_length)
            return fail(error, QStringLiteral("更新包数据块不完整：%1").arg(entry.path));
        const QByteArray block = file.read(block_length);
        if (block.size() != static_cast<int>(block_length))
            return fail(error, QStringLiteral("更新包数据块不完整：%1").arg(entry.path));

        QByteArray content;
        switch (inflate_block(block, entry.size, &content)) {
        case Inflated::Ok: break;
        case Inflated::SizeMismatch: return fail(error, QStringLiteral("更新包文件大小不符：%1").arg(entry.path));
        case Inflated::Failed: return fail(error, QStringLiteral("更新包解压失败：%1").arg(entry.path));
        }
        // Checked on the inflated bytes before the target is opened, so content with a wrong
        // digest never reaches the unpack folder.
        if (QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex() != entry.sha256.toLatin1())
            return fail(error, QStringLiteral("更新包文件校验失败：%1").arg(entry.path));

        const QString target = unpack.filePath(entry.path);
        const QString folder = QFileInfo(target).absolutePath();
        if (!QDir().mkpath(folder))
            return fail(error, QStringLiteral("无法创建目录：%1").arg(folder));
        QFile out(target);
        // flush() brings out write errors that Qt's buffer would otherwise hide until the file is
        // closed. It does not force the data onto the disk.
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(content) != content.size()
            || !out.flush())
            return fail(error, QStringLiteral("无法写入文件：%1").arg(target));
    }
    return true;
}

}  // namespace orvane::update
