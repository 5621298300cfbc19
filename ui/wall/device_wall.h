#pragma once

#include "core/device_share.h"
#include "core/device_summary.h"
#include "core/realtime_plan.h"
#include "core/synchronized_control.h"
#include "core/user_session.h"
#include "ui/clouddisk/route_labels.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

class QFrame;
class QGridLayout;
class QMouseEvent;
class QLabel;
class QScrollArea;

namespace orvane::media {
class D3d11VideoDevice;
}
namespace orvane::transport {
class RealApiClient;
}
namespace orvane::application {
class GroupControlCoordinator;
}
namespace orvane::ui::components {
class BatchPasteDialog;
class IconButton;
class Menu;
}

namespace orvane::ui {

class DevicePreview;
class HomeGroupSelector;
class HomeLineLabel;
class HomePassthroughButton;
class HomeRefreshButton;
class HomeSearchInput;
class HomeSelectionCheckBox;
class HomeSidebarToggle;
class PhoneFrame;

// The home page: the signed-in user's devices in a sidebar list and a grid
// of live preview tiles, with the toolbar, the announcement bar and the
// wall's two toasts. The shell builds it once as its page 0 and keeps it.
// Everything runs on the user-interface thread; every reply and timer that
// reaches the wall later holds it weakly.
class DeviceWall : public QWidget {
public:
    using OpenDeviceCallback = std::function<void(core::DeviceSummary, core::RealtimePlan, QPointer<DevicePreview>,
                                                  std::function<void()>)>;
    using DevicesHandler = std::function<void(std::vector<core::DeviceSummary>)>;
    using SharesListener = std::function<void(std::vector<core::DeviceShareSummary>, bool owner_list)>;
    using ShareActivityHandler = std::function<void(const core::DeviceSummary&)>;
    using DeviceCommand = std::function<void(core::DeviceSummary, QWidget*, std::function<void()>)>;

    // One device of the grid: its id, a copy of the device kept current by
    // metadata updates, the card's preview host, the tile once built (shared
    // with the slot's builder and the tile's activation) and the action that
    // opens the device.
    struct TileSlot {
        std::string device_id;
        std::function<void()> open;
        core::DeviceSummary device;
        QPointer<QWidget> host;
        std::shared_ptr<QPointer<DevicePreview>> tile;
    };

    // What the wall knows of a device's preview plan requests: a failed
    // request stops automatic reconnection until something clears it.
    struct PreviewPlanState {
        std::uint32_t counter = 0;
        bool failed = false;
    };

    DeviceWall(transport::RealApiClient* api, core::UserSession session, OpenDeviceCallback open_device,
               QWidget* parent, std::shared_ptr<media::D3d11VideoDevice> gpu_devices);
    ~DeviceWall() override;

    // The shell's four callables, installed right after construction. An
    // empty one is never called.
    void set_open_purchase_handler(std::function<void()> handler);
    void set_batch_renewal_handler(DevicesHandler handler);
    void set_shares_listener(SharesListener listener);
    void set_share_activity_handler(ShareActivityHandler handler);
    // Told of the ticked ids after every change of them.
    void set_selection_listener(std::function<void(std::vector<std::string>)> listener);
    // The wall's clock (UTC); tests put their own in.
    void set_clock(std::function<QDateTime()> now);

    // Where the wall reaches those callables (only when they are set).
    void request_purchase();
    void request_batch_renewal(std::vector<core::DeviceSummary> devices);
    void publish_share_lists(std::vector<core::DeviceShareSummary> received,
                             std::vector<core::DeviceShareSummary> sent);
    void keep_share_alive(const core::DeviceSummary& device);

    // Toolbar and sidebar actions.
    void toggle_orientation();
    void cycle_density();
    void set_passthrough_mode(bool checked);
    void toggle_sidebar(bool checked);
    // Cards per grid row for the orientation and density level.
    int grid_columns() const;
    static int grid_columns_for(int orientation, int density);

    // The wall toast "moveGroupToast": centred at two thirds of the wall's
    // height, hidden 2200 ms after it was last shown.
    void show_toast(const QString& text);
    void place_group_toast();
    void place_sidebar_toggle();

