#pragma once

#include "core/device_share.h"
#include "core/device_summary.h"
#include "core/user_session.h"
#include "ui/components/share_row.h"
#include "ui/shares/share_time.h"

#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace orvane::transport {
class RealApiClient;
}

namespace orvane::ui {

class ShareOverlay;

// Ends a grant overlay: the ids granted and the result text.
using GrantCompletion = std::function<void(std::vector<std::string> granted_ids, std::string message)>;

// The row of a device without share data, as the sharing lists show it.
components::ShareRow owner_device_row(const core::DeviceSummary& device);

// The grant form over `window` for `devices` (null for none): phone,
// duration, then the identity dialog; one create request per device.
ShareOverlay* build_grant_overlay(QWidget* window, transport::RealApiClient* api, const core::UserSession& session,
                                  const std::vector<core::DeviceSummary>& devices, GrantCompletion completion);

// The trimmed phone when it is a mainland mobile number, else empty.
QString grantee_phone(const QString& typed);

// Devices to grant, and "name 已授权给 phone" for those with a live share.
struct GrantSplit {
    std::vector<core::DeviceSummary> kept;
    QStringList skipped;
};
GrantSplit split_granted_devices(const std::vector<core::DeviceSummary>& devices,
                                 const std::vector<core::DeviceShareSummary>& shares);

// What the sharing page lends its grant, extend and revoke forms.
struct SharePageLink {
    QPointer<QWidget> page;  // the forms' replies act only while it exists
    transport::RealApiClient* api = nullptr;
    core::UserSession session;
    // Closes the page's open overlay (deleted at once) and confirmation.
    std::function<void()> close_forms;
    // Keeps a new overlay as the page's open one.
    std::function<void(ShareOverlay*)> keep_overlay;
    std::function<void(const QString&)> toast;
    // After a successful operation: reload the current list (no announce)
    // and tell the shell.
    std::function<void()> changed;
    // A grant ended: these ids are no longer picked.
    std::function<void(const std::vector<std::string>&)> unpick;
};

// True (with the page toast) when a share of the list may not be revoked yet.
bool revoke_blocked(const SharePageLink& link, const std::vector<core::DeviceShareSummary>& shares);

// The page's grant: skips devices with a live share in `owner_shares`, then
// opens the grant overlay for the rest.
void grant_devices(const SharePageLink& link, const std::vector<core::DeviceSummary>& devices,
                   const std::vector<core::DeviceShareSummary>& owner_shares);
// Extend and revoke of one share, or of two or more at once.
void open_extend_overlay(const SharePageLink& link, const core::DeviceShareSummary& share);
void open_batch_extend_overlay(const SharePageLink& link, const std::vector<core::DeviceShareSummary>& shares);
void open_revoke_overlay(const SharePageLink& link, const core::DeviceShareSummary& share);
void open_batch_revoke_overlay(const SharePageLink& link, const std::vector<core::DeviceShareSummary>& shares);

}  // namespace orvane::ui
