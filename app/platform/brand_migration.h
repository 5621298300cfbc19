#pragma once

#include <QString>

class QSettings;

namespace orvane::platform {

// The former brand's main mutex. Its programs hold it while they run.
inline constexpr const char* kLegacyMainMutexName = "Local\\Kestrane.Orvane.Main";

// True when the former brand's mutex exists, or when it cannot be opened for
// any reason other than "not found".
bool legacy_instance_present();
// True when another process holds the former brand's mutex (or it cannot be
// opened for a reason other than "not found"); a dead holder does not count.
bool legacy_instance_running();

// Moves the former brand's settings, data folder and pending update records
// to the current brand. The installation folder defaults to the program's
// folder. False with one sentence in *failure_text when a step failed;
// nothing after that step was done and the former data is kept.
bool migrate_brand_data(QString* failure_text, const QString& install_folder);

bool run_brand_migration(QSettings& former_settings, QSettings& current_settings, const QString& former_data_folder,
                         const QString& current_data_folder, QString* failure_text, const QString& install_folder);

// Points every pending update record below folder/update whose archive lies
// in the former folder at the same place in folder.
bool migrate_pending_records(const QString& folder, const QString& former_folder, QString* failure_text);

}  // namespace orvane::platform
