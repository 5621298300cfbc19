// PLACEHOLDERS for the main window's temporary-control upkeep. Each logs a
// warning and does nothing; whoever builds one replaces its body here (and
// deletes this file once both are real).
#include "ui/shell/application_window.h"

#include "ui/shell/pending_pages.h"
#include <QtDebug>

namespace orvane::ui {

void ApplicationWindow::keep_share_control_alive(const core::DeviceSummary& device)
{
    qWarning().noquote() << "[shell] not built yet: ApplicationWindow::keep_share_control_alive share="
                         << QString::fromStdString(device.share_id);
}

void ApplicationWindow::apply_share_list(const std::vector<core::DeviceShareSummary>&, bool)
{
    log_not_built("ApplicationWindow::apply_share_list");
}

}  // namespace orvane::ui
