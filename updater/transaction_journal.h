#pragma once

#include <QList>
#include <QString>

namespace orvane::update {

// One change of an update transaction, as its journal lists it.
struct TransactionEntry {
    QString action;  // "add", "replace" or "remove"
    QString path;    // package path under the install folder
    QString backup;  // full path of the backup; empty for "add"
    // Set on the entry a rollback is about to rename back, so that a rollback
    // interrupted right after the rename knows the missing backup is in place.
    bool restoring = false;
};

// A journal as read back from disk.
struct TransactionJournal {
    QString install;
    QList<TransactionEntry> entries;
    bool finalizing = false;
};

// The install folder made absolute and cleaned: the form journals and backups
// are named after.
QString absolute_install_folder(const QString& install_folder);

// Where a package path lands under an absolute install folder.
QString install_target(const QString& install_root, const QString& package_path);

// "applied-<sha256 of the case-folded absolute install folder>.json" in the
// update folder.
QString transaction_journal_path(const QString& update_folder, const QString& install_folder);

// Saves the journal atomically and syncs it and its folder. The update folder
// must exist.
bool write_transaction_journal(const QString& journal_path, const QString& install_folder,
                               const QList<TransactionEntry>& entries, QString* error = nullptr,
                               bool finalizing = false);

// Reads a journal, refusing entries that would reach outside the journal's
// install folder.
bool read_transaction_journal(const QString& journal_path, TransactionJournal* journal,
                              QString* error = nullptr);

bool remove_transaction_journal(const QString& journal_path, QString* error = nullptr);

}  // namespace orvane::update
