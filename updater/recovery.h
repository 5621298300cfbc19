#pragma once

#include <QString>

namespace orvane::update {

// Stops the companion programs running from the install folder, then
// finishes or rolls back a transaction left for it in the update folder.
// True when nothing unfinished is left; every failure is logged.
bool recover_only(const QString& install_folder, const QString& update_folder);

}  // namespace orvane::update
