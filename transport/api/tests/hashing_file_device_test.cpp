// An upload body that hashes what the network layer reads of the file: the
// verdict follows the bytes read, whatever happens to the file meanwhile.
#include "transport/api/hashing_file_device.h"

#include <QCryptographicHash>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using orvane::transport::HashingFileDevice;

namespace {

constexpr qint64 kSize = 1 << 20;

QByteArray sha256_hex(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// Reads as the network layer does, in 16 KiB pieces, up to `limit` bytes;
// false when a read fails.
bool read_up_to(HashingFileDevice& body, qint64 limit)
{
    char piece[16384];
    while (body.pos() < limit) {
        const qint64 n = body.read(piece, std::min<qint64>(sizeof piece, limit - body.pos()));
        if (n < 0)
            return false;
        if (n == 0)
            break;
    }
    return true;
}

TEST(HashingFileDevice, JudgesTheBytesReadNotTheFile)
{
    const QByteArray original(kSize, 'o');
    const QByteArray announced = sha256_hex(original);
    struct Case {
        const char* name;
        // Done to the file (opened read-write) once half the body was read.
        std::function<void(QFile&)> midway;
        bool restart;       // the body is read again from the start (a request sent again)
        bool read_to_end;   // the rest is read
        bool reads_fail;    // a read of the rest fails
        bool differs;
    };
    const Case cases[] = {
        {"untouched", [](QFile&) {}, false, true, false, false},
        {"read again from the start", [](QFile&) {}, true, true, false, false},
        {"grown: only the announced size goes out", [](QFile& f) { f.seek(kSize); f.write("more"); }, false, true,
         false, false},
        {"changed after the bytes were read", [](QFile& f) { f.seek(0); f.write("new"); }, false, true, false,
         false},
        {"changed before the bytes were read", [](QFile& f) { f.seek(kSize - 3); f.write("new"); }, false, true,
         false, true},
        {"changed, then read again from the start", [](QFile& f) { f.seek(0); f.write("new"); }, true, true, false,
         true},
        {"cut short", [](QFile& f) { f.resize(kSize / 4); }, false, true, true, true},
        {"not read to its end: no verdict", [](QFile& f) { f.seek(kSize - 3); f.write("new"); }, false, false,
         false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath("body");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_EQ(file.write(original), kSize);
        ASSERT_TRUE(file.flush());

        HashingFileDevice body(path, kSize);
        ASSERT_TRUE(body.open(QIODevice::ReadOnly));
        EXPECT_EQ(body.size(), kSize);
        ASSERT_TRUE(read_up_to(body, kSize / 2));
        c.midway(file);
        ASSERT_TRUE(file.flush());
        if (c.restart)
            ASSERT_TRUE(body.reset());
        if (c.read_to_end) {
            EXPECT_EQ(read_up_to(body, kSize), !c.reads_fail);
            EXPECT_EQ(body.atEnd(), !c.reads_fail);
        }
        EXPECT_EQ(body.differs_from(announced), c.differs);
    }
}

// Only the start or the place reached can be sought: the hash covers the
// bytes from the start in order.
TEST(HashingFileDevice, SeeksOnlyToTheStartOrWhereItIs)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("body");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(kSize, 'o'));
    file.close();
    HashingFileDevice body(path, kSize);
    ASSERT_TRUE(body.open(QIODevice::ReadOnly));
    ASSERT_TRUE(read_up_to(body, 1000));
    EXPECT_FALSE(body.seek(500));
    EXPECT_FALSE(body.seek(2000));
    EXPECT_TRUE(body.seek(1000));
    EXPECT_TRUE(body.seek(0));
    EXPECT_EQ(body.pos(), 0);
    EXPECT_FALSE(HashingFileDevice(dir.filePath("missing"), 10).open(QIODevice::ReadOnly));
}

}  // namespace
