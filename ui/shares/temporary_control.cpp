/*
 * Starts and ends temporary control from the owner's side, mostly through a password dialog.
 * open_control_confirmation() builds the dialog's rows and a submit function that sends the
 * password to the matching service call; the other two functions wrap it for callers that need
 * only a plain callback. The exception is ending without confirmation, which calls the service
 * directly and toasts its answer. Client and host are held by guarded pointers, because dialogs
 * and replies can outlast the call that started them.
 */
#include "ui/shares/temporary_control.h"

#include "transport/api/real_api_client.h"
#include "ui/components/form_dialog.h"
#include "ui/shares/identity_dialog.h"
#include "ui/shares/share_text.h"
#include "ui/shares/share_time.h"

#include <QPointer>
#include <QWidget>

namespace orvane::ui {

namespace {

// Fits a callback without arguments to the dialog's completion, dropping the service's message. An
// empty `done` is allowed.
std::function<void(std::string)> after_success(std::function<void()> done)
{
    return [done = std::move(done)](std::string) {
        if (done)
            done();
    };
}

}  // namespace

QWidget* open_control_confirmation(QWidget* host, transport::RealApiClient* client, const core::UserSession& session,
                                   const core::DeviceShareSummary& share, const QString& action,
                                   std::function<void(std::string message)> completion)
{
    // Any action other than "request" is treated as "return", in the texts as well as in the
    // service call.
    const bool request = action == QLatin1String("request");
    const QString title = request ? QStringLiteral("申请临时控制") : QStringLiteral("结束临时控制");
    const QString note = request
                             ? QStringLiteral("申请 10 分钟有效。对方同意后双方可同时操作，空闲 10 分钟后结束临时控制。")
                             : QStringLiteral("只结束本次临时控制，被授权人继续正常使用设备，原授权保持有效。");
    const IdentityRows rows{{{QStringLiteral("操作"), title},
                             {QStringLiteral("设备"), text_or_dash(share.device_name) + QStringLiteral(" · ") +
                                                        text_or_dash(share.device_designation)},
                             {QStringLiteral("受权人"), text_or_dash(share.counterparty_phone)}}};
    QPointer<transport::RealApiClient> api(client);
    const std::string share_id = share.id;
    // Session and share id are captured by value, since the caller's references may be gone by the
    // time the owner confirms.
    auto submit = [api, session, share_id, request](std::string password,
                                                    std::function<void(bool, std::string)> reply) {
        if (!api)
            return;
        if (request)
            api->request_share_control(session, share_id, password, std::move(reply));
        else
            api->return_share_control(session, share_id, password, std::move(reply));
    };
    return open_identity_dialog(host, QStringLiteral("shareControl"), rows, note, QStringLiteral("确认"),
                                std::move(submit), std::move(completion));
}

QWidget* request_temporary_control(QWidget* host, transport::RealApiClient* client, const core::UserSession& session,
                                   const core::DeviceShareSummary& share, std::function<void()> done)
{
    return open_control_confirmation(host, client, session, share, QStringLiteral("request"),
                                     after_success(std::move(done)));
}

QWidget* end_temporary_control(QWidget* host, transport::RealApiClient* client, const core::UserSession& session,
                               const core::DeviceShareSummary& share, bool confirm, std::function<void()> done)
{
    if (confirm)
        return open_control_confirmation(host, client, session, share, QStringLiteral("return"),
                                         after_success(std::move(done)));
    // Without a client nothing is sent, no toast appears and `done` doesn't run.
    if (!client)
        return nullptr;
    QPointer<QWidget> at(host);
    client->close_owner_control(session, share.id, std::string(),
                                [at, done = std::move(done)](bool ok, std::string message) {
                                    if (!at)
                                        return;
                                    // The message is shown for a refusal as well as a success, and
                                    // before `done` runs; only `done` depends on the result.
                                    show_window_toast(at, QString::fromStdString(message));
                                    if (ok && done)
                                        done();
                                });
    return nullptr;
}

}  // namespace orvane::ui
