#pragma once

#include "tests/support/file_tree.h"
#include "updater/update_package.h"

#include <QString>

namespace orvane::test {

// One update under a scratch folder: an installed client, a package that
// replaces, adds and removes files (names with spaces and non-ASCII text, a
// symbolic link, programs and data), the package opened and extracted into
// the unpack folder, and an empty update folder for the journal.
struct TransactionFixture {
    explicit TransactionFixture(const QString& root);

    // The install folder before and after the update (modes included).
    static FileTree old_tree();
    static FileTree new_tree();
    // The manifest's entries in journal order: (action, package path).
    static QList<QPair<QString, QString>> expected_entries();

    QString install;
    QString unpack;
    QString update;
    QString package;
    QString journal;
    update::UpdateManifest manifest;
    bool ready = false;
};

}  // namespace orvane::test
