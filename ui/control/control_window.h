#pragma once

#include "core/device_share.h"
#include "core/device_summary.h"
#include "core/realtime_plan.h"
#include "core/synchronized_control.h"
#include "ui/clouddisk/route_labels.h"
#include "ui/control/control_surface.h"
#include "ui/video/orientation.h"

#include <QDateTime>
#include <QMainWindow>
#include <QPointer>
#include <QRect>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QScrollArea;

namespace orvane::media {
class D3d11VideoDevice;
}

namespace orvane::transport {
class RtcWarmPool;
}

namespace orvane::ui {

namespace components {
class Button;
}

class ControlOutline;
class DevicePreview;
class ControlResizeWatcher;
class ControlToast;
class ControlWindowShadow;
class RouteButton;
class TitleBar;
class WindowCanvas;
class WindowTitleCell;

// The frameless window that shows one device full size: its content is laid
// out at the design size of the device's orientation and scaled to the
// window by a canvas; the window draws its own title bar, rounded outline and
// shadow, enlarges to the screen in place of maximizing and resizes from its
// edges keeping the device's aspect. The application object finds control
// windows by their meta-object.
class ControlWindow : public QMainWindow {
    Q_OBJECT
public:
    using PlanReply = std::function<void(std::optional<core::RealtimePlan>, std::string error)>;
    using RoutePlanRequest = std::function<void(GlobalRouteSelection, PlanReply)>;
    using PlansReply = std::function<void(std::vector<core::RealtimePlan>, std::string error)>;
    // Asks one plan per route of the device, for a route race.
    using RacePlansSource = std::function<void(PlansReply)>;

    // The opener's route for the device, its hooks (each may be empty) and
    // the media the surface streams with; `owner` is the window whose
    // composition device the window shares.
    ControlWindow(core::DeviceSummary device, core::RealtimePlan plan, GlobalRouteSelection route = {},
                  std::function<void(GlobalRouteSelection)> on_global_route = {},
                  RoutePlanRequest request_route_plan = {}, std::function<void()> on_closed = {},
                  QWidget* parent = nullptr, std::function<bool(bool)> on_sync_toggled = {},
                  std::function<void(const core::SynchronizedControl&)> on_synchronized_control = {},
                  std::function<void(QWidget*, std::function<void()>)> request_restart = {},
                  std::function<void()> open_cloud_disk = {}, transport::RtcWarmPool* warm_pool = nullptr,
                  std::shared_ptr<media::D3d11VideoDevice> gpu_device = {}, QWidget* owner = nullptr,
                  ControlSurface::Environment surface_environment = {});
    ~ControlWindow() override;

    // Hooks the opener sets after construction.
    void set_end_share_callback(std::function<void(const core::DeviceSummary&, QWidget*)> cb);
    void set_share_activity_callback(std::function<void(const core::DeviceSummary&)> cb);
    void set_pin_changed_callback(std::function<void(bool)> cb);
    // Where a race of the automatic route gets its plans; without one the
    // automatic route asks a single plan like any other route.
    void set_race_plans_source(RacePlansSource source);

    // Makes `chosen` (or the automatic entry when its address is not listed)
    // the current route; restarts the stream when forced or the address
    // changed.
    void select_route(GlobalRouteSelection chosen, bool always_restart);
    void refresh_route_label();
    // The route button's menu: the automatic entry and every route, the
    // current one checked; a choice restarts the stream on it and becomes
    // the route for all devices. Returns once the menu has closed.
    void show_route_menu();
    // The menu's first entry: the carrier of the stream that plays now.
    QString automatic_entry_label() const;
    // Where the menu's plate goes for a plate `menu_width` wide: right-aligned
    // with the route button, 6 px below it (screen coordinates).
    QPoint route_menu_position(int menu_width) const;
    // Asks a new plan for the current route and hands it to the surface;
    // with `race_routes` the automatic route races the source's plans.
    void restart_stream(bool race_routes, bool keep_picture);