    // Asks the service for the announcement; the reply goes to
    // apply_announcement while the wall exists.
    void fetch_announcement();
    // The announcement reply and the label's elision.
    void apply_announcement(const std::string& content, const std::string& error);
    void elide_announcement();

    void log_build_phase(const char* phase);

    // The device list: a reload of the inventory (the refresh button, the
    // status poll, the shell), a group's load and the application of a list.
    void reload_devices();
    void load_group_devices(const std::string& group_id, const std::vector<core::DeviceSummary>* preloaded,
                            const std::string& error);
    void apply_reloaded_devices(const std::vector<core::DeviceSummary>& devices, const std::string& error);
    // Refreshes slot, row, search texts and tile of device i.
    void update_device_row(std::size_t index, const core::DeviceSummary& device);
    void apply_group_list(std::vector<core::GroupSummary> groups, const std::string& error);
    bool matches_search(const core::DeviceSummary& device) const;
    // One grid cell for the viewport, orientation and density.
    QSize preview_tile_size() const;
    // The order change the grid shows while a card is dragged: the source
    // index is shown at the target index, the placeholder in its cell.
    void set_order_drag(int source, int target, QWidget* dragged, QWidget* placeholder, PhoneFrame* shadow);
    void set_device_ticked(const std::string& id, bool checked);
    // Puts a built tile into slot i: its tile cell, the tiles list and the
    // card's preview host; the wall watches its events.
    void place_tile(std::size_t index, DevicePreview* tile);
    std::vector<std::string> checked_device_ids() const { return ticked_ids_; }

    // Ticking: every change of the ticked ids ends in apply_selection, which
    // pushes them to cells, outlines, rows, the counters, the tick-all box,
    // the selection listener and group control.
    void apply_selection();
    void update_summary();
    void sync_select_all();
    void tick_all_matching(bool checked);
    void clear_ticked();
    // A tile's deselect callback: unticks the device.
    void deselect_device(const std::string& id);

    // Share markers: the active shares of the account, every 5000 ms and
    // after each list load, overlaid on the listed devices.
    void load_share_markers(bool force, bool notify);
    void refresh_share_markers();
    void apply_share_list(const std::vector<core::DeviceShareSummary>& shares, bool owner_list);

    // The status poll (every 5000 ms) and the refresh button.
    void poll_statuses();
    void refresh_devices();

    // The route a device's preview takes under the wall-wide choice.
    GlobalRouteSelection preview_route_for(const core::DeviceSummary& device) const;
    // Stores the wall-wide route choice (nothing else).
    void set_global_route(const GlobalRouteSelection& route);
    // A control window's route for all devices: stored, group control
    // restarted on it and every device's preview switched to it.
    void apply_global_route(const core::DeviceSummary& caller, const GlobalRouteSelection& route);

    // Preview streaming. The page's media state: visible (the wall, its
    // native window shown and not minimised) and active (visible, or hidden
    // for less than ten minutes); true when either changed.
    bool refresh_media_state();
    // The main window's 100 ms poll: a changed media state runs the pass.
    void refresh_visible_previews_if_active();
    // The account's realtime work switched off (every tile disconnects and
    // every pending plan reply goes stale) or on (the pass reconnects).
    void set_media_active(bool active);
    // Starts the device's preview over a route (both parts empty: its
    // current one) on the tiles that are in view, kept or following the
    // group-control leader; replies of earlier switches are dropped.
    void switch_preview_route(const core::DeviceSummary& device, GlobalRouteSelection route);
    bool is_host_visible(const QWidget* host) const;
    bool is_kept_streaming(const std::string& rent_id) const;
    bool is_group_follower(const TileSlot& slot) const;
    // The devices whose previews stream wherever their cards are (the
    // targets of a batch paste); empty ends it.
    void set_kept_streaming(std::set<std::string> rent_ids);
    const std::set<std::string>& kept_streaming() const { return pinned_ids_; }

