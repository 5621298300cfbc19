/*
 * Turns version texts and URLs into single file or folder names, and locates or deletes release
 * folders. A name is first screened as text; release_folder then checks the finished path as well,
 * and remove_release_folder acts only on a path that passed both.
 */
#include "update/release_rules.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace orvane::update {

namespace {

bool is_plain_name(const QString& text)
{
    if (text.isEmpty() || text == QLatin1String(".") || text == QLatin1String(".."))
        return false;
    for (const QChar c : text) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':') || c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

}  // namespace

QVersionNumber read_version(const QString& text)
{
    return QVersionNumber::fromString(text);
}

bool is_release_folder_name(const QString& text)
{
    return is_plain_name(text) && !read_version(text).isNull();
}

QString package_file_name(const QUrl& url)
{
    const QString name = url.fileName(QUrl::FullyDecoded);
    return is_plain_name(name) ? name : QStringLiteral("update.vkpk");
}

QString release_folder(const QString& update_folder, const QString& version)
{
    if (!is_release_folder_name(version) || update_folder.isEmpty())
        return QString();
    const QString root = QDir::cleanPath(QDir(update_folder).absolutePath());
    const QString folder = QDir::cleanPath(root + QLatin1Char('/') + version);
    // With root "/u" and version "1.2" the cleaned path must have the parent "/u" and the last
    // part "1.2"; anything else is refused.
    if (QFileInfo(folder).absolutePath() != root || QFileInfo(folder).fileName() != version)
        return QString();
    return folder;
}

bool remove_release_folder(const QString& update_folder, const QString& version)
{
    const QString folder = release_folder(update_folder, version);
    if (folder.isEmpty())
        return false;
    const QFileInfo info(folder);
    // exists() follows links and reports a dangling one as absent, so the link test has to come
    // first.
    if (info.isSymLink())
        return QFile::remove(folder);
    if (!info.exists())
        return true;
    return QDir(folder).removeRecursively();
}

}  // namespace orvane::update
