/*
 * Appends timestamped lines to a log file that is opened and closed on each call, with one lock
 * guarding both folder and file.
 */
#include "updater/updater_log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <mutex>

namespace orvane::update {

namespace {
std::mutex g_log_lock;
QString g_log_folder;
}  // namespace

void set_updater_log_folder(const QString& folder)
{
    std::lock_guard<std::mutex> lock(g_log_lock);
    g_log_folder = folder;
}

QString updater_log_folder()
{
    std::lock_guard<std::mutex> lock(g_log_lock);
    return g_log_folder;
}

void updater_log(const QString& text)
{
    // Held until the file has closed, so threads cannot interleave lines; the mutex is not
    // recursive, so calling updater_log_folder() below would deadlock.
    std::lock_guard<std::mutex> lock(g_log_lock);
    if (g_log_folder.isEmpty())
        return;
    // Repeated for each line, so a folder deleted mid-run is made again.
    QDir().mkpath(g_log_folder);
    QFile file(QDir(g_log_folder).filePath(QStringLiteral("update.log")));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    const QString line = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"))
        + QStringLiteral(" [updater] ") + text + QLatin1Char('\n');
    file.write(line.toUtf8());
    file.flush();
}

}  // namespace orvane::update