    // Batch paste (device_wall_batch_paste.cpp): one dialog at a time, for
    // the ticked ids in tick order; its targets stream wherever their cards
    // are until it closes.
    void open_batch_paste(std::vector<std::string> ticked_ids);
    components::BatchPasteDialog* batch_paste_dialog() const;
    // Sends one step's control messages through the device's tile; the
    // completion gets "" once they are sent, or the reason they were not.
    void send_control_messages(const std::string& rent_id, const std::vector<std::string>& messages,
                               std::function<void(QString)> done);
    // The plan requester of a batch job: a control plan while the wall, the
    // dialog and the tile exist, otherwise "批量粘贴已取消".
    void request_batch_control_plan(const std::string& rent_id, QPointer<components::BatchPasteDialog> dialog,
                                    QPointer<DevicePreview> tile,
                                    std::function<void(std::optional<core::RealtimePlan>, std::string)> done);
    void cancel_pinned_control_jobs();
    // Ends the batch session: jobs cancelled, dialog forgotten, kept set emptied.
    void release_batch_targets();
    // Runs slot i's tile builder once (nothing when it already ran).
    void build_tile(std::size_t index);
    // A tile's plan requester for passthrough control: a control plan on the
    // authority of the tile's current stream endpoint.
    void request_passthrough_plan(const std::string& rent_id, QPointer<DevicePreview> tile,
                                  std::function<void(std::optional<core::RealtimePlan>, std::string)> done);
    // The built tile of a listed device, or null.
    DevicePreview* tile_for(const std::string& rent_id) const;
    bool page_visible() const { return page_visible_; }
    bool media_active() const { return media_active_; }
    // Monotonic milliseconds for the media grace and the build slices; tests
    // put their own clock in.
    void set_monotonic_clock(std::function<qint64()> now);

    // Group control: the leader's window mirrors its input on the ticked
    // followers through the wall's one coordinator.
    bool start_group_control(const std::string& leader_id);
    void stop_group_control();
    void restart_group_session();
    std::vector<core::DeviceSummary> forward_synchronized_control(const core::SynchronizedControl& control);
    const application::GroupControlCoordinator* group_control() const { return group_control_.get(); }

    // The preview plan state of a device (by its phone key).
    bool preview_plan_failed(const std::string& phone_key) const;
    void set_preview_plan_failed(const std::string& phone_key);

    const std::vector<core::DeviceSummary>& devices() const { return devices_; }
    const std::vector<core::GroupSummary>& groups() const { return groups_; }
    const std::vector<QPointer<PhoneFrame>>& cells() const { return cells_; }
    const std::vector<QPointer<PhoneFrame>>& outlines() const { return outlines_; }
    const std::vector<QPointer<HomeSelectionCheckBox>>& tick_boxes() const { return tick_boxes_; }
    const std::vector<QPointer<QWidget>>& preview_hosts() const { return preview_hosts_; }
    const std::vector<TileSlot>& tile_slots() const { return tile_slots_; }
    const std::vector<QPointer<DevicePreview>>& tiles() const { return tiles_; }
    std::uint64_t route_generation(const std::string& phone_key) const;
    bool has_route_state(const std::string& phone_key) const { return route_states_.count(phone_key) > 0; }
    std::optional<bool> list_empty() const { return list_empty_; }
    bool gift_known() const { return gift_known_; }
    bool gift_eligible() const { return gift_eligible_; }
    QElapsedTimer& gift_stopwatch() { return gift_stopwatch_; }
    const std::string& group_leader_id() const { return group_leader_id_; }

    int orientation() const { return orientation_; }
    int density() const { return density_; }
    bool passthrough_mode() const { return passthrough_mode_; }
    const QString& search_text() const { return search_text_; }
    const QString& announcement_text() const { return announcement_text_; }
    const std::string& global_route_name() const { return global_route_name_; }
    QTimer& status_timer() { return *status_timer_; }
    QTimer& share_marker_timer() { return share_marker_timer_; }
    QTimer& build_timer() { return build_timer_; }
    QTimer& press_timer() { return press_timer_; }
    QTimer& band_scroll_timer() { return band_scroll_timer_; }
    QTimer& order_scroll_timer() { return order_scroll_timer_; }

