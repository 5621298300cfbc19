/*
 * Records a folder's files in memory, writes such a record back to disk and describes how two
 * records differ. Paths relative to the root are the keys that tie the three together. Directories
 * are not recorded, so an empty one neither shows up in a difference nor gets written back.
 */
#include "tests/support/file_tree.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace orvane::test {

FileTree snapshot_tree(const QString& root)
{
    FileTree tree;
    const QDir base(root);
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st;
        // lstat looks at a link itself, so a link to a directory is kept as a link and not skipped
        // as a directory.
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || S_ISDIR(st.st_mode))
            continue;
        TreeFile file;
        file.mode = st.st_mode & 07777;
        file.link = S_ISLNK(st.st_mode);
        if (file.link) {
            QByteArray target(static_cast<int>(st.st_size) + 1, '\0');
            // readlink adds no closing NUL and returns the length, so the content is cut to that
            // many bytes; a failure (-1) leaves it empty.
            const ssize_t n = ::readlink(QFile::encodeName(path).constData(), target.data(), target.size());
            file.content = target.left(n > 0 ? static_cast<int>(n) : 0);
        } else {
            QFile in(path);
            if (in.open(QIODevice::ReadOnly))
                file.content = in.readAll();
        }
        tree.insert(base.relativeFilePath(path), file);
    }
    return tree;
}

bool write_tree_file(const QString& path, const QByteArray& content, uint mode)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(content) != content.size())
        return false;
    out.close();
    // The mode is set after the file exists because the umask trims the mode of a new file but not
    // that of chmod: 0777 stays 0777 under a umask of 022.
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

bool write_tree(const QString& root, const FileTree& tree)
{
    for (auto it = tree.begin(); it != tree.end(); ++it) {
        const QString path = QDir(root).filePath(it.key());
        if (it->link) {
            // symlink fails when the path already exists, so unlike plain files, links are not
            // replaced. A link's recorded mode is not applied.
            if (!QDir().mkpath(QFileInfo(path).absolutePath())
                || ::symlink(it->content.constData(), QFile::encodeName(path).constData()) != 0)
                return false;
        } else if (!write_tree_file(path, it->content, it->mode)) {
            return false;
        }
    }
    return true;
}

QString tree_difference(const FileTree& expected, const FileTree& actual)
{
    QStringList lines;
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        if (!actual.contains(it.key()))
            lines << QStringLiteral("missing: %1").arg(it.key());
        else if (!(actual.value(it.key()) == *it))
            lines << QStringLiteral("differs: %1 (mode %2, expected %3)")
                         .arg(it.key())
                         .arg(actual.value(it.key()).mode, 0, 8)
                         .arg(it->mode, 0, 8);
    }
    for (auto it = actual.begin(); it != actual.end(); ++it) {
        if (!expected.contains(it.key()))
            lines << QStringLiteral("extra: %1").arg(it.key());
    }
    return lines.join(QLatin1Char('\n'));
}

uint current_umask()
{
    // umask can only be read by setting it, so a passing value goes in and the old one is put back
    // at once.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

}  // namespace orvane::test
