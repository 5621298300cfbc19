// PLACEHOLDERS: see pending_parts.h.
#include "app/application/pending_parts.h"

#include "app/application/test_seams.h"

#include <QCoreApplication>

namespace orvane::update {

// Answers 0 when no ready event is given. Otherwise the test seams can choose 2, which fills
// failure and leaves splash alone, or 1, which hands over a splash already shown; with neither, 0
// stands.
int take_over_legacy_update(const QString& ready_event, std::unique_ptr<ui::UpdateSplash>& splash,
                            QString& failure)
{
    if (ready_event.isEmpty())
        return 0;
    if (ORVANE_SEAM(HandoffFailed)) {
        failure = QStringLiteral("旧客户端仍拥有实例锁，交接未开始");
        return 2;
    }
    if (ORVANE_SEAM(HandoffTaken)) {
        splash = std::make_unique<ui::UpdateSplash>(QCoreApplication::applicationVersion(), QString());
        splash->show();
        return 1;
    }
    return 0;
}

}  // namespace orvane::update

