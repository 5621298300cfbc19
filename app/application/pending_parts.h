#pragma once

// ---------------------------------------------------------------------------
// PLACEHOLDERS for services other parts of the client provide. Each block
// names what replaces it; whoever builds that service deletes its block here
// (and in pending_parts.cpp) and points the includes at the real header.
// Nothing here reports a success it did not achieve.
// ---------------------------------------------------------------------------

#include "core/client_exception.h"

#include <QSize>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <memory>


// --- Windows of later parts: plain widgets for now -------------------------
// The application object recognises them with qobject_cast on every event,
// so the real classes keep their Q_OBJECT.
namespace orvane::ui {

// The restart animation of an update hand-off (update/).
class UpdateSplash : public QWidget {
    Q_OBJECT
public:
    explicit UpdateSplash(QWidget* parent = nullptr);
};

}  // namespace orvane::ui

// --- Hand-off from the former brand's updater (update/) ---------------------
namespace orvane::update {
// 0 nothing to take over (the only answer until the hand-off exists).
int take_over_legacy_update(const QString& ready_event, std::unique_ptr<ui::UpdateSplash>& splash,
                            QString& failure);
}  // namespace orvane::update

