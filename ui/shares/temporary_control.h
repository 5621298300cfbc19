#pragma once

#include "core/device_share.h"
#include "core/user_session.h"

#include <QString>

#include <functional>
#include <string>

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

// The state of a share's temporary control as a short text, for the owner
// or (`grantee_view`) the grantee; empty when there is nothing to say.
QString control_state_text(const core::DeviceShareSummary& share, bool grantee_view);

// The owner's confirmation of `action` ("request" or "return") on `share`;
// `done` gets the service's message once it was sent.
QWidget* open_control_confirmation(QWidget* host, transport::RealApiClient* client, const core::UserSession& session,
                                   const core::DeviceShareSummary& share, const QString& action,
                                   std::function<void(std::string message)> done);

// The grantee's answer to the owner's request for temporary control.
QWidget* open_request_panel_dialog(QWidget* window, transport::RealApiClient* client,
                                   const core::UserSession& session, const core::DeviceShareSummary& share,
                                   std::function<void()> done);

}  // namespace orvane::ui
