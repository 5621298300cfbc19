#pragma once

// Readers of the account replies (sign-in, SMS code, password, new-user
// state, account viewer, announcement, desktop release) and of the media
// node's device-operation reply, apart from the network so that any body can
// be checked.
#include "core/account.h"
#include "transport/api/api_envelope.h"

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

// A reply that only says whether the service did it, with the text to show.
struct ServiceAnswer {
    bool ok = false;
    std::string message;
};

// Logout: a good envelope; the message is the network error, the service's
// text, or a note that the reply has no business status.
ServiceAnswer read_logout_reply(const ReplyData& reply);
// SMS code request and password change: code 200; the service's text, else
// the given success text or the network error.
ServiceAnswer read_code_sent_reply(const ReplyData& reply);
ServiceAnswer read_password_changed_reply(const ReplyData& reply);

// New-user state: `ok` when the service gave a boolean flag.
struct NewUserReply {
    bool ok = false;
    bool is_new = false;
    std::string error;
};
NewUserReply read_new_user_reply(const ReplyData& reply);

core::AccountViewer read_account_viewer(const ReplyData& reply);

// The announcement (empty when there is none) or what went wrong.
struct AnnouncementReply {
    std::string announcement;
    std::string error;
};
AnnouncementReply read_announcement_reply(const ReplyData& reply);

// The desktop release entry: a version number and an http(s) download link
// with a host, or an error (never both).
struct DesktopReleaseReply {
    core::DesktopRelease release;
    std::string error;
};
DesktopReleaseReply read_desktop_release_reply(const ReplyData& reply);

}  // namespace orvane::transport
