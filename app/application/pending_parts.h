#pragma once

// ---------------------------------------------------------------------------
// PLACEHOLDERS for services other parts of the client provide. Each block
// names what replaces it; whoever builds that service deletes its block here
// (and in pending_parts.cpp) and points the includes at the real header.
// Nothing here reports a success it did not achieve.
// ---------------------------------------------------------------------------

#include "core/client_exception.h"
#include "update/update_splash.h"

#include <QSize>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <memory>


// --- Hand-off from the former brand's updater (update/) ---------------------
namespace orvane::update {
// 0 nothing to take over (the only answer until the hand-off exists).
int take_over_legacy_update(const QString& ready_event, std::unique_ptr<ui::UpdateSplash>& splash,
                            QString& failure);
}  // namespace orvane::update

