#pragma once

// Readers of the sign-in reply and of the media node's device-operation
// reply, apart from the network so that any body can be checked.
#include "core/account.h"

#include <QJsonObject>
#include <QString>

#include <string>

namespace orvane::transport {

// The sign-in reply: at the device limit (code 423) the signed-in sessions
// and the service's message; otherwise a user number and token, or an error.
// `envelope_good` is the envelope check of the reply, `fallback_error` the
// text used when the service gives none.
core::LoginResult read_login_reply(const QJsonObject& top, bool envelope_good, const std::string& phone,
                                   const std::string& fallback_error);

// The media node's answer about one device operation.
struct DeviceOperationReply {
    QString state;
    bool confirmed = false;  // our operation, of our kind, running or finished
    bool succeeded = false;  // finished, with a completion time
};

DeviceOperationReply read_device_operation_reply(const QJsonObject& top, const QString& operation_id,
                                                 const QString& kind);

}  // namespace orvane::transport
