// Preview tiles built on demand: the build pass in 8 ms slices over the
// cards in view (with the preview tickets held and sent in one batch), the
// tile builder with the callbacks the wall gives each tile, and the gate
// that opens a device from its tile or its menu.

#include "ui/wall/device_wall.h"

#include "app/application/host_window.h"
#include "media/d3d11_video_device.h"
#include "transport/api/real_api_client.h"
#include "transport/realtime/api_warm_pool.h"
#include "ui/components/app_message.h"
#include "ui/preview/device_preview.h"
#include "ui/wall/device_wall_rows.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QLabel>
#include <QLayout>

#include <algorithm>

namespace orvane::ui {

namespace {

// Building yields to the event loop once a pass took this long.
constexpr qint64 kBuildSliceMs = 8;

// The label a slot's host shows when its tile could not be built.
const QString kBuildFailure = QStringLiteral("devicePreviewBuildFailure");

}  // namespace

// Builds the missing tiles that are needed now, in slot order. If the time slice runs out it
// restarts the timer and leaves the rest to the next pass. When no more work is left, or the wall
// cannot be seen, it falls through to the release of the held tickets.
void DeviceWall::build_pending_tiles()
{
    QWidget* host = host_window(this);
    if (api_ && api_->realtime_active() && isVisible() && host && host->isVisible() && !host->isMinimized()) {
        const qint64 started = monotonic_ms();
        QPointer<DeviceWall> self(this);
        for (std::size_t i = 0; i < tile_builders_.size() && i < tile_slots_.size(); ++i) {
            // Skips slots that have a tile and slots whose builder was already used, including
            // failed builds, which wait for retry_failed_tiles().
            if ((i < tiles_.size() && tiles_[i]) || !tile_builders_[i])
                continue;
            // Tiles out of view are left unbuilt unless their device is to keep streaming.
            if (!is_host_visible(tile_slots_[i].host) && !is_kept_streaming(tile_slots_[i].device_id))
                continue;
            build_tile(i);
            // Building runs callbacks and service calls that may end with the wall destroyed; no
            // member may be touched then.
            if (!self)
                return;
            // Tested after a build, so a pass that finds work makes progress even if one tile
            // takes longer than the slice. With tiles of 5 ms, the first ends at 5 and the second
            // at 10, and the pass yields after two.
            if (monotonic_ms() - started >= kBuildSliceMs) {
                // The rest waits for the next turn; the tickets stay held.
                build_timer_.start();
                return;
            }
        }
    }
    // Also reached when the window is hidden or minimized, so tickets are not kept back with no
    // build pass to release them.
    if (api_)
        api_->set_stream_batch_hold(false);
}

// A builder runs once. It is taken out of its slot before the call, so a nested call finds the
// slot empty and the function stays alive even if the lists change while it runs. The explicit
// null is needed because a moved-from std::function has no guaranteed state.
void DeviceWall::build_tile(std::size_t index)
{
    if (index >= tile_builders_.size() || !tile_builders_[index])
        return;
    std::function<void()> builder = std::move(tile_builders_[index]);
    tile_builders_[index] = nullptr;
    builder();
}

// The builder remembers the slot's shared cell instead of an index, which would point to another
// device once the list changes.
std::function<void()> DeviceWall::make_tile_builder(std::shared_ptr<QPointer<DevicePreview>> cell)
{
    QPointer<DeviceWall> self(this);
    return [self, cell] {
        if (self)
            self->build_preview_tile(cell);
    };
}

// Gives failed slots a new builder and then starts the preview update once, if at least one was
// rearmed. Slots with a waiting builder, without a host or with a living tile are passed over.
void DeviceWall::retry_failed_tiles()
{
    bool rearmed = false;
    for (std::size_t i = 0; i < tile_slots_.size() && i < tile_builders_.size(); ++i) {
        TileSlot& slot = tile_slots_[i];
        if (tile_builders_[i] || !slot.host || (slot.tile && *slot.tile))
            continue;
        // Only a failed build left its label; a replaced device's slot,
        // whose builder was taken on purpose, has none.
        QLabel* failure = slot.host->findChild<QLabel*>(kBuildFailure, Qt::FindDirectChildrenOnly);
        if (!failure)
            continue;
        // The label is the failure mark, so it must go before the next attempt; otherwise a later
        // failure-label lookup would find the old one.
        delete failure;
        tile_builders_[i] = make_tile_builder(slot.tile);
        rearmed = true;
    }
    if (rearmed)
        update_visible_previews();
}

// Creates the tile of the slot that owns this cell, connects it to the wall, places it and starts
// its picture. It returns without a tile if the slot or its host is gone or the GPU session device
// cannot be had.
void DeviceWall::build_preview_tile(std::shared_ptr<QPointer<DevicePreview>> cell)
{
    QElapsedTimer clock;
    clock.start();
    // Finds the slot by the identity of its cell, so a builder left over from a replaced list
    // finds nothing and does nothing.
    const auto found = std::find_if(tile_slots_.begin(), tile_slots_.end(),
                                    [&](const TileSlot& slot) { return slot.tile == cell; });
    if (found == tile_slots_.end())
        return;
    const std::size_t index = std::size_t(found - tile_slots_.begin());
    // Device, id and host are copied because the slot list may change during the calls below,
    // which would leave the iterator dangling.
    const core::DeviceSummary device = found->device;
    const std::string id = found->device_id;
    QPointer<QWidget> host = found->host;
    if (!host)
        return;
    const GlobalRouteSelection route = preview_route_for(device);

    std::shared_ptr<media::D3d11VideoDevice> session_device;
    if (gpu_devices_) {
        // On failure the reason is shown in the host under a fixed object name.
        // retry_failed_tiles() and open_device() recognise a failed build by that label, and the
        // used builder is not put back here.
        media::DeviceCheck check = media::acquire_session_device(*gpu_devices_);
        if (check.state != media::DeviceCheck::ready || !check.device) {
            auto* label = new QLabel(check.detail, host);
            label->setObjectName(kBuildFailure);
            label->setTextFormat(Qt::PlainText);
            label->setWordWrap(true);
            if (host->layout())
                host->layout()->addWidget(label);
            qWarning().noquote() << "[wall] GPU session creation failed:" << check.detail;
            return;
        }
        session_device = std::move(check.device);
    }
    // Stays null without an API client, or when its pool is of another type; the tile is then
    // created without a warm pool.
    transport::RtcWarmPool* pool = nullptr;
    if (api_)
        if (auto* warm = dynamic_cast<transport::ApiWarmPool*>(api_->warm_pool()))
            pool = warm->pool();

    QPointer<DeviceWall> self(this);
    const std::function<void()> open = found->open;
    auto* tile = new DevicePreview(
        [open] {
            if (open)
                open();
        },
        host, pool, session_device);
    *cell = tile;
    tile->setProperty("deviceId", QString::fromStdString(id));
    tile->installEventFilter(this);
    // The tile holds the callbacks that refer to it, so they use a guarded pointer that turns null
    // when the tile is deleted.
    QPointer<DevicePreview> weak_tile(tile);

    // A tile's state change reaches the pass on a later turn, never inside
    // the tile's own call.
    tile->set_state_callback([self] {
        if (self)
            QMetaObject::invokeMethod(
                self, [self] {
                    if (self)
                        self->update_visible_previews();
                },
                Qt::QueuedConnection);
    });
    tile->set_device(device);
    // The callbacks carry the rent id and look the device up when they run, so they use the record
    // listed at that time. If the wall is gone, the plan request is still answered, with no plan
    // and an error, so the tile does not wait for a reply.
    tile->set_plan_callbacks(
        [self, id, weak_tile](DevicePreview::PlanCompletion done) {
            if (self)
                self->request_passthrough_plan(id, weak_tile, std::move(done));
            else if (done)
                done(std::nullopt, "当前设备不能建立预览控制");
        },
        [self, id] {
            if (self)
                self->keep_tile_share_alive(id);
        });
    tile->set_passthrough(passthrough_mode_, false);
    // The tile takes a converted density value: a stored density of 3 becomes 20. The layout call
    // further down must use the same conversion.
    tile->set_density(density_ * 5 + 5);
    tile->set_orientation(orientation_);
    tile->set_deselect_callback([self, id] {
        if (self)
            self->deselect_device(id);
    });
    tile->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(tile, &QWidget::customContextMenuRequested, this, [self, id, weak_tile](const QPoint& pos) {
        if (self && weak_tile)
            self->open_tile_menu(weak_tile, id, pos);
    });
    tile->set_route_label(QString::fromStdString(route.name));

    // Order matters: the tile is put in its slot first, then laid out for the host's size, and
    // shown last, so it does not appear with a wrong geometry.
    place_tile(index, tile);
    apply_tile_layout(tile, density_ * 5 + 5, orientation_, host->size());
    tile->show();

    // If the service client reports an operation on this device, the tile enters that state with
    // its start time; otherwise the preview route is started. A status text can exist only with a
    // client, so the call inside the branch needs no test of its own.
    const QString operation = api_ ? api_->device_operation_status(id) : QString();
    if (!operation.isEmpty())
        tile->enter_operation_state(operation, api_->device_operation_started_at(id));
    else
        switch_preview_route(device, {});
    if (!self)
        return;
    qInfo().noquote() << "[wall] preview built on demand slot=" << index
                      << "device=" << QString::fromStdString(device.phone_identify) << "ms=" << clock.elapsed();
}

// The device is looked up again by rent id, since it may have left the list after the tile was
// built. Without device, tile or an active realtime client, the completion is called at once with
// no plan; otherwise it is moved to the client, which receives the tile's winning endpoint too.
void DeviceWall::request_passthrough_plan(const std::string& rent_id, QPointer<DevicePreview> tile,
                                          std::function<void(std::optional<core::RealtimePlan>, std::string)> done)
{
    const auto found = std::find_if(devices_.begin(), devices_.end(),
                                    [&](const core::DeviceSummary& d) { return d.rent_id == rent_id; });
    if (found == devices_.end() || !api_ || !api_->realtime_active() || !tile) {
        if (done)
            done(std::nullopt, "当前设备不能建立预览控制");
        return;
    }
    api_->request_control_plan(session_, *found, tile->winner_endpoint_authority(), std::move(done));
}

void DeviceWall::keep_tile_share_alive(const std::string& rent_id)
{
    const auto found = std::find_if(devices_.begin(), devices_.end(),
                                    [&](const core::DeviceSummary& d) { return d.rent_id == rent_id; });
    // Passes a copy, so a change of the device list during the call cannot invalidate the record.
    // A device no longer listed is ignored.
    if (found != devices_.end())
        keep_share_alive(core::DeviceSummary(*found));
}

// The record is copied for the menu, which must not hold a reference into a list that may be
// replaced while it is open.
void DeviceWall::open_tile_menu(DevicePreview* tile, const std::string& rent_id, const QPoint& pos)
{
    const auto found = std::find_if(devices_.begin(), devices_.end(),
                                    [&](const core::DeviceSummary& d) { return d.rent_id == rent_id; });
    if (found != devices_.end())
        open_device_menu(tile, core::DeviceSummary(*found), pos);
}

// The gate in front of opening a device. It obtains the tile if none was given, replaces the
// passed record by the listed one, then checks the share rules. A blocked device leads to a
// message or a request for temporary control, and open_device_ is not called.
void DeviceWall::open_device(core::DeviceSummary device, QPointer<DevicePreview> tile)
{
    if (!tile) {
        const auto slot = std::find_if(tile_slots_.begin(), tile_slots_.end(),
                                       [&](const TileSlot& s) { return s.device_id == device.rent_id; });
        if (slot == tile_slots_.end())
            return;
        // Cell and host are copied before the build, which may change the slot list and invalidate
        // the iterator.
        const std::shared_ptr<QPointer<DevicePreview>> cell = slot->tile;
        const QPointer<QWidget> host = slot->host;
        QPointer<DeviceWall> self(this);
        // Builds the tile at once even if it is out of view. If the builder was already used this
        // does nothing, and the cell yields the existing tile or null.
        build_tile(std::size_t(slot - tile_slots_.begin()));
        if (!self)
            return;
        tile = cell ? *cell : nullptr;
        // A tile whose build failed for want of a GPU session device does
        // not keep the device shut: the main window then acquires a session
        // device of its own, or tells why it cannot. A slot without a tile
        // for any other reason (a replaced device) opens nothing.
        if (!tile && !(host && host->findChild<QLabel*>(kBuildFailure, Qt::FindDirectChildrenOnly)))
            return;
    }
    // The listed record carries the latest share state.
    const auto listed = std::find_if(devices_.begin(), devices_.end(),
                                     [&](const core::DeviceSummary& d) { return d.rent_id == device.rent_id; });
    // A device that has left the list is not opened, even if its old tile is still at hand.
    if (listed == devices_.end())
        return;
    device = *listed;
    // An own device with an active grant opens for the owner just when control status is 2 and
    // operating is allowed. Status 0 or 4 starts a new request; others show their state, so status
    // 1 shows the time left to wait instead of asking twice.
    if (!device.is_shared && device.shared_out && device.share_active &&
        !(device.control_status == 2 && device.owner_may_operate)) {
        if (device.control_status != 0 && device.control_status != 4)
            show_app_message(this, AppMessageInformation, QStringLiteral("临时控制"),
                             temporary_control_text(device, now_utc()), QStringLiteral("确定"));
        else
            open_temporary_control(device, false);
        return;
    }
    // A device shared with the account needs both an active share and the permission to operate.
    if (device.is_shared && !(device.share_active && device.grantee_may_operate)) {
        show_app_message(this, AppMessageDanger, QStringLiteral("授权已结束"),
                         QStringLiteral("当前授权已不能操作设备，请刷新列表。"), QStringLiteral("确定"));
        return;
    }
    // The plan passed is empty and the tile may be null here, after a failed GPU build, so the
    // receiver has to cope with both.
    if (open_device_)
        open_device_(device, core::RealtimePlan{}, tile, [] {});
}

}  // namespace orvane::ui
