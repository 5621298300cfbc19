#pragma once

#include "update/update_splash.h"

#include <QString>

#include <memory>

namespace orvane::update {

// The new client's side of an update installed by the former brand's
// updater. That updater starts the client with "--update-ready-event" and
// waits for the event before it commits its transaction and exits.
//
// Returns 0 when there is nothing to take over (no event name, no former
// pending record of this version, no former transaction for this install
// folder); 1 when the former updater has committed and exited and the
// companion programs of the install folder are stopped (the splash is then
// shown and in `splash`); 2 with the reason in `failure`. Only after 1 may
// start-up migrate the former brand's data.
//
// Blocks the caller while it waits, but runs a local event loop meanwhile:
// call it on the user-interface thread before the application's own loop.
int take_over_legacy_update(const QString& ready_event, std::unique_ptr<ui::UpdateSplash>& splash,
                            QString& failure);

// The former brand's data folder: "<generic data>/Kestrane/<application>".
QString legacy_data_folder();

}  // namespace orvane::update
