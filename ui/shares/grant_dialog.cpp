/*
 * Turns a grant command into two chained reads: the device list is fetched again and matched
 * against the ticked ids, then the share list is fetched and handed to grant_from_window. Both
 * replies arrive later, so the window and the client are held weakly and tested in the callbacks.
 * A failed read or a vanished device ends the chain with a toast.
 */
#include "ui/shares/grant_dialog.h"

#include "transport/api/real_api_client.h"
#include "ui/shares/share_text.h"

#include <QPointer>
#include <QSet>
#include <QWidget>

namespace orvane::ui {

void open_grant_dialog(QWidget* wall, transport::RealApiClient* client, const core::UserSession& session,
                       const core::DeviceSummary& device, std::vector<std::string> ticked_ids)
{
    if (!client)
        return;
    // With ticks present the device itself is not added, so it is granted only if it is ticked
    // too.
    if (ticked_ids.empty())
        ticked_ids.push_back(device.rent_id);
    QPointer<QWidget> window(wall);
    QPointer<transport::RealApiClient> api(client);
    client->fetch_devices(
        session,
        [window, api, session, ids = std::move(ticked_ids)](std::vector<core::DeviceSummary> devices,
                                                             std::string error) {
            if (!window)
                return;
            if (!error.empty()) {
                show_window_toast(window, QString::fromStdString(error));
                return;
            }
            QSet<QString> wanted;
            for (const std::string& id : ids)
                wanted.insert(QString::fromStdString(id));
            std::vector<core::DeviceSummary> kept;
            for (core::DeviceSummary& candidate : devices) {
                if (wanted.contains(QString::fromStdString(candidate.rent_id)))
                    kept.push_back(std::move(candidate));
            }
            // The set drops repeated ids, so ticks a, b, b count as 2; if only a is still listed,
            // 1 differs from 2 and nothing is granted, not even a.
            if (kept.size() != static_cast<std::size_t>(wanted.size())) {
                show_window_toast(window, QStringLiteral("所选设备已不在当前设备列表，请刷新后重新选择"));
                return;
            }
            if (!api)
                return;
            api->fetch_shares(session, [window, api, session, kept](std::vector<core::DeviceShareSummary> shares,
                                                                    std::string error) {
                if (window)
                    grant_from_window(window, api, session, kept, std::move(shares), QString::fromStdString(error));
            });
        },
        true);
}

}  // namespace orvane::ui
