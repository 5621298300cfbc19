/*
 * Finds the journal that an unfinished update left for an install folder and, if there is one,
 * runs the recovery program from that folder. settle_unfinished_update blocks while the child runs
 * and judges by its exit alone; the journal is not looked up again afterwards.
 */
#include "update/startup_recovery.h"

#include "updater/transaction_journal.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QtDebug>

namespace orvane::update {

QString client_update_folder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/update");
}

QString unsettled_update_journal(const QString& update_folder, const QString& install_folder)
{
    // This path is derived from the install folder, so the file's existence is enough and its
    // content is not read here.
    const QString hashed = transaction_journal_path(update_folder, install_folder);
    if (QFileInfo::exists(hashed))
        return hashed;
    // An older journal counts only when it names this folder.
    const QString legacy = QDir(update_folder).filePath(QStringLiteral("applied.json"));
    TransactionJournal journal;
    if (QFileInfo::exists(legacy) && read_transaction_journal(legacy, &journal) &&
        absolute_install_folder(journal.install).compare(absolute_install_folder(install_folder),
                                                         Qt::CaseInsensitive) == 0)
        return legacy;
    return QString();
}

bool settle_unfinished_update(const QString& update_folder, const QString& install_folder, int timeout_ms)
{
    const QString journal = unsettled_update_journal(update_folder, install_folder);
    if (journal.isEmpty())
        return true;
    const QString program = QDir(install_folder).filePath(QStringLiteral("fennrow"));
    qWarning().noquote() << "[update] unsettled update transaction found, running recovery journal=" << journal;
    QProcess recovery;
    recovery.setProgram(program);
    recovery.setArguments(
        {QStringLiteral("--recover-only"), update_folder, QStringLiteral("--install"), install_folder});
    recovery.setWorkingDirectory(install_folder);
    // Output is discarded because nothing here reads it; QProcess would otherwise collect it in
    // memory.
    recovery.setStandardOutputFile(QProcess::nullDevice());
    recovery.setStandardErrorFile(QProcess::nullDevice());
    recovery.start();
    if (!recovery.waitForStarted(timeout_ms)) {
        qWarning().noquote() << "[update] recovery could not start program=" << program;
        return false;
    }
    if (!recovery.waitForFinished(timeout_ms)) {
        // Stopping it is safe: the journal is rewritten after every step.
        qWarning().noquote() << "[update] recovery did not finish within" << timeout_ms << "ms, stopped";
        recovery.kill();
        // kill() does not wait for the child to end. This short wait lets it be reaped before the
        // QProcess goes out of scope.
        recovery.waitForFinished(5000);
        return false;
    }
    // exitCode() is only valid after a normal exit, so a crash is mapped to -1 and counts as a
    // failure like other non-zero codes.
    const int code = recovery.exitStatus() == QProcess::NormalExit ? recovery.exitCode() : -1;
    if (code == 0)
        qInfo().noquote() << "[update] recovery finished exit_code=" << code;
    else
        qWarning().noquote() << "[update] recovery finished exit_code=" << code << "details in update.log";
    return code == 0;
}

}  // namespace orvane::update
