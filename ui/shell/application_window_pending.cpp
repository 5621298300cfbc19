// PLACEHOLDERS for the main window's control-window work: opening and
// tracking control windows and the owner's temporary-control upkeep. Each
// logs a warning and does nothing; whoever builds one replaces its body here
// (and deletes this file once all three are real).
#include "ui/shell/application_window.h"

#include "ui/shell/pending_pages.h"
#include <QtDebug>

namespace orvane::ui {

void ApplicationWindow::open_control_window(const core::DeviceSummary&, const core::RealtimePlan&,
                                            QPointer<DevicePreview>, std::function<void()> done)
{
    log_not_built("ApplicationWindow::open_control_window");
    // No window opens: the attempt ends at once.
    if (done)
        done();
}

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
