#pragma once

#include <QCryptographicHash>
#include <QFile>
#include <QIODevice>

namespace orvane::transport {

// A file as an upload's body: the first `size` bytes of it, hashed
// (SHA-256) as the network layer reads them, so the upload can tell what
// it actually sent without holding the file in memory. Reads go forward
// only; seeking back to the start (a request sent again) starts the hash
// over.
class HashingFileDevice : public QIODevice {
public:
    HashingFileDevice(const QString& path, qint64 size, QObject* parent = nullptr);

    // Opens the file read-only (the mode asked for is ignored).
    bool open(OpenMode mode) override;
    void close() override;
    bool isSequential() const override { return false; }
    qint64 size() const override { return size_; }
    bool seek(qint64 pos) override;

    // Whether the bytes read differ from the file hashed as `hash` (64
    // lower-case hexadecimal characters): the whole body was read and its
    // hash is another, or the file ended before `size` bytes. A body not
    // read to its end proves nothing and differs in nothing.
    bool differs_from(const QByteArray& hash) const;

protected:
    qint64 readData(char* data, qint64 max_size) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QFile file_;
    qint64 size_;
    qint64 hashed_ = 0;
    bool came_short_ = false;
    QCryptographicHash digest_{QCryptographicHash::Sha256};
};

}  // namespace orvane::transport
