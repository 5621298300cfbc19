/*
 * Assembles an update package in memory from a JSON manifest and a list of compressed blocks.
 * Adding a file appends one manifest entry and one block together, so entry and block share an
 * index. Serialisation waits until the bytes are asked for, and edits made before then go out as
 * they are, even if entry and block no longer agree.
 */
#include "tests/support/vkpk_writer.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QtEndian>

namespace orvane::test {

VkpkWriter::VkpkWriter()
    : manifest_{{QStringLiteral("format"), 1},
                {QStringLiteral("version"), QStringLiteral("2.0.5")},
                {QStringLiteral("kind"), QStringLiteral("full")},
                {QStringLiteral("files"), QJsonArray()}}
{
}

VkpkWriter& VkpkWriter::add_file(const QString& path, const QByteArray& content, int level)
{
    QJsonArray files = manifest_.value(QLatin1String("files")).toArray();
    files.append(QJsonObject{{QStringLiteral("path"), path},
                             {QStringLiteral("size"), content.size()},
                             {QStringLiteral("sha256"), sha256(content)}});
    // toArray() gave a copy, so the grown array must be put back to take effect.
    manifest_.insert(QStringLiteral("files"), files);
    blocks_.append(qCompress(content, level));
    return *this;
}

VkpkWriter& VkpkWriter::remove(const QString& path)
{
    // The key is absent until the first removal; a missing key reads as an empty array.
    QJsonArray list = manifest_.value(QLatin1String("remove")).toArray();
    list.append(path);
    manifest_.insert(QStringLiteral("remove"), list);
    return *this;
}

QJsonObject VkpkWriter::file_entry(int index) const
{
    // An index out of range gives an empty object.
    return manifest_.value(QLatin1String("files")).toArray().at(index).toObject();
}

void VkpkWriter::set_file_entry(int index, const QJsonObject& entry)
{
    QJsonArray files = manifest_.value(QLatin1String("files")).toArray();
    files.replace(index, entry);
    manifest_.insert(QStringLiteral("files"), files);
}

QByteArray VkpkWriter::bytes() const
{
    const QByteArray manifest = QJsonDocument(manifest_).toJson(QJsonDocument::Compact);
    // Lengths are taken from the data as it stands now, so a block damaged by a test still gets a
    // matching length. A 300-byte manifest is preceded by 00 00 01 2C.
    QByteArray out = QByteArrayLiteral("VKPK") + u32(static_cast<quint32>(manifest.size())) + manifest;
    for (const QByteArray& block : blocks_)
        out += u32(static_cast<quint32>(block.size())) + block;
    return out;
}

bool VkpkWriter::save(const QString& path) const
{
    QFile file(path);
    const QByteArray data = bytes();
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

QByteArray VkpkWriter::u32(quint32 value)
{
    QByteArray out(4, '\0');
    qToBigEndian(value, reinterpret_cast<uchar*>(out.data()));
    return out;
}

QString VkpkWriter::sha256(const QByteArray& content)
{
    return QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex());
}

}  // namespace orvane::test
