// fennrow, the updater. Three modes, told apart by the raw arguments:
//   fennrow --migrate-brand --install <install folder>
//   fennrow --recover-only <update folder> --install <install folder>
//   fennrow --pending <pending.json> --install <folder> [--exe <client>] [--pid <old client>]
//           --ready-event <restart event>
#include "app/platform/brand_migration.h"
#include "app/ui_setup/high_dpi.h"
#include "sys/exit_status.h"
#include "updater/recovery.h"
#include "updater/run_seams.h"
#include "updater/update_mode.h"
#include "updater/updater_log.h"

#include <QCoreApplication>
#include <QDir>

#include <csignal>
#include <cstring>

namespace {

bool is(const char* argument, const char* expected) { return std::strcmp(argument, expected) == 0; }

}  // namespace

int main(int argc, char** argv)
{
    using namespace orvane;
    // The console that started us may be gone (the old client's output,
    // say): a write there must fail, not end the update half way.
    std::signal(SIGPIPE, SIG_IGN);
    ui::configure_high_dpi();
    QCoreApplication::setOrganizationName(QStringLiteral("Tarvossa"));
    QCoreApplication::setApplicationName(QStringLiteral("Tarvossa"));
    // The splash shows it as the version being replaced.
    QCoreApplication::setApplicationVersion(QStringLiteral(ORVANE_VERSION));
    // Whoever waits for this process can read how it ended.
    sys::record_exit_status_on_exit();
    update::install_run_seams();

    if (argc == 4 && is(argv[1], "--migrate-brand") && is(argv[2], "--install")) {
        QCoreApplication application(argc, argv);
        QString ignored;
        return platform::migrate_brand_data(&ignored, QCoreApplication::arguments().value(3)) ? 0 : 1;
    }
    if (argc == 5 && is(argv[1], "--recover-only") && is(argv[3], "--install")) {
        QCoreApplication application(argc, argv);
        const QString update_folder = QString::fromLocal8Bit(argv[2]);
        const QString install_folder = QString::fromLocal8Bit(argv[4]);
        update::set_updater_log_folder(QDir::cleanPath(QDir(update_folder).absoluteFilePath(QStringLiteral("../logs"))));
        const update::InstallFolderLock lock(install_folder);
        if (!lock.held()) {
            update::updater_log(QStringLiteral("另一个更新程序正在处理当前安装目录，未检查遗留更新事务"));
            return 1;
        }
        return update::recover_only(install_folder, update_folder) ? 0 : 1;
    }
    return update::run_update_mode(argc, argv);
}
