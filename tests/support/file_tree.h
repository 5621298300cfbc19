#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

namespace orvane::test {

// A regular file or symbolic link under a folder: content (link target for a
// link) and permission bits.
struct TreeFile {
    QByteArray content;
    uint mode = 0;
    bool link = false;
    bool operator==(const TreeFile& other) const
    {
        return content == other.content && mode == other.mode && link == other.link;
    }
};

// Relative path -> file, for every file and link below root (folders are
// implied by the paths).
using FileTree = QMap<QString, TreeFile>;

FileTree snapshot_tree(const QString& root);

// Writes a file with exactly this mode, creating its folders.
bool write_tree_file(const QString& path, const QByteArray& content, uint mode);
bool write_tree(const QString& root, const FileTree& tree);

// Empty when equal; else one line per difference, for test failure messages.
QString tree_difference(const FileTree& expected, const FileTree& actual);

// The process's umask (read without changing it for long).
uint current_umask();

}  // namespace orvane::test
