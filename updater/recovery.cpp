/*
 * Settles an interrupted update: recover_only stops the helper programs first, then lets
 * finish_leftover_transactions commit or roll back, and a failure of either is logged and returned
 * as false. InstallFolderLock is the named mutex its caller takes beforehand, so that two updaters
 * do not settle one folder together.
 */
#include "updater/recovery.h"

#include "sys/named_mutex.h"
#include "update/helper_process_guard.h"
#include "update/wide_path.h"
#include "updater/file_transaction.h"
#include "updater/updater_log.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

namespace orvane::update {

bool recover_only(const QString& install_folder, const QString& update_folder)
{
    const QString folder = QDir::toNativeSeparators(QDir::cleanPath(install_folder));
    const std::wstring stopped = stop_helper_processes(from_native_path(QFile::encodeName(folder).toStdString()));
    if (!stopped.empty()) {
        updater_log(QString::fromStdWString(stopped));
        return false;
    }
    updater_log(QStringLiteral("辅助进程已退出，检查当前安装目录的遗留更新事务"));
    QString error;
    if (!finish_leftover_transactions(update_folder, install_folder, &error)) {
        updater_log(QStringLiteral("遗留更新事务未完成：%1；保留更新包与恢复记录").arg(error));
        return false;
    }
    return true;
}

InstallFolderLock::InstallFolderLock(const QString& install_folder)
{
    // Named like the journal: folders that differ only in case share it.
    const QByteArray key = absolute_install_folder(install_folder).toCaseFolded().toUtf8();
    const std::string name = "Local\\OrvaneUpdateInstall-"
        + QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().toStdString();
    std::uint32_t error = 0;
    mutex_ = sys::NamedMutex::create(name, nullptr, &error);
    // Without a mutex held_ stays false, so the caller backs off.
    if (!mutex_)
        return;
    // Tries once without queueing. Abandoned also counts as taken: the last owner ended without
    // releasing it, which is just when a journal may be left.
    const sys::WaitResult taken = mutex_->wait(0);
    held_ = taken == sys::WaitResult::Signaled || taken == sys::WaitResult::Abandoned;
}

InstallFolderLock::~InstallFolderLock()
{
    if (held_)
        mutex_->release();
}

}  // namespace orvane::update