    // Filled by the device-list, status, gesture, streaming and command work
    // of the wall; see device_wall_pending.cpp.
    void refresh_groups(const QString& name, std::vector<std::string> previous_ids);
    void load_new_user_state();
    void relayout_grid();
    void apply_density_to_frames();
    void apply_list_filter();
    void update_visible_previews();
    void build_pending_tiles();
    void select_group(const std::string& group_id);
    void build_preview_tile(std::shared_ptr<QPointer<DevicePreview>> cell);
    // A status text that outlives the device list loads that follow it (the
    // outcome of a failed group move): shown now, kept over the loading
    // text and shown again, with a load's error, when the next load ended.
    void keep_list_notice(const QString& text);
    void show_list_notice(const std::string& error);
    // The dropped card's place while its save is in flight, found again by
    // the ids of the two devices it swaps after the list was applied.
    void restore_dropped_order(const std::string& source_id, const std::string& target_id);
    // The one-shot builder of the tile of the slot holding `cell`.
    std::function<void()> make_tile_builder(std::shared_ptr<QPointer<DevicePreview>> cell);
    // Slots whose tile could not be built (no GPU session device) get their
    // builder back, so the next build pass tries again.
    void retry_failed_tiles();

    // Pointer gestures (device_wall_gestures.cpp, device_wall_order_drag.cpp):
    // clicks and rubber bands tick devices, a long press on a grid cell
    // drags it to a new place in the preview order, which is saved to the
    // service. cancel_pointer_gesture ends a press or band (not an order
    // drag); finish_order_drag ends an order drag, saving the new order when
    // `commit` and the cell moved.
    void cancel_pointer_gesture();
    void update_selection_band(bool auto_scroll);
    void begin_order_drag();
    void move_order_drag(const QPoint& global);
    void auto_scroll_order_drag();
    void finish_order_drag(bool commit);
    void finish_preview_order_save(const std::string& error);
    bool order_save_in_flight() const { return order_save_in_flight_; }
    int drag_source_index() const { return drag_source_index_; }
    int drag_target_index() const { return drag_target_index_; }
    QWidget* dragged_cell() const { return dragged_cell_; }
    QFrame* selection_box() const;

    // The action cards (device_wall_cards.cpp): the new-user gift card or the
    // purchase card after the last shown card, and the gift's claim. A click
    // on the gift card asks first and claims one at a time.
    void place_wall_card(PhoneFrame* card, PhoneFrame* outline, int column);
    void confirm_new_user_gift();
    void finish_gift_claim(bool ok, const std::string& message, const QString& former_name);
    bool gift_claim_in_flight() const { return gift_claim_in_flight_; }
    PhoneFrame* gift_card() const;
    PhoneFrame* purchase_card() const;

    // What the API client tells of devices (device_wall_operations.cpp): a
    // restart or factory reset that started (the device's tiles show it) or
    // ended (the tiles reconnect), and a device swapped for a new one (its
    // old card goes dead until the list is read again).
    void handle_device_operation_changed(const QString& rent_id, const QString& status);
    void handle_device_replaced(const QString& rent_id, const QString& old_phone_id);

    // The open-device gate (device_wall_tiles.cpp): opens a device (its tile
    // built first when missing) through the shell's open-device callback,
    // reading the listed record's share state first; a device granted out
    // and not under the owner's temporary control shows that state or asks
    // for the control, one no longer shared with the account is refused.
    void open_device(core::DeviceSummary device, QPointer<DevicePreview> tile);
    // The owner's temporary control of a device granted out
    // (device_wall_sharing.cpp): the share is read afresh, then asked for
    // (`end` false) or ended (`end` true) while it is in force; withdrawing
    // a waiting request. Every outcome refreshes the share markers.
    void open_temporary_control(const core::DeviceSummary& device, bool end);
    void apply_temporary_control_reply(const std::string& share_id, bool end,
                                       const std::vector<core::DeviceShareSummary>& shares, const std::string& error);
    void withdraw_share_request(const core::DeviceSummary& device);
    void finish_share_request_cancel(bool ok, const std::string& message);

    // The device menu of a list row or tile (device_wall_menu.cpp): about
    // the device alone unless it is ticked, then about every ticked device.
    void open_device_menu(QWidget* anchor, const core::DeviceSummary& device, const QPoint& pos);

