#include "ui/shares/temporary_control.h"

#include "transport/api/real_api_client.h"
#include "ui/components/app_message.h"
#include "ui/shares/share_text.h"
#include "ui/shares/shares_page.h"

#include <QDebug>
#include <QPointer>
#include <QWidget>

namespace orvane::ui {

namespace {

std::function<void(std::string)> after_success(std::function<void()> done)
{
    return [done = std::move(done)](std::string) {
        if (done)
            done();
    };
}

}  // namespace

// PLACEHOLDER until the account-password confirmation of the sharing forms
// exists: reports the entry, logs a warning and sends nothing.
QWidget* open_control_confirmation(QWidget*, transport::RealApiClient*, const core::UserSession&,
                                   const core::DeviceShareSummary& share, const QString& action,
                                   std::function<void(std::string)>)
{
    const QStringList ids{QString::fromStdString(share.id)};
    record_share_entry(QStringLiteral("control_") + action, ids);
    qWarning().noquote() << "[share] not built yet:" << QStringLiteral("control_") + action << ids.join(',');
    return nullptr;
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
    QPointer<QWidget> at(host);
    QPointer<transport::RealApiClient> api(client);
    // Until the password confirmation exists the owner confirms with a question.
    if (confirm && !show_app_message(host, AppMessageQuestion, QStringLiteral("结束临时控制"),
                                     QStringLiteral("只结束本次临时控制，被授权人继续正常使用设备，原授权保持有效。"),
                                     QStringLiteral("结束临时控制"), QStringLiteral("取消")))
        return nullptr;
    // The question runs its own loop: the client may have gone meanwhile.
    if (!api)
        return nullptr;
    api->close_owner_control(session, share.id, std::string(),
                                [at, done = std::move(done)](bool ok, std::string message) {
                                    if (!at)
                                        return;
                                    show_window_toast(at, QString::fromStdString(message));
                                    if (ok && done)
                                        done();
                                });
    return nullptr;
}

}  // namespace orvane::ui
