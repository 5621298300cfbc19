/*
 * Replaces, adds and removes installed files as one transaction that can be undone after a crash.
 * Applying copies the old files to backups, writes a journal naming them, and only then changes
 * the install folder. A later failure rolls back from the last entry to the first, shortening the
 * journal as it goes. After success, journal and backups stay until the commit syncs the new
 * files, marks the journal as finalizing and deletes both. That mark tells the leftover pass
 * whether to finish an interrupted transaction or undo it.
 */
#include "updater/file_transaction.h"

#include "sys/win_error.h"
#include "updater/file_steps.h"
#include "updater/test_seams.h"

#include <QDir>
#include <QSet>

#include <cerrno>

namespace orvane::update {

namespace {

// Returns false so that callers can store the text and leave in one statement; `error` may be
// null.
bool fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

// Puts the new files and the folders that changed on disk, so the journal
// may stop naming the old files.
bool sync_installed(const QString& root, const QList<TransactionEntry>& entries, QString* error)
{
    // Syncing a file stores its content and syncing its folder stores its name, so both are
    // needed. The set syncs a shared folder once.
    QSet<QString> folders;
    for (const TransactionEntry& entry : entries) {
        const QString target = install_target(root, entry.path);
        folders.insert(file_steps::folder_of(target));
        if (entry.action != QLatin1String("remove") && file_steps::exists(target)
            && !file_steps::sync_file(target))
            return fail(error, QStringLiteral("无法写入文件：%1").arg(entry.path));
    }
    for (const QString& folder : folders) {
        if (file_steps::exists(folder) && !file_steps::sync_folder(folder))
            return fail(error, QStringLiteral("无法写入文件：%1").arg(folder));
    }
    return true;
}

// One transaction being applied: its entries and how it fails.
class Apply {
public:
    // The manifest is held by reference and must outlive this object. The suffix is built once, so
    // all backups of one transaction share it: with a clock value of 5, "lib/a" is backed up as
    // "lib/a.old-5".
    Apply(const UpdateManifest& manifest, const QString& unpack_folder, const QString& install_folder,
          const QString& journal_path, QString* error)
        : manifest_(manifest),
          unpack_(unpack_folder),
          root_(absolute_install_folder(install_folder)),
          journal_path_(journal_path),
          suffix_(QStringLiteral(".old-%1").arg(seams::transaction_clock())),
          error_(error)
    {
    }

    bool run()
    {
        if (journal_path_.isEmpty())
            return fail(error_, QStringLiteral("未提供更新恢复记录路径"));
        // That journal may be the only record of how to undo an earlier transaction, so it must
        // not be overwritten.
        if (file_steps::exists(journal_path_))
            return fail(error_, QStringLiteral("仍有未完成的更新恢复记录：%1").arg(journal_path_));
        if (!back_up_all())
            return false;
        QString journal_error;
        if (!write_transaction_journal(journal_path_, root_, entries_, &journal_error, false))
            return fail_before_journal(journal_error);
        // By index and by value: a failure rolls back, which empties the list.
        for (int i = 0; i < entries_.size(); ++i) {
            if (!change(TransactionEntry(entries_.at(i))))
                return false;
        }
        return true;
    }

private:
    // Decides what happens to each path while the installed files are still untouched. Say the
    // manifest lists files a and b and removes c and d, and only a and c are installed: the
    // entries become replace a, add b, remove c, and d gets none.
    bool back_up_all()
    {
        for (const ManifestFile& file : manifest_.files) {
            if (!file_steps::exists(unpack_.filePath(file.path)))
                return fail_before_journal(QStringLiteral("待更新文件缺失：%1").arg(file.path));
            if (!file_steps::exists(target(file.path))) {
                // An empty backup marks a file that did not exist before; rollback then only
                // deletes it.
                entries_.append({QStringLiteral("add"), file.path, QString()});
            } else if (!back_up(QStringLiteral("replace"), file.path)) {
                return false;
            }
        }
        for (const QString& path : manifest_.remove) {
            if (file_steps::exists(target(path)) && !back_up(QStringLiteral("remove"), path))
                return false;
        }
        // The journal will name the backups: they must survive a power cut first.
        QSet<QString> folders;
        for (const TransactionEntry& entry : qAsConst(entries_)) {
            if (entry.backup.isEmpty())
                continue;
            const QString folder = file_steps::folder_of(entry.backup);
            if (!folders.contains(folder)) {
                if (!file_steps::sync_folder(folder))
                    return fail_before_journal(QStringLiteral("无法备份文件：%1").arg(entry.path));
                folders.insert(folder);
            }
        }
        return true;
    }