    // Restart and factory reset (device_wall_restart.cpp). The handlers are
    // the single and batch commands below; an empty one is never called.
    // `done` runs only once the service accepted the command; the message
    // boxes sit over `anchor`, or the wall when there is none.
    void request_restart(const core::DeviceSummary& device, QWidget* anchor, std::function<void()> done);
    void set_restart_handler(DeviceCommand handler) { restart_handler_ = std::move(handler); }
    void restart_device(const core::DeviceSummary& device, QWidget* anchor, std::function<void()> done);
    void factory_reset_device(const core::DeviceSummary& device, QWidget* anchor, std::function<void()> done);
    void restart_devices(const std::vector<core::DeviceSummary>& devices);
    void factory_reset_devices(const std::vector<core::DeviceSummary>& devices);
    // Sends one of the fixed commands to one device: on acceptance runs
    // `done`, then shows `success_toast`; a refusal shows its message.
    void send_device_command(const core::DeviceSummary& device, const std::string& command, QString success_toast,
                             std::function<void()> done);
    // Sends `command` to the devices strictly one after another (a refusal
    // does not stop the run), then shows each device's outcome.
    void run_batch_command(std::vector<core::DeviceSummary> devices, std::string command, QString result_title);

    // The dialogs the menu opens (device_wall_commands.cpp).
    void show_device_details(const core::DeviceSummary& device);
    // Renames one device through the rename prompt, then reloads the group.
    void rename_device(const core::DeviceSummary& device);
    void open_batch_rename(std::vector<core::DeviceSummary> devices);
    // Replaces an own TZM device after a confirmation; one request per
    // device at a time.
    void request_replace_device(const core::DeviceSummary& device);
    void finish_replace_device(const std::string& rent_id, bool ok, const std::string& message);
    bool replacing(const std::string& rent_id) const { return replacing_ids_.count(rent_id) > 0; }
    // Reloads the devices of the group the selector shows.
    void reload_current_group();

    // Groups from the selector's popup (device_wall_group_actions.cpp): the
    // popup's device counts, and creating, renaming and deleting a group.
    // Completions of the name prompt's submissions take (accepted, message).
    using GroupSubmitDone = std::function<void(bool ok, std::string message)>;
    void load_group_counts(components::Menu* popup);
    void apply_group_counts(const std::vector<QPointer<QWidget>>& entries, const std::vector<std::string>& ids,
                            const std::vector<core::DeviceSummary>& devices,
                            const std::vector<core::GroupSummary>& groups, const std::string& error);
    // The group of selector entry `index` (none for "全部分组" or an id the
    // wall no longer knows), then the action on it.
    void request_group_action(int action, int index);
    void run_group_action(int action, std::optional<core::GroupSummary> group);
    void continue_group_action(int action, const core::GroupSummary& group,
                               const std::vector<core::DeviceSummary>& members, const std::string& error);
    void submit_group_create(const QString& name, GroupSubmitDone done);
    // Renames the group; its members are read again right before the update.
    void submit_group_rename(const core::GroupSummary& group, const QString& name, GroupSubmitDone done);
    void finish_group_create(bool ok, const std::string& message, const GroupSubmitDone& done);
    void finish_group_rename(bool ok, const std::string& message, const GroupSubmitDone& done);
    void finish_group_delete(bool ok, const std::string& message);
    // "groupOperationToast": the text, red unless `success`, for 2200 ms.
    void show_group_toast(const QString& text, bool success);

