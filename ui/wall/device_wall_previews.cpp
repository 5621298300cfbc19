// Which previews stream: the page's media state with its ten-minute grace
// after the page is hidden, the pass over the tiles (media on in view, paused
// out of view with the connection kept, reconnection of visible tiles), and
// the route switches with their generations and plan replies.

#include "ui/wall/device_wall.h"

#include "app/application/host_window.h"
#include "core/controllable.h"
#include "transport/api/real_api_client.h"
#include "ui/preview/device_preview.h"
#include "ui/wall/device_wall_rows.h"

#include <QDebug>
#include <QScrollArea>

#include <algorithm>

namespace orvane::ui {

namespace {

// How long a hidden page keeps its previews streaming.
constexpr qint64 kMediaGraceMs = 600000;
// The least time between two automatic reconnections of one device.
constexpr qint64 kReconnectSpacingMs = 3000;

const char* flag(bool value)
{
    return value ? "true" : "false";
}

}  // namespace

void DeviceWall::set_monotonic_clock(std::function<qint64()> now)
{
    monotonic_ = std::move(now);
}

// Callers use only differences between readings. A clock set later must continue from the same
// base, or the stored hidden and reconnect times no longer compare with it.
qint64 DeviceWall::monotonic_ms() const
{
    return monotonic_ ? monotonic_() : monotonic_base_.elapsed();
}

// Recomputes both flags and returns true only if one of them changed. The grace has no timer in
// here: its end is noticed at the next call.
bool DeviceWall::refresh_media_state()
{
    QWidget* host = host_window(this);
    // Qt counts a minimized window as visible, so that state needs its own test.
    const bool visible = isVisible() && host && host->isVisible() && !host->isMinimized();
    bool active = true;
    if (visible) {
        hidden_since_ms_.reset();
    } else {
        // Only the first call on a hidden page stamps the time; stamping at each call would keep
        // the grace from ever running out.
        if (!hidden_since_ms_)
            hidden_since_ms_ = monotonic_ms();
        // Hidden at 1000 ms, the page stays active up to 600999 ms and turns inactive at 601000
        // ms.
        active = monotonic_ms() - *hidden_since_ms_ < kMediaGraceMs;
    }
    if (visible == page_visible_ && active == media_active_)
        return false;
    page_visible_ = visible;
    media_active_ = active;
    // Logged as -1 while the page is visible and as 0 once the grace has run out.
    const qint64 remaining =
        hidden_since_ms_ ? std::max<qint64>(0, kMediaGraceMs - (monotonic_ms() - *hidden_since_ms_)) : -1;
    qInfo().noquote() << "[wall-media] page_visible=" << flag(visible) << "media_active=" << flag(active)
                      << "pause_remaining_ms=" << remaining;
    return true;
}

void DeviceWall::refresh_visible_previews_if_active()
{
    // The order of the tests matters: without realtime the media state is not refreshed, so no
    // hidden time is stamped and no change is used up unseen.
    if (api_ && api_->realtime_active() && refresh_media_state())
        update_visible_previews();
}

void DeviceWall::set_media_active(bool active)
{
    if (active) {
        update_visible_previews();
        return;
    }
    // If the page is still hidden at the next refresh, a full grace starts again from there.
    hidden_since_ms_.reset();
    // Indexing inserts a zero for a device that has no generation yet, so the loop below reaches
    // every listed device: one at 4 goes to 5, a new one to 1. Plan replies asked for earlier then
    // fail the comparison in apply_preview_plan.
    for (const core::DeviceSummary& device : devices_)
        route_generations_[device_phone_key(device)];
    for (auto& entry : route_generations_)
        ++entry.second;
    // The loop runs over a copy, so a change to the wall's own list during a disconnect cannot
    // break it; a deleted tile reads as null.
    const std::vector<QPointer<DevicePreview>> tiles = tiles_;
    for (const QPointer<DevicePreview>& tile : tiles)
        if (tile)
            tile->disconnect_stream(false);
}

bool DeviceWall::is_host_visible(const QWidget* host) const
{
    if (!scroll_area_ || !host)
        return false;
    const QWidget* parent = host->parentWidget();
    if (!parent || parent->isHidden())
        return false;
    // The card being dragged counts as seen.
    if (dragged_cell_ && parent == dragged_cell_)
        return true;
    QWidget* viewport = scroll_area_->viewport();
    // mapTo below requires the viewport to be an ancestor of the host.
    if (!viewport || !viewport->isAncestorOf(host))
        return false;
    const QRect rect(host->mapTo(viewport, QPoint(0, 0)), host->size());
    // One row of pixels is enough: a host 300 high with its top at -299 is seen, at -300 it is
    // not.
    return rect.intersects(viewport->rect());
}

// A pinned device streams even out of view or past the grace, but only while it is listed and
// online.
bool DeviceWall::is_kept_streaming(const std::string& rent_id) const
{
    if (!pinned_ids_.count(rent_id))
        return false;
    const auto found = std::find_if(devices_.begin(), devices_.end(),
                                    [&](const core::DeviceSummary& d) { return d.rent_id == rent_id; });
    return found != devices_.end() && found->online;
}

// Followers are the ticked, online devices other than the leader. switch_preview_route gives them
// a new route even when they are scrolled out of view.
bool DeviceWall::is_group_follower(const TileSlot& slot) const
{
    if (group_leader_id_.empty() || slot.device_id == group_leader_id_)
        return false;
    if (std::find(ticked_ids_.begin(), ticked_ids_.end(), slot.device_id) == ticked_ids_.end())
        return false;
    const auto found = std::find_if(devices_.begin(), devices_.end(),
                                    [&](const core::DeviceSummary& d) { return d.rent_id == slot.device_id; });
    return found != devices_.end() && found->online;
}

void DeviceWall::set_kept_streaming(std::set<std::string> rent_ids)
{
    pinned_ids_ = std::move(rent_ids);
    update_visible_previews();
}

DevicePreview* DeviceWall::tile_for(const std::string& rent_id) const
{
    for (std::size_t i = 0; i < tile_slots_.size() && i < tiles_.size(); ++i)
        if (tile_slots_[i].device_id == rent_id && tiles_[i])
            return tiles_[i];
    return nullptr;
}

// Brings each tile in line with the current view: media on, reconnected or paused. The wall and
// the tile are tested again after calls into a tile, since either may be gone by then.
void DeviceWall::update_visible_previews()
{
    if (!api_ || !api_->realtime_active())
        return;
    if (!scroll_area_ || preview_hosts_.empty()) {
        qWarning().noquote() << "[wall] update_visible_previews skipped scroll=" << flag(!scroll_area_.isNull())
                             << "hosts=" << preview_hosts_.size();
        return;
    }
    refresh_media_state();
    QPointer<DeviceWall> self(this);
    bool hold = false;
    int stopped = 0;
    for (std::size_t i = 0; i < preview_hosts_.size() && i < tiles_.size() && i < tile_slots_.size(); ++i) {
        QWidget* host = preview_hosts_[i];
        if (!host)
            continue;
        const TileSlot& slot = tile_slots_[i];
        const bool in_view = is_host_visible(host);
        QPointer<DevicePreview> tile = tiles_[i];
        if (tile)
            tile->set_passthrough(passthrough_mode_, passthrough_mode_ && page_visible_ && in_view &&
                                                         core::is_controllable(slot.device));
        if (!self)
            return;
        // Two minutes after the page is hidden, tiles within the viewport still count as active;
        // after ten minutes only the kept ones do.
        const bool active = (media_active_ && in_view) || is_kept_streaming(slot.device_id);
        if (active && tile) {
            tile->set_media_visible(true);
            if (!self)
                return;
            if (page_visible_ && tile && !tile->has_stream()) {
                const auto found = std::find_if(devices_.begin(), devices_.end(), [&](const core::DeviceSummary& d) {
                    return d.rent_id == slot.device_id;
                });
                // A device whose plan failed is left out, so repeated passes do not keep asking
                // for it. The copy passed on stays valid if the device list changes meanwhile.
                if (found != devices_.end() && found->online && !preview_plan_failed(device_phone_key(*found)))
                    reconnect_preview(core::DeviceSummary(*found));
                if (!self)
                    return;
            }
        } else if (active) {
            // An active slot with no tile yet but a builder waiting holds the stream batch and
            // keeps the build timer going.
            if (page_visible_ && i < tile_builders_.size() && tile_builders_[i])
                hold = true;
        } else if (tile && tile->has_stream() && tile->media_active()) {
            tile->set_media_visible(false);
            if (!self)
                return;
            // Counted only if the tile's media really went off, not merely because it was asked
            // to.
            if (tile && !tile->media_active())
                ++stopped;
        }
    }
    // Set on every completed pass, so the first one that finds no tile waiting lifts the hold.
    api_->set_stream_batch_hold(hold);
    if (hold && !build_timer_.isActive())
        build_timer_.start();
    if (stopped > 0)
        qInfo().noquote() << "[wall] visible previews updated stopped=" << stopped;
}

void DeviceWall::reconnect_preview(const core::DeviceSummary& device)
{
    const std::string key = device_phone_key(device);
    const qint64 now = monotonic_ms();
    const auto last = last_reconnect_ms_.find(key);
    // Last reconnected at 10000 ms and asked again at 11200 ms, a device has to wait another 1800
    // ms.
    if (last != last_reconnect_ms_.end() && now - last->second < kReconnectSpacingMs) {
        // A later pass reconnects it; make sure one runs.
        const int wait = int(kReconnectSpacingMs - (now - last->second));
        // All devices share this timer, so it is only ever moved forward to an earlier time, never
        // put off by a longer wait.
        if (!reconnect_timer_.isActive() || reconnect_timer_.remainingTime() > wait)
            reconnect_timer_.start(wait);
        return;
    }
    // Stamped before the switch, so an attempt that ends up requesting nothing also counts for the
    // spacing.
    last_reconnect_ms_[key] = now;
    qInfo().noquote() << "[wall] visible preview disconnected -> reconnect rent=" << QString::fromStdString(device.rent_id);
    switch_preview_route(device, {});
}

// Works in two passes: the first prepares the tiles and cancels old requests, the second asks for
// one plan per tile. An empty route is replaced by the one preview_route_for picks.
void DeviceWall::switch_preview_route(const core::DeviceSummary& device, GlobalRouteSelection route)
{
    if (!device.online || !api_ || !api_->realtime_active() ||
        !api_->device_operation_status(device.rent_id).isEmpty())
        return;
    const std::string key = device_phone_key(device);
    // Makes replies to earlier switches stale, even if no tile turns out to need a plan below.
    const std::uint64_t generation = ++route_generations_[key];
    if (route.name.empty() && route.address.empty())
        route = preview_route_for(device);
    const QString route_name = QString::fromStdString(route.name);

    QPointer<DeviceWall> self(this);
    auto wanted = [&](std::size_t i) {
        const TileSlot& slot = tile_slots_[i];
        return slot.device_id == device.rent_id && slot.tile && *slot.tile &&
               (is_host_visible(slot.host) || is_group_follower(slot) || is_kept_streaming(slot.device_id));
    };
    bool switched = false;
    for (std::size_t i = 0; i < tile_slots_.size(); ++i) {
        if (!wanted(i))
            continue;
        QPointer<DevicePreview> tile = *tile_slots_[i].tile;
        tile->prepare_candidate_plans(route_name);
        if (!self)
            return;
        // All cancelling is done before the second pass; in a single loop, a later tile of the
        // same device would cancel the request just made for an earlier one.
        api_->cancel_stream_requests(device.rent_id);
        switched = true;
    }
    if (!switched)
        return;
    qInfo().noquote() << "[wall] switch_preview_route device=" << QString::fromStdString(device.rent_id)
                      << "route=" << route_name << "generation=" << generation;
    // A new switch starts with no failure and no replies awaited.
    route_states_[key] = PreviewPlanState{};
    for (std::size_t i = 0; i < tile_slots_.size(); ++i) {
        if (!wanted(i))
            continue;
        const TileSlot& slot = tile_slots_[i];
        QPointer<DevicePreview> tile = *slot.tile;
        // Counted before the request, so a reply that comes inside the call finds itself already
        // counted.
        ++route_states_[key].counter;
        api_->request_stream_plan(session_, slot.device, 0, route.address,
                                  [self, key, generation, route_name, tile](std::optional<core::RealtimePlan> plan,
                                                                            std::string error) {
                                      if (self)
                                          self->apply_preview_plan(key, generation, route_name, tile,
                                                                   std::move(plan), error);
                                  });
        if (!self)
            return;
    }
}

void DeviceWall::apply_preview_plan(const std::string& phone_key, std::uint64_t generation, const QString& route,
                                    QPointer<DevicePreview> tile, std::optional<core::RealtimePlan> plan,
                                    const std::string& error)
{
    // A stale reply leaves the counter alone, because the counter now belongs to a newer switch.
    if (route_generation(phone_key) != generation || !tile)
        return;
    tile->set_route_label(route);
    if (plan) {
        // A tile that already has a winner node keeps it, and this plan is dropped.
        if (tile->winner_node_id().empty())
            tile->apply_plan(*plan, route);
    } else {
        route_states_[phone_key].failed = true;
    }
    if (!tile)
        return;
    PreviewPlanState& state = route_states_[phone_key];
    if (state.counter > 0)
        --state.counter;
    // With two tiles asked, the first reply brings the counter to 1 and stops here; the second
    // brings it to 0 and goes on.
    if (state.counter > 0)
        return;
    tile->show_routes_unavailable();
    if (tile && !tile->has_stream() && !error.empty())
        qWarning().noquote() << "[wall] preview route unavailable message=" << QString::fromStdString(error);
}

void DeviceWall::apply_global_route(const core::DeviceSummary&, const GlobalRouteSelection& route)
{
    // Set before the loop, which passes an empty route and so has each device's route looked up
    // again.
    set_global_route(route);
    restart_group_session();
    const std::vector<core::DeviceSummary> devices = devices_;
    QPointer<DeviceWall> self(this);
    for (const core::DeviceSummary& device : devices) {
        // switch_preview_route returns before its own increment for an offline device, so this one
        // is what makes that device's pending replies stale.
        ++route_generations_[device_phone_key(device)];
        switch_preview_route(device, {});
        if (!self)
            return;
    }
}

}  // namespace orvane::ui
