#pragma once

#include "core/device_share.h"
#include "core/device_summary.h"
#include "core/user_session.h"

#include <QString>

#include <string>
#include <vector>

class QWidget;

namespace orvane::transport {
class RealApiClient;
}

namespace orvane::ui {

// The wall's grant command: grants `device`, or the devices of
// `ticked_ids` when there are any, to another account. It reads the
// inventory again; a device that left it is reported over `wall` and
// nothing opens. Otherwise the share list goes to grant_from_window.
void open_grant_dialog(QWidget* wall, transport::RealApiClient* client, const core::UserSession& session,
                       const core::DeviceSummary& device, std::vector<std::string> ticked_ids);

// The wall's grant step, with the share list (or its error text) for the
// devices to grant: skips devices with a live share and opens the grant
// overlay over `window`.
void grant_from_window(QWidget* window, transport::RealApiClient* client, const core::UserSession& session,
                       std::vector<core::DeviceSummary> devices, std::vector<core::DeviceShareSummary> shares,
                       const QString& error);

}  // namespace orvane::ui