    // ---- stream supervision (control_supervision.cpp)
    // The shell's setters right after building the window.
    void set_rotation(DisplayOrientation orientation);
    void set_first_frame_callback(std::function<void()> cb);
    // A fresh plan for the current route, keeping the picture on screen.
    void reconnect();
    // Re-races the automatic route; false (and nothing changes) on a
    // manual route, while inactive or closing.
    bool handle_network_change();
    // False while the account is signed in elsewhere: the stream closes and
    // nothing restarts until it is true again.
    void set_account_active(bool active);
    // A device restart or factory reset in progress (`status` not empty)
    // or ended (empty); `since` (when valid) is when it started.
    void set_operation_state(const QString& status, const QDateTime& since);
    // The share heartbeat's answer and a reloaded share record of the device.
    void update_share_state(const core::DeviceShareHeartbeat& heartbeat);
    void update_device(const core::DeviceShareSummary& share);
    // Each control-channel latency sample of the surface.
    void handle_latency_sample(qint64 ms);
    // A failed stream: retried on the current route after a growing delay.
    void schedule_stream_retry(const QString& reason);
    // The operation's waiting text (the operation timer's tick).
    void refresh_operation_text();
    // The screenshot button: the picture on screen saved as a PNG file.
    void save_screenshot();
    // Where the screenshot goes: (parent, caption, proposed name, filter)
    // to the chosen file name, empty when cancelled. A file dialog unless
    // replaced.
    using SaveFileName = std::function<QString(QWidget*, const QString&, const QString&, const QString&)>;
    void set_save_file_name_source(SaveFileName source);

    // ---- preview hand-off and occlusion (control_handoff.cpp)
    // Shows the tile's live picture until the surface's own first frame and
    // keeps the tile streaming meanwhile; null detaches only.
    void attach_preview_handoff(DevicePreview* tile);
    void detach_preview_handoff();
    void handle_first_own_frame();
    // Pauses the media while the window cannot be seen and resumes it (and
    // the hand-off) when it can; the shell calls it every 100 ms.
    void refresh_occlusion();
    // Whether a window can be seen on screen; the visible region of the
    // window stack unless replaced.
    using VisibilityProbe = std::function<bool(QWidget*)>;
    void set_visibility_probe(VisibilityProbe probe);
    void set_pinned(bool pinned);
    void apply_sync_toggle(bool on);

    // Lays the window out for the orientation: its normal, remembered or
    // enlarged size, kept on the screen's available area.
    void apply_orientation(DisplayOrientation orientation);
    // Fills the available area, or goes back to the size before.
    void toggle_enlarged();
    void set_enlarged(bool enlarged);
    // Places outline, corner clips and the video's shape masks for the
    // current size.
    void relayout_chrome();
    // Fades the toast in for 1800 ms.
    void show_toast(const QString& text);

