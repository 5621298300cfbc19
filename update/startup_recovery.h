#pragma once

#include <QString>

namespace orvane::update {

// The update folder of the running program: "update" in the per-user local
// data folder, where the updater keeps its transaction journals.
QString client_update_folder();

// The journal of an update transaction left unsettled for `install_folder`
// in `update_folder` (its own hashed journal, or an older "applied.json" of
// that folder); empty when there is none.
QString unsettled_update_journal(const QString& update_folder, const QString& install_folder);

// For the client's start: when an updater left a transaction unsettled for
// the program's own folder (a rollback that could not finish), runs
// "fennrow --recover-only" from that folder and waits for it, at most
// `timeout_ms` (a recovery still running then is stopped; its journal keeps
// what is left for the next start). Every outcome is a log line. True when
// nothing was left or the recovery ended with 0.
bool settle_unfinished_update(const QString& update_folder, const QString& install_folder, int timeout_ms = 60000);

}  // namespace orvane::update
