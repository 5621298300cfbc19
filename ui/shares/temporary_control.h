#pragma once

#include "core/device_share.h"
#include "core/user_session.h"

#include <functional>

class QWidget;

namespace orvane::transport {
class RealApiClient;
}

namespace orvane::ui {

// The owner asks the grantee for temporary control of a granted device.
// The confirmation and the request come with the sharing page; until then
// this only logs a warning: nothing is sent and `done` never runs.
void request_temporary_control(QWidget* parent, transport::RealApiClient* client, const core::UserSession& session,
                               const core::DeviceShareSummary& share, std::function<void()> done);

// Ends the owner's temporary control of a share: with `confirm` the user is
// asked first (the grantee keeps the share), then the service is told; a
// refusal is shown over `host`. `done` runs once the service answered.
void end_temporary_control(QWidget* host, transport::RealApiClient* client, const core::UserSession& session,
                           const core::DeviceShareSummary& share, bool confirm, std::function<void()> done);

}  // namespace orvane::ui
