/*
 * Counts each request in a dynamic property of the window itself, before asking the system, so
 * refused moves count too and windows stay separate.
 */
#include "ui/control/system_move.h"

#include <QVariant>
#include <QWindow>

namespace orvane::ui {

namespace {
const char kRequests[] = "orvaneSystemMoveRequests";
}

bool start_system_move(QWindow* window)
{
    if (!window)
        return false;
    window->setProperty(kRequests, window->property(kRequests).toInt() + 1);
    return window->startSystemMove();
}

int system_move_requests(const QWindow* window)
{
    return window ? window->property(kRequests).toInt() : 0;
}

}  // namespace orvane::ui
