// The owner's temporary control of a device granted out, from the device
// menu and the open-device gate: asking for it, ending it and withdrawing a
// request that waits. The share is read afresh before anything is asked;
// every outcome ends with a refresh of the share markers.

#include "ui/wall/device_wall.h"

#include "transport/api/real_api_client.h"
#include "ui/components/app_message.h"
#include "ui/shares/temporary_control.h"

#include <algorithm>

namespace orvane::ui {

// Starts the request or the ending of temporary control by reading the shares again, because the
// listed record may be out of date. The share id is copied, as the device reference need not
// outlive this call. The reply goes to apply_temporary_control_reply() if the wall still exists.
void DeviceWall::open_temporary_control(const core::DeviceSummary& device, bool end)
{
    if (!api_)
        return;
    QPointer<DeviceWall> self(this);
    const std::string share_id = device.share_id;
    api_->fetch_shares(session_, [self, share_id, end](std::vector<core::DeviceShareSummary> shares, std::string error) {
        if (self)
            self->apply_temporary_control_reply(share_id, end, shares, error);
    });
}

// Takes one of three ways: an error is shown and ends the action, a live share goes on to the
// request or ending, and a missing or expired share is reported and the markers are read again.
void DeviceWall::apply_temporary_control_reply(const std::string& share_id, bool end,
                                               const std::vector<core::DeviceShareSummary>& shares,
                                               const std::string& error)
{
    if (!error.empty()) {
        show_app_message(this, AppMessageDanger, QStringLiteral("临时控制"), QString::fromStdString(error),
                         QStringLiteral("确定"));
        return;
    }
    QPointer<DeviceWall> self(this);
    const auto share = std::find_if(shares.begin(), shares.end(), [&](const core::DeviceShareSummary& s) {
        // An empty share id matches nothing, so a device without a share cannot pick up a record
        // whose id is empty too.
        return !share_id.empty() && s.id == share_id;
    });
    if (share != shares.end() && share->active && share->remaining_seconds > 0) {
        // Handed on as the completion of either action. It can run long after this call, so it
        // holds a guarded pointer instead of relying on the wall.
        auto refresh = [self] {
            if (self)
                self->refresh_share_markers();
        };
        if (end)
            end_temporary_control(this, api_, session_, *share, true, std::move(refresh));
        else
            request_temporary_control(this, api_, session_, *share, std::move(refresh));
        return;
    }
    show_app_message(this, AppMessageDanger, QStringLiteral("授权已结束"), QStringLiteral("该授权已结束，请刷新设备列表。"),
                     QStringLiteral("确定"));
    // Tested after the message has been shown, since the wall may be gone by the time that call
    // returns.
    if (self)
        refresh_share_markers();
}

// Cancels the waiting request by the device's share id; the answer is handled in
// finish_share_request_cancel().
void DeviceWall::withdraw_share_request(const core::DeviceSummary& device)
{
    if (!api_)
        return;
    QPointer<DeviceWall> self(this);
    api_->cancel_share_request(session_, device.share_id, [self](bool ok, std::string message) {
        if (self)
            self->finish_share_request_cancel(ok, message);
    });
}

// Success shows no message, as the refreshed markers tell it. The refresh follows a failure too,
// because the request may have changed state on the service meanwhile.
void DeviceWall::finish_share_request_cancel(bool ok, const std::string& message)
{
    QPointer<DeviceWall> self(this);
    if (!ok)
        show_app_message(this, AppMessageDanger, QStringLiteral("撤回申请失败"), QString::fromStdString(message),
                         QStringLiteral("确定"));
    if (self)
        refresh_share_markers();
}

}  // namespace orvane::ui