    // The entry is added only after the copy succeeded, so a backup that was already there is
    // never listed, nor deleted by the clean-up.
    bool back_up(const QString& action, const QString& path)
    {
        const QString backup = target(path) + suffix_;
        if (file_steps::exists(backup))
            return fail_before_journal(QStringLiteral("更新备份已存在：%1").arg(backup));
        // A failed copy removes its own partial file; only our backups are listed.
        if (!file_steps::back_up(target(path), backup))
            return fail_before_journal(QStringLiteral("无法备份文件：%1").arg(path));
        entries_.append({action, path, backup});
        return true;
    }

    // Carries out one entry: make the folder, move the old file away, install the new one. A
    // "remove" entry stops after the move.
    bool change(const TransactionEntry& entry)
    {
        const QString to = target(entry.path);
        const bool writes = entry.action != QLatin1String("remove");
        if (writes) {
            const QString folder = file_steps::folder_of(to);
            if (!file_steps::make_folder(folder))
                return fail_after_journal(QStringLiteral("无法创建目录：%1").arg(folder));
        }
        if (!entry.backup.isEmpty()) {
            // The backup is already a full copy, and this rename replaces it with the original
            // file. Because of that copy, the backup named in the journal exists at every moment,
            // before, during and after this step.
            if (!file_steps::move(to, entry.backup, FileStep::Move)) {
                // Read at once, before later calls can change errno.
                const std::uint32_t code = sys::win_error_from_errno(errno);
                return fail_after_journal(
                    QStringLiteral("无法将旧文件移入备份：%1（系统错误 %2）").arg(entry.path).arg(code));
            }
        } else if (file_steps::exists(to) && !file_steps::remove(to)) {
            return fail_after_journal(QStringLiteral("无法删除待更新文件：%1").arg(entry.path));
        }
        // A replaced file keeps the mode of the one it replaces, now the backup.
        if (writes && !file_steps::install(unpack_.filePath(entry.path), to, entry.backup))
            return fail_after_journal(QStringLiteral("无法写入文件：%1").arg(entry.path));
        return true;
    }

    // Used while no journal has been written, when nothing else would ever find the backups. One
    // that cannot be deleted is added to the message and the loop goes on.
    bool fail_before_journal(QString message)
    {
        for (const TransactionEntry& entry : qAsConst(entries_)) {
            if (!entry.backup.isEmpty() && file_steps::exists(entry.backup) && !file_steps::remove(entry.backup))
                message += QStringLiteral("；无法清理未登记备份：%1").arg(entry.backup);
        }
        return fail(error_, message);
    }

    // Rolls back all entries, including those not changed yet: an untouched file is replaced by
    // its identical backup copy, and an untouched "add" has nothing to delete. If the rollback
    // stops halfway, the journal is kept so that finish_leftover_transactions can resume it.
    bool fail_after_journal(const QString& message)
    {
        QString rollback_error;
        if (!roll_back_file_transaction(root_, &entries_, journal_path_, &rollback_error))
            return fail(error_, message + QStringLiteral("；回滚未完成：") + rollback_error);
        QString remove_error;
        if (!remove_transaction_journal(journal_path_, &remove_error))
            return fail(error_, message + QStringLiteral("；") + remove_error);
        return fail(error_, message);
    }

    QString target(const QString& path) const { return install_target(root_, path); }

