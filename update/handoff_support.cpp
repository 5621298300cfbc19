/*
 * Supports the update hand-off with a best-effort log and a way to find the updater that started
 * this process. The log is opened, appended to and closed on each call, so no state is kept
 * between calls. open_parent_updater checks the parent's program name and returns a pidfd the
 * caller can wait on.
 */
#include "update/handoff_support.h"

#include <QDateTime>
#include <QFile>

#include <string>
#include <sys/syscall.h>
#include <unistd.h>

namespace orvane::update {

void append_update_log(const QString& folder, const QString& message)
{
    QFile file(folder + QStringLiteral("/logs/update.log"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    const QString line = QDateTime::currentDateTime().toString(Qt::ISODateWithMs) +
                         QStringLiteral(" [update-handoff] ") + message + QLatin1Char('\n');
    file.write(line.toUtf8());
    file.flush();
}

SharedProcessHandle open_parent_updater()
{
    const pid_t parent = ::getppid();
    const long fd = ::syscall(SYS_pidfd_open, parent, 0);
    if (fd < 0)
        return {};
    // Owns the descriptor from here on, so each early return below closes it.
    SharedProcessHandle handle(new int(static_cast<int>(fd)), [](const int* p) {
        ::close(*p);
        delete p;
    });
    // A parent that exits is replaced by a reaper: while getppid still gives
    // the same pid, the pidfd and /proc both speak of the real parent.
    if (::getppid() != parent)
        return {};
    char target[4096];
    const std::string link = "/proc/" + std::to_string(parent) + "/exe";
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    // Asked again because the parent may have exited before or during readlink.
    if (n <= 0 || ::getppid() != parent)
        return {};
    std::string image(target, static_cast<std::size_t>(n));
    // Linux adds this suffix once the program file is unlinked: "/tmp/a/fennrow (deleted)" must
    // still yield fennrow.
    const std::string deleted = " (deleted)";
    if (image.size() > deleted.size() && image.compare(image.size() - deleted.size(), deleted.size(), deleted) == 0)
        image.resize(image.size() - deleted.size());
    const QString file_name = QString::fromStdString(image.substr(image.rfind('/') + 1));
    if (file_name.compare(QLatin1String(kUpdaterFileName), Qt::CaseInsensitive) != 0)
        return {};
    return handle;
}

}  // namespace orvane::update
