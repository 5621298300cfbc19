#pragma once

#include "core/device_summary.h"
#include "core/user_session.h"

#include <string>
#include <vector>

class QWidget;

namespace orvane::transport {
class RealApiClient;
}

namespace orvane::ui {

// The wall's grant command: grants `device`, or the devices of
// `ticked_ids` when there are any, to another account. The grant overlay
// comes with the sharing page; until then this only logs a warning and
// grants nothing.
void open_grant_dialog(QWidget* wall, transport::RealApiClient* client, const core::UserSession& session,
                       const core::DeviceSummary& device, std::vector<std::string> ticked_ids);

}  // namespace orvane::ui
