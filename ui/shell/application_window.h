#pragma once

#include "core/api_error.h"
#include "core/device_share.h"
#include "core/device_summary.h"
#include "core/realtime_plan.h"
#include "core/synchronized_control.h"
#include "core/user_session.h"
#include "ui/components/account_takeover_dialog.h"
#include "ui/shell/shell_account_state.h"

#include <QList>
#include <QMainWindow>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class QAction;
class QMenu;
class QSystemTrayIcon;
class QTimer;

namespace orvane::media {
class D3d11VideoDevice;
}
namespace orvane::platform {
class NetworkWatcher;
}
namespace orvane::sys {
class WindowStack;
}
namespace orvane::transport {
class RealApiClient;
}

namespace orvane::ui {

class AppShell;
class ControlWindow;
class DevicePreview;
class WindowBorderRing;
class WindowCanvas;
class WindowTitleBar;

// The client's main window after sign-in. It owns the API client of the
// signed-in account, the shell (inside a canvas scaled from its design
// size), the tray icon, the network watcher and a 100 ms refresh, keeps weak
// references to the control windows it opened, switches all realtime work of
// the account on and off, covers itself and every control window while
// another client holds the account's screens, and hands the end of the
// session back to the sign-in window. Closing it asks whether to hide to the
// tray or quit; only quitting ends the client.
// The application object recognises it with qobject_cast on every event.
class ApplicationWindow : public QMainWindow {
    Q_OBJECT
public:
    using SessionEnded = std::function<void(const core::ApiError&)>;
    using ControlWindowList = QList<QPointer<ControlWindow>>;

    ApplicationWindow(core::UserSession session, SessionEnded session_ended, QWidget* parent,
                      std::shared_ptr<media::D3d11VideoDevice> media_context);
    ~ApplicationWindow() override;

    // Ends the session on the service, then returns to the sign-in window.
    void sign_out();
    // Realtime work of the whole account: the API client's, then every
    // control window's.
    void set_realtime_active(bool active);
    // Pauses realtime work and covers this window and every control window.
    void show_account_takeover();
    // Asks the service whether this client holds the account's screens
    // (false) or takes them all back (true).
    void request_account_takeover(bool take_over);
    // Login expired or signed in elsewhere: close without quitting.
    void handle_session_error(const core::ApiError& error);
    void handle_network_change(const QString& previous, const QString& current);
    // The close-behaviour dialog's answer: true hides to the tray (or, with
    // no tray, minimises as far as the desktop allows).
    void handle_close_choice(bool to_tray);
    // The tray's "打开Tarvossa" and a click on the tray icon.
    void restore_from_tray();
    // A control window's "云盘": the cloud disk in its own window, pushing to
    // `device`, shown in front.
    void open_cloud_disk_for_device(const core::DeviceSummary& device);
    void refresh_windows();
    // Opens (or raises) the control window of a device; `done` runs once the
    // window is up or the attempt ended.
    void open_control_window(const core::DeviceSummary& device, const core::RealtimePlan& plan,
                             QPointer<DevicePreview> tile, std::function<void()> done);
    // The open (not closing) control window of a device, by "controlDeviceId".
    ControlWindow* control_window_for(const QString& device_id) const;
    // Input on a device under its owner's temporary control keeps that
    // control alive on the service: one heartbeat per share at a time, at
    // most one every 30 s.
    void keep_share_control_alive(const core::DeviceSummary& device);
    void handle_share_heartbeat_reply(const std::string& share_id, const core::DeviceShareHeartbeat& heartbeat,
                                      const QString& error);
    // A control window's "结束控制"/"结束临时控制": the share looked up afresh
    // and its temporary control ended, or the windows brought up to date.
    void end_control_from_window(const core::DeviceSummary& device, QWidget* anchor);
    // A control window's input mirrored by group control: forwarded to the
    // followers, and the owner's temporary control of each follower that
    // took it kept alive (not for a key's release: its press did).
    void forward_group_input(const core::SynchronizedControl& control);
    // A fresh share list (granted by the user when `owner_list`, else
    // received) brought to the open control windows.
    void apply_share_list(const std::vector<core::DeviceShareSummary>& shares, bool owner_list);
    // The API client's news about devices, for the open control windows.
    void close_windows_of_replaced_device(const QString& device_id, const QString& old_phone_id);
    void close_windows_of_removed_devices(const std::vector<core::DeviceSummary>& devices);
    void apply_device_operation(const QString& device_id, const QString& status);
    // Milliseconds since the epoch for the heartbeat's spacing; the system
    // clock unless replaced.
    void set_heartbeat_clock(std::function<qint64()> clock) { heartbeat_clock_ = std::move(clock); }
    // Share ids whose heartbeat reply has not come back yet.
    const std::set<std::string>& heartbeats_in_flight() const { return heartbeats_in_flight_; }
    // The race-plans source of a control window: one control plan per route
    // of the device through this window's client (see request_race_plans).
    void request_route_plans(const core::DeviceSummary& device,
                             std::function<void(std::vector<core::RealtimePlan>, std::string)> reply);