    // Moving the ticked devices between groups (device_wall_group_move.cpp):
    // the "移动分组" dialog opened for a device, then the move into the
    // chosen group (empty id: out of every group), one group read and one
    // group update after another.
    struct GroupMove;
    void open_group_move_dialog(const core::DeviceSummary& device);
    void move_ticked_to_group(const QString& target_id);
    void plan_group_move(const std::shared_ptr<GroupMove>& move, std::vector<core::GroupSummary> groups,
                         const std::string& error);
    void group_move_step(const std::shared_ptr<GroupMove>& move, std::size_t index);
    void group_update_step(const std::shared_ptr<GroupMove>& move, std::size_t index);
    // A read or an update of the move failed (updates before
    // `failed_update` went through): the groups are read again and the
    // status line tells the error and which devices moved.
    void fail_group_move(const std::shared_ptr<GroupMove>& move, const std::string& error, std::size_t failed_update);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void build_toolbar(QWidget* column);
    void build_grid(QWidget* column);
    void build_sidebar();
    void build_floating();
    void connect_controls();
    void update_rotate_button();
    void update_density_button();
    bool order_drag_active() const;
    void apply_inventory(std::uint64_t load, const std::string& group_id, std::vector<core::DeviceSummary> devices,
                         const std::vector<core::GroupSummary>& groups, const std::string& error);
    void apply_device_list(std::uint64_t load, const std::string& group_id, std::vector<core::DeviceSummary> devices,
                           const std::string& error);
    void rebuild_device_list(std::vector<core::DeviceSummary> devices);
    void build_device_widgets(const core::DeviceSummary& device, int position);
    void layout_device_grid();
    // Step of the grid pass: the wanted action card (or none) in cell k of n
    // columns; an unwanted one goes with its outline.
    void place_action_cards(int k, int n);
    // The press gesture of a left press on a watched widget; false when the
    // press is left to the widget.
    bool begin_press_gesture(QWidget* watched, QMouseEvent* event);
    bool handle_card_event(QObject* watched, QEvent* event);
    bool handle_double_click(QWidget* watched);
    void log_gift_step(const char* step, bool ok, bool last);
    // Which device list a reply was asked under: the reload generation and
    // the list load counter; a reply under an older one is dropped.
    std::pair<std::uint64_t, std::uint64_t> list_epoch() const { return {load_generation_, list_load_counter_}; }
    void apply_share_markers(std::uint64_t generation, std::pair<std::uint64_t, std::uint64_t> epoch, bool notify,
                             std::vector<core::DeviceShareSummary> sent,
                             std::vector<core::DeviceShareSummary> received, const std::string& error);
    bool received_shares_changed(const std::vector<core::DeviceShareSummary>& received) const;
    void apply_statuses(const std::vector<core::DeviceStatus>& statuses, bool order_changed);
    qint64 monotonic_ms() const;
    void reconnect_preview(const core::DeviceSummary& device);
    void apply_preview_plan(const std::string& phone_key, std::uint64_t generation, const QString& route,
                            QPointer<DevicePreview> tile, std::optional<core::RealtimePlan> plan,
                            const std::string& error);
    void keep_tile_share_alive(const std::string& rent_id);
    // The wall's clock, in UTC.
    QDateTime now_utc() const;
    // The listed records of the ticked devices in tick order; false when one
    // of them is no longer listed.
    bool resolve_ticked(std::vector<core::DeviceSummary>& targets) const;
    void open_tile_menu(DevicePreview* tile, const std::string& rent_id, const QPoint& pos);

