#pragma once

#include "updater/transaction_journal.h"
#include "updater/update_package.h"

#include <QList>
#include <QString>

namespace orvane::update {

// Replaces the install folder's files with the manifest's files from the
// unpack folder and deletes its remove list, as one transaction: backups and
// the journal first, then the changes. On false the install folder is as it
// was, unless the error text says the rollback did not finish (the journal
// then stays for the next settling).
bool apply_file_transaction(const UpdateManifest& manifest, const QString& unpack_folder,
                            const QString& install_folder, const QString& journal_path,
                            QString* error = nullptr);

// Undoes entries from the last one, dropping each from the list and from the
// journal once it is undone. The journal itself stays (with no entries).
bool roll_back_file_transaction(const QString& install_folder, QList<TransactionEntry>* entries,
                                const QString& journal_path, QString* error = nullptr);

// Makes the transaction final: marks the journal finalizing, deletes the
// backups it names, then the journal.
bool commit_file_transaction(const QString& journal_path, QString* error = nullptr);

// Settles a journal left behind for this install folder (the hashed name, and
// the older "applied.json" when it belongs to this folder): commits it when it
// was finalizing, rolls it back and deletes it otherwise.
bool finish_leftover_transactions(const QString& update_folder, const QString& install_folder,
                                  QString* error = nullptr);

}  // namespace orvane::update
