/*
 * Turns the raw keys, byte counts, time stamps and names of cloud files into display text and icon
 * classes. The functions share no state and can be called in any order. None reports an error: an
 * unknown key, suffix or time format ends in a default or in the unchanged input.
 */
#include "ui/clouddisk/cloud_file_texts.h"

#include <QDateTime>
#include <QStringList>

namespace orvane::ui {

int category_index(const std::string& key)
{
    return key == "img" ? 1 : key == "doc" ? 2 : 0;
}

QString category_title(const std::string& key)
{
    if (key == "img")
        return QStringLiteral("图片");
    if (key == "doc")
        return QStringLiteral("文档");
    if (key == "all")
        return QStringLiteral("全部");
    return QStringLiteral("应用");
}

QString format_size(std::int64_t bytes)
{
    // Negative counts end here too. The unit is chosen before rounding, so 1048575 bytes stays in
    // KB and prints as "1024.00 KB".
    if (bytes < 1024)
        return QStringLiteral("%1 B").arg(bytes);
    if (bytes < (std::int64_t(1) << 20))
        return QStringLiteral("%1 KB").arg(double(bytes) / 1024.0, 0, 'f', 2);
    if (bytes < (std::int64_t(1) << 30))
        return QStringLiteral("%1 MB").arg(double(bytes) / 1048576.0, 0, 'f', 2);
    return QStringLiteral("%1 GB").arg(double(bytes) / 1073741824.0, 0, 'f', 2);
}

QString format_time(const std::string& text)
{
    const QString value = QString::fromStdString(text);
    QDateTime time = QDateTime::fromString(value, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // The ISO form takes a "T" separator, so "2024-05-01T08:30:00" becomes "2024-05-01 08:30".
    if (!time.isValid())
        time = QDateTime::fromString(value, Qt::ISODate);
    return time.isValid() ? time.toString(QStringLiteral("yyyy-MM-dd HH:mm")) : value;
}

QString display_name(const std::string& name)
{
    const QString value = QString::fromStdString(name);
    // Five characters leave at least one before the suffix: "a.apk" gives "a", while ".apk" stays
    // whole.
    if (value.size() >= 5 && value.endsWith(QLatin1String(".apk"), Qt::CaseInsensitive))
        return value.left(value.size() - 4);
    return value;
}

QString file_kind(const core::CloudFile& file, const std::string& category)
{
    if (category == "apk")
        return QStringLiteral("app");
    if (category == "img")
        return QStringLiteral("img");
    const QString name = QString::fromStdString(file.file_name);
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    // Only the last dot counts: "a.tar.gz" yields "gz" and so "zip", while a name without a dot
    // falls through to "doc".
    const QString suffix = dot < 0 ? QString() : name.mid(dot + 1).toLower();
    static const QStringList zip{"zip", "rar", "7z", "tar", "gz"};
    static const QStringList video{"mp4", "mov", "avi", "mkv", "wmv"};
    static const QStringList audio{"mp3", "wav", "m4a", "flac"};
    if (zip.contains(suffix))
        return QStringLiteral("zip");
    if (suffix == QLatin1String("pdf"))
        return QStringLiteral("pdf");
    if (video.contains(suffix))
        return QStringLiteral("video");
    if (audio.contains(suffix))
        return QStringLiteral("audio");
    return QStringLiteral("doc");
}

}  // namespace orvane::ui