    // Pinned control windows stay above the client's ordinary windows and
    // below its dialogs and pop-ups: any number of shows, activations and
    // restacks of the client's windows in one event-loop turn lead to one
    // restack on the next.
    void schedule_restack();
    void restack_windows();
    bool restack_scheduled() const { return restack_scheduled_; }
    // The desktop's window stack a restack reads and changes; the window
    // system's unless replaced.
    void set_window_stack(sys::WindowStack* stack) { window_stack_ = stack; }

    const core::UserSession& session() const;
    const std::shared_ptr<media::D3d11VideoDevice>& media_context() const { return media_context_; }
    ShellAccountState& account_state() { return account_state_; }
    transport::RealApiClient* api_client() const { return api_client_; }
    AppShell* shell() const { return shell_; }
    WindowCanvas* canvas() const { return canvas_; }
    WindowTitleBar* title_bar() const { return title_bar_; }
    WindowBorderRing* border_ring() const { return border_ring_; }
    QSystemTrayIcon* tray_icon() const { return tray_icon_; }
    QAction* tray_restore_action() const { return tray_restore_; }
    QAction* tray_quit_action() const { return tray_quit_; }
    platform::NetworkWatcher* network_watcher() const { return network_watcher_; }
    QTimer* refresh_timer() const { return refresh_timer_; }
    // Every control window this window opened, in opening order; entries
    // whose window is gone are skipped, never removed.
    ControlWindowList& control_windows() { return control_windows_; }
    QPointer<QWidget>& cloud_disk_window() { return cloud_disk_window_; }
    QWidget* close_dialog() const { return close_dialog_; }
    components::AccountTakeoverDialog* takeover_dialog() const { return takeover_dialog_; }
    const QList<QPointer<components::AccountTakeoverDialog>>& takeover_overlays() const { return takeover_overlays_; }
    bool takeover_in_flight() const { return takeover_in_flight_; }
    std::uint64_t takeover_generation() const { return takeover_generation_; }
    bool signing_out() const { return signing_out_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool nativeEvent(const QByteArray& event_type, void* message, long* result) override;

private:
    // Minimises the window; when it is still on screen a moment later it
    // takes back its normal state.
    void minimize_or_stay();
    void store_session(core::UserSession session);
    void store_end_reason(const core::ApiError& error);
    void handle_sign_out_reply(bool ok, const QString& error, const QPointer<QWidget>& button);
    void handle_screen_takeover();
    void handle_takeover_reply(std::int32_t code, bool taken, const QString& message);
    void wire_takeover_dialog(components::AccountTakeoverDialog* dialog);
    // Each live take-over dialog, this window's first.
    QList<components::AccountTakeoverDialog*> live_takeover_dialogs() const;
    void toggle_maximized();
    void update_frame();
    void build_tray();

    ShellAccountState account_state_;
    std::shared_ptr<media::D3d11VideoDevice> media_context_;
    transport::RealApiClient* api_client_ = nullptr;
    AppShell* shell_ = nullptr;
    WindowCanvas* canvas_ = nullptr;
    WindowTitleBar* title_bar_ = nullptr;
    WindowBorderRing* border_ring_ = nullptr;
    bool first_paint_logged_ = false;
    ControlWindowList control_windows_;
    QPointer<QWidget> cloud_disk_window_;
    platform::NetworkWatcher* network_watcher_ = nullptr;
    SessionEnded session_ended_callback_;
    bool session_ended_ = false;
    bool signing_out_ = false;
    QSystemTrayIcon* tray_icon_ = nullptr;
    QAction* tray_restore_ = nullptr;
    QAction* tray_quit_ = nullptr;
    bool really_quit_ = false;
    QPointer<QWidget> close_dialog_;
    QPointer<components::AccountTakeoverDialog> takeover_dialog_;
    QList<QPointer<components::AccountTakeoverDialog>> takeover_overlays_;
    bool takeover_in_flight_ = false;
    std::uint64_t takeover_generation_ = 0;
    QTimer* refresh_timer_ = nullptr;
    std::map<std::string, qint64> heartbeat_sent_at_;
    std::set<std::string> heartbeats_in_flight_;
    std::function<qint64()> heartbeat_clock_;
    bool restack_scheduled_ = false;
    bool restacking_ = false;
    sys::WindowStack* window_stack_ = nullptr;
};

}  // namespace orvane::ui
