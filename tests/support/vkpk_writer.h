#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace orvane::test {

// Builds update packages the way the producer does: "VKPK", the manifest's
// length and the manifest, then per file its block's length and the block
// (qCompress). Manifest and blocks stay editable so tests can damage them.
class VkpkWriter {
public:
    VkpkWriter();

    // A file entry (path, size, lower-case digest) and its compressed block.
    VkpkWriter& add_file(const QString& path, const QByteArray& content, int level = -1);
    VkpkWriter& remove(const QString& path);

    QJsonObject& manifest() { return manifest_; }
    // The file entry at index, to change before bytes().
    QJsonObject file_entry(int index) const;
    void set_file_entry(int index, const QJsonObject& entry);
    QList<QByteArray>& blocks() { return blocks_; }

    QByteArray bytes() const;
    bool save(const QString& path) const;

    // Big-endian 32-bit value, as the format stores lengths.
    static QByteArray u32(quint32 value);
    static QString sha256(const QByteArray& content);

private:
    QJsonObject manifest_;
    QList<QByteArray> blocks_;
};

}  // namespace orvane::test