    const core::DeviceSummary& device() const { return device_; }
    const std::vector<GlobalRouteSelection>& routes() const { return routes_; }
    const GlobalRouteSelection& current_route() const { return current_route_; }
    bool ui_device_ready() const { return ui_device_ready_; }
    bool closing() const { return closing_; }
    bool pinned() const { return pinned_; }
    quint64 generation() const { return generation_; }
    qint64 latency_ms() const { return latency_ms_; }
    bool account_active() const { return active_; }
    bool operation_active() const { return operation_active_; }
    bool operation_restore() const { return operation_restore_; }
    QDateTime operation_since() const { return operation_since_; }
    const QTimer& operation_timer() const { return operation_timer_; }
    int retry_attempt() const { return retry_attempt_; }
    int high_latency_samples() const { return high_latency_samples_; }
    bool visible_on_screen() const { return visible_; }
    DevicePreview* handoff() const;
    DevicePreview* saved_handoff() const;
    bool enlarged() const { return enlarged_; }
    QRect saved_normal_geometry() const { return saved_normal_geometry_; }
    DisplayOrientation saved_orientation() const { return saved_orientation_; }
    ControlSurface* surface() const { return surface_; }
    WindowCanvas* canvas() const { return canvas_; }
    QWidget* page() const { return page_; }
    TitleBar* title_bar() const { return title_bar_; }
    WindowTitleCell* maximize_cell() const { return maximize_cell_; }
    ControlToast* toast() const { return toast_; }
    ControlWindowShadow* shadow() const { return shadow_; }
    ControlResizeWatcher* resize_watcher() const { return resize_watcher_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void build_title_bar();
    QScrollArea* build_sidebar(QWidget* stage_row);
    void connect_sidebar();
    void refresh_share_end_button();
    void apply_share_permission(bool was_owner_in_control);
    bool owner_in_control() const;
    void request_retry_plan(quint64 generation);
    void on_retry_plan(quint64 generation, std::optional<core::RealtimePlan> plan, const std::string& error);
    bool tile_retained() const;
    void on_route_plan(quint64 generation, bool keep_picture, std::optional<core::RealtimePlan> plan,
                       const std::string& error);
    void on_race_plans(quint64 generation, std::vector<core::RealtimePlan> plans, const std::string& error);
    void first_show();
    QRect available_area() const;

    core::DeviceSummary device_;
    std::vector<GlobalRouteSelection> routes_;
    GlobalRouteSelection current_route_;
    std::function<void(GlobalRouteSelection)> on_global_route_;
    RoutePlanRequest request_route_plan_;
    RacePlansSource race_plans_source_;
    std::function<void()> on_closed_;
    std::function<bool(bool)> on_sync_toggled_;
    std::function<void(const core::SynchronizedControl&)> on_synchronized_control_;
    std::function<void(QWidget*, std::function<void()>)> request_restart_;
    std::function<void()> open_cloud_disk_;
    bool closing_ = false;
    bool active_ = true;
    quint64 generation_ = 0;
    bool dwm_applied_ = false;
    bool first_show_done_ = false;
    bool enlarged_ = false;
    bool pinned_ = false;
    QRect saved_normal_geometry_;
    DisplayOrientation saved_orientation_ = Portrait;
    qint64 latency_ms_ = -1;
    std::function<void()> on_first_frame_;
    int retry_attempt_ = 0;
    int high_latency_samples_ = 0;
    qint64 rerouted_at_ms_ = -1;  // clock time of the last high-latency re-race
    QDateTime operation_since_;
    bool operation_restore_ = false;
    bool visible_ = true;
    qint64 handoff_packets_ = 0;
    QPointer<DevicePreview> saved_handoff_;
    QPointer<DevicePreview> handoff_;
    VisibilityProbe visibility_probe_;
    SaveFileName save_file_name_;

    WindowCanvas* canvas_ = nullptr;
    QWidget* media_stage_ = nullptr;
    QWidget* page_ = nullptr;
    QWidget* content_ = nullptr;
    TitleBar* title_bar_ = nullptr;
    QComboBox* route_selector_ = nullptr;
    RouteButton* route_button_ = nullptr;
    WindowTitleCell* maximize_cell_ = nullptr;
    components::Button* sync_switch_ = nullptr;
    components::Button* rotate_button_ = nullptr;
    components::Button* screenshot_button_ = nullptr;
    components::Button* restart_button_ = nullptr;
    components::Button* cloud_disk_button_ = nullptr;
    components::Button* share_end_button_ = nullptr;
    ControlToast* toast_ = nullptr;
    QTimer toast_timer_;
    ControlSurface* surface_ = nullptr;
    ControlWindowShadow* shadow_ = nullptr;
    ControlResizeWatcher* resize_watcher_ = nullptr;
    std::function<void(const core::DeviceSummary&, QWidget*)> on_end_share_;
    std::function<void(const core::DeviceSummary&)> on_share_activity_;
    std::function<void(bool)> on_pin_changed_;
    QTimer operation_timer_;
    bool operation_active_ = false;
    bool ui_device_ready_ = true;
};

}  // namespace orvane::ui