    // Members in the order of their construction.
    transport::RealApiClient* api_;
    core::UserSession session_;
    OpenDeviceCallback open_device_;
    int orientation_ = 0;
    std::shared_ptr<media::D3d11VideoDevice> gpu_devices_;
    std::string global_route_name_;
    std::string global_route_address_;
    std::function<void(const std::vector<core::DeviceSummary>&, const std::string&)> reload_handler_;
    DeviceCommand restart_handler_;
    DeviceCommand factory_reset_handler_;
    DevicesHandler batch_restart_handler_;
    DevicesHandler batch_factory_reset_handler_;
    std::vector<core::DeviceSummary> devices_;
    std::vector<core::DeviceSummary> own_devices_;
    std::vector<core::GroupSummary> groups_;
    // Bumped by every group load; a load's replies apply only while current.
    std::uint64_t list_load_counter_ = 0;
    std::uint64_t load_generation_ = 0;
    std::uint64_t group_fetch_generation_ = 0;
    std::optional<bool> list_empty_;
    bool loaded_ = false;
    bool status_poll_in_flight_ = false;
    bool share_markers_in_flight_ = false;
    std::uint64_t share_generation_ = 0;
    std::function<void(std::vector<std::string>)> selection_listener_;
    std::function<QDateTime()> clock_;
    QPointer<HomeGroupSelector> group_selector_;
    QPointer<QWidget> sidebar_;
    QPointer<QWidget> announcement_bar_;
    QPointer<QLabel> announcement_label_;
    QString announcement_text_;
    QPointer<HomeSelectionCheckBox> select_all_box_;
    QPointer<QLabel> wall_toast_;
    QPointer<PhoneFrame> purchase_card_;
    QPointer<PhoneFrame> purchase_outline_;
    QPointer<PhoneFrame> gift_card_;
    QPointer<PhoneFrame> gift_outline_;
    QPointer<QLabel> filter_empty_label_;
    std::function<void()> open_purchase_handler_;
    std::uint64_t gift_generation_ = 0;
    bool gift_known_ = false;
    bool gift_eligible_ = false;
    bool gift_claim_in_flight_ = false;
    QElapsedTimer gift_stopwatch_;
    std::vector<QPointer<DevicePreview>> tiles_;
    std::vector<TileSlot> tile_slots_;
    std::vector<std::function<void()>> tile_builders_;
    std::vector<QPointer<QWidget>> preview_hosts_;
    QTimer build_timer_;
    // When the page stopped being visible (none while visible).
    std::optional<qint64> hidden_since_ms_;
    bool page_visible_ = true;
    bool media_active_ = true;
    std::function<qint64()> monotonic_;
    QElapsedTimer monotonic_base_;
    // Automatic reconnections of a tile are spaced (by phone key): a node
    // that fails at once is not asked again on every pass.
    std::map<std::string, qint64> last_reconnect_ms_;
    QTimer reconnect_timer_;
    QGridLayout* grid_layout_ = nullptr;
    QWidget* grid_ = nullptr;
    QPointer<QWidget> grid_ref_;
    QPointer<QScrollArea> scroll_area_;
    components::IconButton* density_button_ = nullptr;
    components::IconButton* rotate_button_ = nullptr;
    HomePassthroughButton* passthrough_button_ = nullptr;
    HomeRefreshButton* refresh_button_ = nullptr;
    bool passthrough_mode_ = false;
    ShareActivityHandler share_activity_handler_;
    HomeLineLabel* selected_count_label_ = nullptr;
    HomeLineLabel* total_count_label_ = nullptr;
    HomeLineLabel* online_count_label_ = nullptr;
    std::vector<QPointer<HomeSelectionCheckBox>> tick_boxes_;
    std::vector<QPointer<PhoneFrame>> cells_;
    std::vector<QPointer<PhoneFrame>> outlines_;
    std::vector<std::string> ticked_ids_;
    std::unique_ptr<application::GroupControlCoordinator> group_control_;
    std::string group_leader_id_;
    DevicesHandler batch_renewal_handler_;
    std::map<std::string, std::uint64_t> route_generations_;
    std::map<std::string, PreviewPlanState> route_states_;
    QTimer share_marker_timer_;
    SharesListener shares_listener_;
    std::function<void()> reload_action_;
    std::set<std::string> shared_device_keys_;
    int density_ = 0;
    QString search_text_;
    QPointer<HomeSearchInput> search_input_;
    QPointer<QWidget> sidebar_list_;
    QPointer<QScrollArea> sidebar_scroll_;
    // Gesture state (press, band and order drag).
    QPointer<QWidget> press_container_;
    QPointer<QScrollArea> press_scroll_area_;
    QPoint press_point_;
    QPoint press_global_point_;
    QPoint current_global_point_;
    std::vector<std::string> base_ticks_;
    std::string pressed_device_id_;
    bool press_on_empty_ = false;
    bool suppress_next_release_ = false;
    QPointer<QFrame> selection_box_;
    QPointer<QWidget> dragged_cell_;
    QPointer<QWidget> drag_placeholder_;
    QPointer<PhoneFrame> drag_shadow_;
    QPoint grab_offset_;
    int drag_source_index_ = -1;
    int drag_target_index_ = -1;
    bool order_save_in_flight_ = false;
    QTimer press_timer_;
    QTimer band_scroll_timer_;
    QTimer order_scroll_timer_;
    QPointer<HomeSidebarToggle> sidebar_toggle_;
    QPointer<components::BatchPasteDialog> batch_paste_dialog_;
    std::set<std::string> pinned_ids_;
    // Devices whose replacement is being confirmed or requested.
    std::set<std::string> replacing_ids_;
    QPointer<QLabel> status_label_;
    QPointer<QLabel> group_toast_;
    QTimer* status_timer_ = nullptr;
    QTimer* toast_timer_ = nullptr;
    QTimer* group_toast_timer_ = nullptr;
    QString list_notice_;
    // The construction clock and the time of the last logged phase.
    QElapsedTimer build_clock_;
    qint64 last_phase_ms_ = 0;
};

}  // namespace orvane::ui