    const UpdateManifest& manifest_;
    const QDir unpack_;
    const QString root_;
    const QString journal_path_;
    const QString suffix_;
    QString* error_;
    // In the order of backing up; changes run from the front, rollback from the back.
    QList<TransactionEntry> entries_;
};

}  // namespace

// True means the files are in place but not final: the journal and backups remain until
// commit_file_transaction or a rollback.
bool apply_file_transaction(const UpdateManifest& manifest, const QString& unpack_folder,
                            const QString& install_folder, const QString& journal_path, QString* error)
{
    return Apply(manifest, unpack_folder, install_folder, journal_path, error).run();
}

// Empties `entries` as it works, so after a failure the list holds what is still to be undone. The
// journal itself is left, with no entries, for the caller to remove.
bool roll_back_file_transaction(const QString& install_folder, QList<TransactionEntry>* entries,
                                const QString& journal_path, QString* error)
{
    const QString root = absolute_install_folder(install_folder);
    // Writing first shows that the journal can be updated before any file is touched.
    if (!entries->isEmpty() && !write_transaction_journal(journal_path, root, *entries, error, false))
        return false;
    while (!entries->isEmpty()) {
        TransactionEntry& entry = entries->last();
        const QString target = install_target(root, entry.path);
        const bool has_backup = !entry.backup.isEmpty();
        if (has_backup && !file_steps::exists(entry.backup)) {
            // Only an interrupted rollback that already renamed it back may leave this.
            if (!entry.restoring || !file_steps::exists(target))
                return fail(error, QStringLiteral("回滚备份缺失：%1").arg(entry.backup));
        } else {
            const bool target_there = file_steps::exists(target);
            if (target_there && !file_steps::remove(target))
                return fail(error, QStringLiteral("无法删除待回滚文件：%1").arg(target));
            if (has_backup) {
                if (!entry.restoring) {
                    // Must be in the journal before the rename. Otherwise, a run interrupted just
                    // after it would find the backup missing and the next one would refuse to
                    // continue.
                    entry.restoring = true;
                    if (!write_transaction_journal(journal_path, root, *entries, error, false))
                        return false;
                }
                if (!file_steps::move(entry.backup, target, FileStep::Rename))
                    return fail(error, QStringLiteral("无法还原回滚备份：%1").arg(entry.backup));
            }
            // The journal may only drop the entry once the change is on disk.
            if ((target_there || has_backup) && !file_steps::sync_folder(file_steps::folder_of(target)))
                return fail(error, has_backup ? QStringLiteral("无法还原回滚备份：%1").arg(entry.backup)
                                              : QStringLiteral("无法删除待回滚文件：%1").arg(target));
        }
        // `entry` refers into the list and must not be used after this.
        entries->removeLast();
        if (!write_transaction_journal(journal_path, root, *entries, error, false))
            return false;
    }
    return true;
}

// Can be repeated after an interruption, since each stage accepts what an earlier run already did.
// The install folder comes from the journal, not from the caller.
bool commit_file_transaction(const QString& journal_path, QString* error)
{
    TransactionJournal journal;
    if (!read_transaction_journal(journal_path, &journal, error))
        return false;
    const QString root = absolute_install_folder(journal.install);
    // Must come before the mark: once that is written, the old files are no longer a way back.
    if (!sync_installed(root, journal.entries, error))
        return false;
    // The turning point: an interruption before this write leads to a rollback, one after it to
    // another commit.
    if (!write_transaction_journal(journal_path, root, journal.entries, error, true))
        return false;
    QSet<QString> folders;
    for (const TransactionEntry& entry : qAsConst(journal.entries)) {
        // An interrupted commit may have deleted this one already.
        if (entry.backup.isEmpty() || !file_steps::exists(entry.backup))
            continue;
        if (!file_steps::remove(entry.backup))
            return fail(error, QStringLiteral("无法删除备份：%1").arg(entry.backup));
        folders.insert(file_steps::folder_of(entry.backup));
    }
    // Deleted backups that came back after a power cut would be strays.
    for (const QString& folder : folders)
        file_steps::sync_folder(folder);
    // Last, so that a stop at any earlier point still leaves a journal to resume from.
    return remove_transaction_journal(journal_path, error);
}

// Meant to run before a new transaction, which refuses to start while its journal exists. True
// also when there was nothing to do; the first journal that cannot be read or finished ends the
// pass with false.
bool finish_leftover_transactions(const QString& update_folder, const QString& install_folder, QString* error)
{
    const QString install_key = absolute_install_folder(install_folder);
    const QString legacy = QDir(update_folder).filePath(QStringLiteral("applied.json"));
    const QString hashed = transaction_journal_path(update_folder, install_folder);
    for (const QString& path : {legacy, hashed}) {
        if (!file_steps::exists(path))
            continue;
        TransactionJournal journal;
        if (!read_transaction_journal(path, &journal, error))
            return false;
        if (absolute_install_folder(journal.install).compare(install_key, Qt::CaseInsensitive) != 0) {
            // The second path is derived from the install folder, so a different folder inside is
            // an error. The first has one fixed name for all installs, so there a mismatch is
            // skipped.
            if (path == hashed)
                return fail(error, QStringLiteral("更新恢复记录的安装目录不符：%1").arg(path));
            continue;  // an older journal of another install folder
        }
        // The new files were already synced when the mark was written and backups may be gone, so
        // the only way is forward.
        if (journal.finalizing) {
            if (!commit_file_transaction(path, error))
                return false;
            continue;
        }
        // Undone with the journal's own install folder, which may differ in case.
        if (!roll_back_file_transaction(journal.install, &journal.entries, path, error)
            || !remove_transaction_journal(path, error))
            return false;
    }
    return true;
}

}  // namespace orvane::update
