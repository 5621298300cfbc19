/*
 * Builds an old install and an update package on disk, and computes the trees and journal entries
 * that a test should find afterwards. Package and expectations come from the same two lists,
 * new_files() and kRemoved, so a change there reaches both. The constructor also opens and
 * extracts the package, which lets a test go straight to applying it once it has checked ready.
 */
#include "updater/tests/transaction_fixture.h"

#include "tests/support/vkpk_writer.h"
#include "updater/transaction_journal.h"

#include <QDir>

namespace orvane::test {

namespace {

TreeFile file(const QByteArray& content, uint mode)
{
    return TreeFile{content, mode, false};
}

// The literal is split after \x7f because E and F are hex digits and would otherwise be read as
// part of the escape.
QByteArray big_program()
{
    // Larger than one copy chunk, so copies take several reads.
    QByteArray data("\x7f" "ELF new client ");
    // Yields "0 7919 5831 " and so on. The content must be the same on every call, since the
    // package and new_tree() each build their own copy.
    for (int i = 0; data.size() < 200000; ++i)
        data += QByteArray::number(i * 7919 % 10007) + ' ';
    return data;
}

struct NewFile {
    QString path;
    QByteArray content;
};

QList<NewFile> new_files()
{
    // Covers replaced files, a link replaced by a file, and added files, two of them in
    // directories the old tree lacks. Some paths hold spaces and non-ASCII characters.
    return {
        {QStringLiteral("quillmoor"), big_program()},
        {QStringLiteral("lib/libquenlow.so"), QByteArray("\x7f" "ELF new scaler")},
        {QStringLiteral("resources/主题 配置.json"), QByteArray("{\"theme\":\"new\"}")},
        {QStringLiteral("lib/libquenlow.so.2"), QByteArray("\x7f" "ELF a file where a link was")},
        {QStringLiteral("bin/fennrow"), QByteArray("\x7f" "ELF updater")},
        {QStringLiteral("新 文件.txt"), QByteArray("新的说明")},
        {QStringLiteral("tools/run.sh"), QByteArray("#!/bin/sh\necho run\n")},
    };
}

// Includes a link, and a path that was never installed, whose removal must do nothing.
const QStringList kRemoved = {QStringLiteral("old plugin.dat"), QStringLiteral("docs/readme.txt"),
                              QStringLiteral("lib/current"), QStringLiteral("never-installed.txt")};

}  // namespace

// The varied modes make a lost or reset mode show up in a comparison. For a link, the content is
// its target. keep.txt is in neither list, so it must survive untouched.
FileTree TransactionFixture::old_tree()
{
    FileTree tree;
    tree.insert(QStringLiteral("quillmoor"), file("\x7f" "ELF old client", 0755));
    tree.insert(QStringLiteral("lib/libquenlow.so"), file("\x7f" "ELF old scaler", 0750));
    tree.insert(QStringLiteral("lib/current"), TreeFile{"libquenlow.so", 0777, true});
    tree.insert(QStringLiteral("lib/libquenlow.so.2"), TreeFile{"libquenlow.so", 0777, true});
    tree.insert(QStringLiteral("resources/主题 配置.json"), file("{\"theme\":\"old\"}", 0640));
    tree.insert(QStringLiteral("old plugin.dat"), file("plugin", 0600));
    tree.insert(QStringLiteral("docs/readme.txt"), file("read me", 0644));
    tree.insert(QStringLiteral("keep.txt"), file("kept as it is", 0604));
    return tree;
}

FileTree TransactionFixture::new_tree()
{
    const uint mask = current_umask();
    FileTree tree = old_tree();
    for (const QString& path : kRemoved)
        tree.remove(path);
    for (const NewFile& f : new_files()) {
        // A link falls to the other branch, so the file replacing it gets a fresh mode and not the
        // link's 0777. lib/libquenlow.so, a plain file, stays 0750.
        if (tree.contains(f.path) && !tree[f.path].link) {
            tree[f.path].content = f.content;  // a replaced file keeps its mode
        } else {
            // The leading bytes decide the mode, not the name: tools/run.sh starts from 0755, the
            // text file from 0644. A umask of 077 turns these into 0700 and 0600.
            const bool program = f.content.startsWith("\x7f" "ELF") || f.content.startsWith("#!");
            tree.insert(f.path, file(f.content, (program ? 0755u : 0644u) & ~mask));
        }
    }
    return tree;
}

// Order matters: new files in package order, then removals. never-installed.txt gets no entry,
// which leaves four replaces, three adds and three removes.
QList<QPair<QString, QString>> TransactionFixture::expected_entries()
{
    QList<QPair<QString, QString>> entries;
    const FileTree before = old_tree();
    for (const NewFile& f : new_files())
        entries.append({before.contains(f.path) ? QStringLiteral("replace") : QStringLiteral("add"), f.path});
    for (const QString& path : kRemoved) {
        if (before.contains(path))
            entries.append({QStringLiteral("remove"), path});
    }
    return entries;
}

// The journal path is computed from update and install, so both must be declared before journal in
// the class.
TransactionFixture::TransactionFixture(const QString& root)
    : install(QDir(root).filePath(QStringLiteral("安装 目录"))),
      unpack(QDir(root).filePath(QStringLiteral("unpack"))),
      update(QDir(root).filePath(QStringLiteral("update"))),
      package(QDir(root).filePath(QStringLiteral("update/2.0.5/update.vkpk"))),
      journal(update::transaction_journal_path(update, install))
{
    VkpkWriter writer;
    for (const NewFile& f : new_files())
        writer.add_file(f.path, f.content);
    for (const QString& path : kRemoved)
        writer.remove(path);
    // The chain stops at the first failure and leaves ready false. Directories come before the
    // files written into them, and opening fills the manifest that extraction needs.
    ready = QDir().mkpath(install) && QDir().mkpath(unpack) && QDir().mkpath(QDir(update).filePath("2.0.5"))
        && write_tree(install, old_tree()) && writer.save(package)
        && update::open_update_package(package, &manifest) && update::extract_update_package(package, manifest, unpack);
}

}  // namespace orvane::test
