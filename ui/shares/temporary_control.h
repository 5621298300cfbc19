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

// The owner's account-password confirmation for temporary control of a
// granted device ("shareControlDialog", "确认身份"): `action` "request"
// asks the grantee for control, "return" ends it. A refusal stays in the
// dialog; `completion` gets the service's message after a success.
QWidget* open_control_confirmation(QWidget* host, transport::RealApiClient* client, const core::UserSession& session,
                                   const core::DeviceShareSummary& share, const QString& action,
                                   std::function<void(std::string message)> completion);

// The owner asks the grantee for temporary control of a granted device:
// returns the confirmation; `done` runs after the request succeeded.
QWidget* request_temporary_control(QWidget* host, transport::RealApiClient* client, const core::UserSession& session,
                                   const core::DeviceShareSummary& share, std::function<void()> done);

// Ends temporary control of a share. With `confirm` the owner confirms with
// the account password first (the confirmation is returned); without, the
// service is told at once (null is returned) and its message is toasted on
// `host`. `done` runs only after a success; a host gone by then gets nothing.
QWidget* end_temporary_control(QWidget* host, transport::RealApiClient* client, const core::UserSession& session,
                               const core::DeviceShareSummary& share, bool confirm, std::function<void()> done);

}  // namespace orvane::ui
