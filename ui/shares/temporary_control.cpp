#include "ui/shares/temporary_control.h"

#include "transport/api/real_api_client.h"
#include "ui/components/app_message.h"

#include <QDebug>
#include <QPointer>
#include <QWidget>

namespace orvane::ui {

void request_temporary_control(QWidget*, transport::RealApiClient*, const core::UserSession&,
                               const core::DeviceShareSummary& share, std::function<void()>)
{
    qWarning().noquote() << "[share] temporary control request not available yet share="
                         << QString::fromStdString(share.id) << "rent=" << QString::fromStdString(share.rent_id);
}

void end_temporary_control(QWidget* host, transport::RealApiClient* client, const core::UserSession& session,
                           const core::DeviceShareSummary& share, bool confirm, std::function<void()> done)
{
    QPointer<QWidget> at(host);
    QPointer<transport::RealApiClient> api(client);
    if (confirm && !show_app_message(host, AppMessageQuestion, QStringLiteral("结束临时控制"),
                                     QStringLiteral("只结束本次临时控制，被授权人继续正常使用设备，原授权保持有效。"),
                                     QStringLiteral("结束临时控制"), QStringLiteral("取消")))
        return;
    // The question runs its own loop: the client may have gone meanwhile.
    if (!api)
        return;
    api->close_owner_control(session, share.id, std::string(), [at, done](bool ok, std::string message) {
        if (!ok && at)
            show_app_message(at, AppMessageDanger, QStringLiteral("结束临时控制"), QString::fromStdString(message),
                             QStringLiteral("确定"));
        if (done)
            done();
    });
}

}  // namespace orvane::ui
