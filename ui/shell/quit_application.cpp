/*
 * Quits from the metrics source's shutdown callback when a source exists, and directly when there
 * is none.
 */
#include "ui/shell/quit_application.h"

#include "ui/shell/home_metrics.h"

#include <QCoreApplication>

namespace orvane::ui {

void quit_application()
{
    if (HomeMetricsSource* source = home_metrics_source())
        source->request_shutdown([] { QCoreApplication::quit(); });
    else
        QCoreApplication::quit();
}

}  // namespace orvane::ui
