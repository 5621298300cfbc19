/*
 * Builds small update packages in memory, damages one thing in each, writes the bytes to a scratch
 * file and compares the exact text that opening or extracting reports. The layout assumed
 * throughout is the four bytes VKPK, a 32-bit manifest length, the JSON manifest, then a 32-bit
 * length and a compressed block for each file. Free helpers make the bytes, and the test class
 * turns bytes into an error string, which keeps the case tables short. Extraction works from a
 * manifest that an earlier opening has filled, so a package has to be opened before it is
 * extracted.
 */
#include "tests/support/file_tree.h"
#include "tests/support/qstring_print.h"
#include "tests/support/vkpk_writer.h"
#include "updater/update_package.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace orvane::update {
namespace {

using test::VkpkWriter;

// Frames the given text with its true length, so a refusal comes from the text itself and not from
// the framing. No file blocks follow, which is enough for opening but not for extraction.
QByteArray with_manifest_text(const QByteArray& manifest)
{
    return QByteArrayLiteral("VKPK") + VkpkWriter::u32(static_cast<quint32>(manifest.size())) + manifest;
}

// The valid package that the single-fault cases start from. Its path, quillmoor, is what the
// per-file error texts end with.
VkpkWriter one_file()
{
    VkpkWriter writer;
    writer.add_file(QStringLiteral("quillmoor"), QByteArray("content"));
    return writer;
}

// A package whose first file entry has one key changed.
QByteArray with_file_key(const QString& key, const QJsonValue& value)
{
    VkpkWriter writer = one_file();
    QJsonObject entry = writer.file_entry(0);
    entry.insert(key, value);
    // The entry is a copy, so the changed key reaches the package only when the entry is put back.
    writer.set_file_entry(0, entry);
    return writer.bytes();
}

// The same for a top-level key: insert() replaces a key that is already there, so one wrong value
// can stand in an otherwise valid manifest.
QByteArray with_manifest_key(const QString& key, const QJsonValue& value)
{
    VkpkWriter writer = one_file();
    writer.manifest().insert(key, value);
    return writer.bytes();
}

class UpdatePackageTest : public ::testing::Test {
protected:
    // Each call overwrites the same file, so a path returned earlier then leads to the newest
    // bytes. The QFile is destroyed on return, which flushes and closes it before the caller reads
    // the package.
    QString write(const QByteArray& bytes)
    {
        const QString path = dir_.filePath(QStringLiteral("update.vkpk"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        return path;
    }

    // Returns the refusal's text, or a marker that matches no expected message, so a package
    // accepted by mistake shows up in the caller's comparison.
    QString open_error(const QByteArray& bytes)
    {
        QString error;
        UpdateManifest manifest;
        // A value no package carries: if it is still there after a refusal, the caller's manifest
        // was left alone.
        manifest.version = QStringLiteral("untouched");
        if (open_update_package(write(bytes), &manifest, &error))
            return QStringLiteral("<opened>");
        EXPECT_EQ(manifest.version, QStringLiteral("untouched"));  // filled only on success
        return error;
    }

    // Extracts a package whose manifest is taken from the writer as is.
    QString extract_error(const VkpkWriter& writer, const QString& unpack)
    {
        QString error;
        UpdateManifest manifest;
        const QString path = write(writer.bytes());
        // The prefix keeps a refusal on opening apart from one on extraction. Without it a case
        // meant for extraction could pass because the package never got that far.
        if (!open_update_package(path, &manifest, &error))
            return QStringLiteral("<not opened> ") + error;
        return extract_update_package(path, manifest, unpack, &error) ? QStringLiteral("<extracted>") : error;
    }

    // Every test has its own fixture object and so its own folder, which is removed with all
    // packages and unpacked files at the end.
    QTemporaryDir dir_;
};

// Each case is matched against the whole message, so it also shows which check answers when a
// package could fail more than one.
TEST_F(UpdatePackageTest, OpeningRefusesEachBrokenRule)
{
    const QString long_path = QString(513, QLatin1Char('a'));
    // The removal path is valid here, yet a package has to bring at least one file.
    VkpkWriter remove_only;
    remove_only.remove(QStringLiteral("old.dll"));
    // The file entry is valid and only the removal path climbs out of the folder, so removal paths
    // have to be checked as well.
    VkpkWriter bad_remove = one_file();
    bad_remove.remove(QStringLiteral("../outside"));
    // The manifest may have at most 4194304 bytes. 4194305 is refused as a length although all its
    // bytes are there, while 4194304 passes that check and fails as incomplete, since only 100
    // bytes follow. Seven bytes hold the magic but not a whole length field. A size of 0.9 is
    // refused, whereas 1.9 is accepted as 1 in a later test.
    const struct {
        const char* name;
        QByteArray bytes;
        QString error;
    } cases[] = {
        {"seven bytes", QByteArray("VKPK\0\0\0", 7), QStringLiteral("更新包清单长度不正确")},
        {"length 0", with_manifest_text(QByteArray()), QStringLiteral("更新包清单长度不正确")},
        {"length 4194305", QByteArrayLiteral("VKPK") + VkpkWriter::u32(4194305) + QByteArray(4194305, ' '),
         QStringLiteral("更新包清单长度不正确")},
        {"length 4194304, fewer bytes", QByteArrayLiteral("VKPK") + VkpkWriter::u32(4194304) + QByteArray(100, ' '),
         QStringLiteral("更新包清单不完整")},
        {"wrong magic", QByteArray("VKPX") + one_file().bytes().mid(4), QStringLiteral("更新包标识不正确")},
        {"short magic", QByteArray("VK"), QStringLiteral("更新包标识不正确")},
        {"not json", with_manifest_text("{not json"), QStringLiteral("更新包清单格式不支持")},
        {"format as string", with_manifest_key(QStringLiteral("format"), QStringLiteral("1")),
         QStringLiteral("更新包清单格式不支持")},
        {"format 2", with_manifest_key(QStringLiteral("format"), 2), QStringLiteral("更新包清单格式不支持")},
        {"empty version", with_manifest_key(QStringLiteral("version"), QString()),
         QStringLiteral("更新包清单缺少版本号")},
        {"kind Full", with_manifest_key(QStringLiteral("kind"), QStringLiteral("Full")),
         QStringLiteral("更新包清单类型不正确")},
        {"patch without base", with_manifest_key(QStringLiteral("kind"), QStringLiteral("patch")),
         QStringLiteral("增量更新包缺少基线版本")},
        {"size 0.9", with_file_key(QStringLiteral("size"), 0.9), QStringLiteral("更新包文件大小不合法：quillmoor")},
        {"size as string", with_file_key(QStringLiteral("size"), QStringLiteral("7")),
         QStringLiteral("更新包文件大小不合法：quillmoor")},
        {"huge size", with_file_key(QStringLiteral("size"), 1e30), QStringLiteral("更新包文件大小不合法：quillmoor")},
        {"short digest", with_file_key(QStringLiteral("sha256"), QStringLiteral("abc")),
         QStringLiteral("更新包文件校验值不合法：quillmoor")},
        {"non-hex digest", with_file_key(QStringLiteral("sha256"), QString(64, QLatin1Char('g'))),
         QStringLiteral("更新包文件校验值不合法：quillmoor")},
        {"bad remove entry", bad_remove.bytes(), QStringLiteral("更新包删除路径不合法：../outside")},
        {"remove only", remove_only.bytes(), QStringLiteral("更新包没有任何文件")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(open_error(c.bytes), c.error) << c.name;

    // An empty file is reported as a wrong magic, not as a wrong length: the magic is judged
    // first.
    EXPECT_EQ(open_error(QByteArray()), QStringLiteral("更新包标识不正确"));
    QString error;
    // With no file to open there is nothing to fill in, so a null manifest is passed.
    EXPECT_FALSE(open_update_package(dir_.filePath(QStringLiteral("missing.vkpk")), nullptr, &error));
    EXPECT_EQ(error, QStringLiteral("无法打开更新包：%1").arg(dir_.filePath(QStringLiteral("missing.vkpk"))));
}

// The same paths go through the path check alone and through opening, which shows that opening
// applies the rule to file entries.
TEST_F(UpdatePackageTest, OpeningRefusesBadFilePaths)
{
    // Code that treats the path as a C string would stop at the NUL and see only "..", so the NUL
    // itself must make the path invalid.
    const QString nul_path = QStringLiteral("..") + QChar(0) + QStringLiteral("x");
    for (const QString& path : {QStringLiteral("a//b"), QStringLiteral("./a"), QStringLiteral("a/.."),
                                QStringLiteral("a/"), QStringLiteral("c:x"), QStringLiteral("\\a"),
                                QStringLiteral("a\\b"), QStringLiteral("/a"), QStringLiteral(".."), QString(),
                                nul_path, QString(513, QLatin1Char('a'))}) {
        EXPECT_FALSE(is_valid_package_path(path)) << path.toStdString();
        EXPECT_EQ(open_error(with_file_key(QStringLiteral("path"), path)),
                  QStringLiteral("更新包文件路径不合法：%1").arg(path))
            << path.toStdString();
    }
    // Only whole "." and ".." segments are refused, so "..a" and "b." pass. 512 characters is the
    // longest path accepted; the list above has one of 513.
    for (const QString& path : {QStringLiteral("a"), QStringLiteral("lib/a.so"), QStringLiteral("名 称/..a/b."),
                                QString(512, QLatin1Char('a'))})
        EXPECT_TRUE(is_valid_package_path(path)) << path.toStdString();

    // The number 42 is no object and yields no path, so the message ends right after its colon.
    VkpkWriter not_object = one_file();
    not_object.manifest().insert(QStringLiteral("files"), QJsonArray{42});
    EXPECT_EQ(open_error(not_object.bytes()), QStringLiteral("更新包文件路径不合法："));
}

TEST_F(UpdatePackageTest, OpeningAcceptsTheLooserForms)
{
    VkpkWriter writer;
    writer.add_file(QStringLiteral("a.txt"), QByteArray("a"));
    writer.add_file(QStringLiteral("b.txt"), QByteArray("b"));
    writer.remove(QStringLiteral("old/c.txt"));
    // A JSON number 1.0 counts as format 1, whereas the string "1" is refused above.
    writer.manifest().insert(QStringLiteral("format"), 1.0);
    writer.manifest().insert(QStringLiteral("extra"), QStringLiteral("ignored"));
    QJsonObject a = writer.file_entry(0);
    // The digest goes in with upper-case letters and is expected back in the writer's own form, so
    // its case must not matter.
    a.insert(QStringLiteral("sha256"), a.value(QStringLiteral("sha256")).toString().toUpper());
    writer.set_file_entry(0, a);
    QJsonObject b = writer.file_entry(1);
    // The fraction is cut off, not rounded: 1.9 becomes 1, which is also the true length of "b".
    b.insert(QStringLiteral("size"), 1.9);
    writer.set_file_entry(1, b);

    UpdateManifest manifest;
    QString error;
    ASSERT_TRUE(open_update_package(write(writer.bytes()), &manifest, &error)) << error.toStdString();
    EXPECT_EQ(manifest.version, QStringLiteral("2.0.5"));
    EXPECT_EQ(manifest.kind, QStringLiteral("full"));
    EXPECT_TRUE(manifest.base_version.isEmpty());
    ASSERT_EQ(manifest.files.size(), 2);
    EXPECT_EQ(manifest.files[0].sha256, VkpkWriter::sha256("a"));
    EXPECT_EQ(manifest.files[1].size, 1);
    EXPECT_EQ(manifest.remove, QStringList{QStringLiteral("old/c.txt")});

    // The same writer and manifest object are used again, so the second opening has to replace
    // what the first one filled. The error argument may be left out.
    writer.manifest().insert(QStringLiteral("kind"), QStringLiteral("patch"));
    writer.manifest().insert(QStringLiteral("base_version"), QStringLiteral("2.0.4"));
    ASSERT_TRUE(open_update_package(write(writer.bytes()), &manifest));
    EXPECT_EQ(manifest.base_version, QStringLiteral("2.0.4"));
}

TEST_F(UpdatePackageTest, ExtractionWritesEveryFileByteForByte)
{
    // 251 is prime, so the bytes run through all values from 0 to 250 before they repeat: 0, 131,
    // 11 and so on. The content is long and compressible, yet a lost or shifted byte shows.
    QByteArray large;
    for (int i = 0; i < 300000; ++i)
        large += static_cast<char>((i * 131) % 251);
    // The explicit length carries the NUL byte into the content. The literal is split because the
    // E after \x7f would be read as another hex digit.
    const test::FileTree files{
        {QStringLiteral("quillmoor"), {QByteArray("\x7f" "ELF\0client", 10), 0, false}},
        {QStringLiteral("lib/plugins/platforms/libq 平台.so"), {large, 0, false}},
        {QStringLiteral("资源/说明 文档.txt"), {QByteArray("说明"), 0, false}},
    };
    VkpkWriter writer;
    int level = 0;
    for (auto it = files.begin(); it != files.end(); ++it)
        writer.add_file(it.key(), it->content, level++ * 9);  // stored, fastest and best
    const QString unpack = dir_.filePath(QStringLiteral("unpack 目录"));
    ASSERT_TRUE(QDir().mkpath(unpack));
    ASSERT_EQ(extract_error(writer, unpack), QStringLiteral("<extracted>"));

    // Modes are set to 0 on both sides, since only paths and contents are compared here.
    test::FileTree written = test::snapshot_tree(unpack);
    for (auto& file : written)
        file.mode = 0;
    EXPECT_EQ(test::tree_difference(files, written), QString());
}

TEST_F(UpdatePackageTest, ExtractionRefusesDamagedBlocks)
{
    const QByteArray content("the program's new content, long enough to compress somewhat");
    // The damage is done after add_file, so the manifest keeps the size and digest of the intact
    // content. It hits the second block only, which leaves ok.txt to be written first.
    const auto with_block = [&](const std::function<void(QByteArray&)>& damage) {
        VkpkWriter writer;
        writer.add_file(QStringLiteral("ok.txt"), QByteArray("fine"));
        writer.add_file(QStringLiteral("dir/file.bin"), content);
        damage(writer.blocks()[1]);
        return writer;
    };
    const QString path = QStringLiteral("dir/file.bin");
    // A block is qCompress output: four bytes with the length it claims, then a zlib stream. The
    // cases set that claim, the real inflated length and the manifest's size against each other,
    // and a false claim such as 0x7FFFFFFF has to be reported as a wrong size.
    const struct {
        const char* name;
        VkpkWriter writer;
        QString error;
    } cases[] = {
        {"inflates one byte short", with_block([&](QByteArray& b) { b = qCompress(content.left(content.size() - 1)); }),
         QStringLiteral("更新包文件大小不符：%1").arg(path)},
        {"declares one byte short", with_block([&](QByteArray& b) { b.replace(0, 4, VkpkWriter::u32(content.size() - 1)); }),
         QStringLiteral("更新包文件大小不符：%1").arg(path)},
        {"declares 0x7FFFFFFF", with_block([](QByteArray& b) { b.replace(0, 4, VkpkWriter::u32(0x7FFFFFFF)); }),
         QStringLiteral("更新包文件大小不符：%1").arg(path)},
        {"inflates longer", with_block([&](QByteArray& b) {
             // The stream yields one byte more than the manifest allows while the claimed length
             // still agrees with it, so only the inflating itself can show the excess.
             b = qCompress(content + "x");
             b.replace(0, 4, VkpkWriter::u32(content.size()));
         }),
         QStringLiteral("更新包文件大小不符：%1").arg(path)},
        {"one byte off the digest", with_block([&](QByteArray& b) {
             // The length stays the same, so the size checks pass and only the digest can tell.
             QByteArray changed = content;
             changed[3] = 'X';
             b = qCompress(changed);
         }),
         QStringLiteral("更新包文件校验失败：%1").arg(path)},
        {"damaged zlib stream", with_block([](QByteArray& b) {
             // Starting at 6 spares the four length bytes and the two-byte zlib header, so the
             // fault lies in the compressed data.
             for (int i = 6; i < b.size(); ++i)
                 b[i] = static_cast<char>(b[i] ^ 0x5a);
         }),
         QStringLiteral("更新包解压失败：%1").arg(path)},
        {"zlib stream cut short", with_block([](QByteArray& b) { b.chop(8); }),
         QStringLiteral("更新包解压失败：%1").arg(path)},
        {"three-byte block", with_block([](QByteArray& b) { b = "abc"; }),
         QStringLiteral("更新包解压失败：%1").arg(path)},
    };
    for (const auto& c : cases) {
        // One folder per case: in a shared one, the ok.txt of an earlier case would satisfy the
        // check below. The folder is not made here, so extraction has to create it.
        const QString unpack = dir_.filePath(QString::fromLatin1(c.name));
        EXPECT_EQ(extract_error(c.writer, unpack), c.error) << c.name;
        EXPECT_TRUE(QFile::exists(unpack + QStringLiteral("/ok.txt"))) << c.name;  // earlier files stay
    }
}

TEST_F(UpdatePackageTest, ExtractionRefusesBrokenFraming)
{
    VkpkWriter writer;
    writer.add_file(QStringLiteral("a.bin"), QByteArray("aaaa"));
    const QByteArray good = writer.bytes();
    // Where the length field of the only block starts. In a package of 200 bytes with a block of
    // 20, that would be 200 - 20 - 4 = 176.
    const int block_at = good.size() - writer.blocks()[0].size() - 4;
    // Taken from the intact package once. Extraction is then given other bytes under the same
    // path, so it has to check the header and framing again.
    UpdateManifest manifest;
    ASSERT_TRUE(open_update_package(write(good), &manifest));

    // 536870912 bytes is the largest block length accepted: it gets as far as the missing data,
    // while one more is refused as a length. A file that ends before the length field is reported
    // like a wrong length. Twenty bytes are the eight of the header and twelve of the manifest.
    const struct {
        const char* name;
        QByteArray bytes;
        QString error;
    } cases[] = {
        {"truncated block", good.left(good.size() - 3), QStringLiteral("更新包数据块不完整：a.bin")},
        {"block length 0", good.left(block_at) + VkpkWriter::u32(0), QStringLiteral("更新包数据块长度不正确：a.bin")},
        {"block length above 512 MiB", good.left(block_at) + VkpkWriter::u32(536870913),
         QStringLiteral("更新包数据块长度不正确：a.bin")},
        {"no block", good.left(block_at), QStringLiteral("更新包数据块长度不正确：a.bin")},
        {"huge block length, short file", good.left(block_at) + VkpkWriter::u32(536870912) + "xx",
         QStringLiteral("更新包数据块不完整：a.bin")},
        {"header changed", QByteArray("VKPX") + good.mid(4), QStringLiteral("更新包头部不正确")},
        {"manifest cut", good.left(20), QStringLiteral("更新包头部不正确")},
    };
    for (const auto& c : cases) {
        QString error;
        EXPECT_FALSE(extract_update_package(write(c.bytes), manifest, dir_.filePath(QStringLiteral("u")), &error))
            << c.name;
        EXPECT_EQ(error, c.error) << c.name;
    }
}

TEST_F(UpdatePackageTest, ExtractionReportsAFileWhereAFolderMustGo)
{
    VkpkWriter writer;
    writer.add_file(QStringLiteral("lib/a.so"), QByteArray("a"));
    const QString unpack = dir_.filePath(QStringLiteral("unpack"));
    // A plain file takes the name of the folder that lib/a.so needs.
    ASSERT_TRUE(test::write_tree_file(unpack + QStringLiteral("/lib"), "not a folder", 0644));
    EXPECT_EQ(extract_error(writer, unpack), QStringLiteral("无法创建目录：%1/lib").arg(unpack));
    // The file in the way must survive: extraction reports it and does not replace it.
    EXPECT_EQ(test::snapshot_tree(unpack).value(QStringLiteral("lib")).content, QByteArray("not a folder"));
}

}  // namespace
}  // namespace orvane::update
