/*
 * Runs the signed-in client's main window from construction until the session or the application
 * ends. The constructor sets up the API client and stores the session before it builds the shell,
 * whose callbacks return here to open control windows, sign out and pass on share news. An ending
 * goes through closeEvent(), which lets the window close once session_ended_ or really_quit_ is
 * set and otherwise asks the user; code that means to end the window therefore sets its flag
 * before calling close(). Changes of the account's realtime state pass through
 * set_realtime_active() to the API client, the wall and the control windows.
 */
#include "ui/shell/application_window.h"

#include "app/diagnostics/preview_stage_table.h"
#include "app/platform/network_watcher.h"
#include "app/platform/view_kind.h"
#include "transport/api/real_api_client.h"
#include "transport/api/rtc_warm_pool.h"
#include "ui/control/control_window.h"
#include "ui/components/account_takeover_dialog.h"
#include "ui/components/app_message.h"
#include "ui/components/close_behaviour_dialog.h"
#include "ui/components/form_dialog.h"
#include "ui/components/kit_resources.h"
#include "ui/components/window_canvas.h"
#include "ui/components/window_frame.h"
#include "ui/components/window_sizing.h"
#include "ui/components/window_title_bar.h"
#include "ui/shell/app_shell.h"
#include "ui/shell/cloud_disk_window.h"
#include "ui/shell/quit_application.h"
#include "ui/shell/race_plans.h"
#include "ui/wall/device_wall.h"
#include "ui/video/d3d_video/composition_windows.h"
#include "ui/video/d3d_video/preview_layout_publication.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <QtDebug>

namespace orvane::ui {

namespace {

const QString kTitle = QStringLiteral("Tarvossa");
const QSize kContentDesignSize(1740, 1028);
const QSize kWindowDesignSize(1742, 1030);
const QSize kMinimumSize(920, 640);

}  // namespace

ApplicationWindow::ApplicationWindow(core::UserSession session, SessionEnded session_ended, QWidget* parent,
                                     std::shared_ptr<media::D3d11VideoDevice> media_context)
    : QMainWindow(parent), media_context_(std::move(media_context))
{
    setObjectName(QStringLiteral("applicationWindow"));
    // A child of the window, so it is deleted after the destructor's body has run, when the pages
    // that call it are already gone.
    api_client_ = new transport::RealApiClient(this);
    session_ended_callback_ = std::move(session_ended);
    components::register_kit_resources();

    setProperty(platform::view_kind_property, 3);
    // An accepted close schedules the deletion through the event loop, so members can still be
    // used right after close() returns. Replies that arrive later need a QPointer to the window.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlag(Qt::FramelessWindowHint);
    attach_dcomp_video_device(this, media_context_);
    set_window_background(this, Qt::white);

    api_client_->enable_warm_pool();
    // Realtime work waits for the take-over probe below to say the
    // account's screens are ours.
    api_client_->set_realtime_active(false);
    api_client_->set_screen_takeover_handler([this] { handle_screen_takeover(); });
    api_client_->set_session_error_handler([this](const core::ApiError& error) { handle_session_error(error); });
    connect(api_client_, &transport::RealApiClient::device_replaced, this,
            &ApplicationWindow::close_windows_of_replaced_device);
    connect(api_client_, &transport::RealApiClient::device_inventory_loaded, this,
            &ApplicationWindow::close_windows_of_removed_devices);
    connect(api_client_, &transport::RealApiClient::device_operation_changed, this,
            &ApplicationWindow::apply_device_operation);

    // Must come before the shell, which receives the account state and a copy of the session. The
    // parameter hides the accessor of the same name and is empty-handed after the move, hence
    // this->session() below.
    store_session(std::move(session));

    shell_ = new AppShell(
        &account_state_, api_client_, this->session(),
        [this](core::DeviceSummary device, core::RealtimePlan plan, QPointer<DevicePreview> tile,
               std::function<void()> done) { open_control_window(device, plan, std::move(tile), std::move(done)); },
        this, [this] { sign_out(); }, media_context_);
    shell_->set_share_list_hook([this](std::vector<core::DeviceShareSummary> shares, bool owner_list) {
        apply_share_list(shares, owner_list);
    });
    shell_->set_share_activity_hook([this](const core::DeviceSummary& device) { keep_share_control_alive(device); });

    setWindowTitle(kTitle);
    title_bar_ = create_title_bar(kTitle, [this] { toggle_maximized(); }, this, true);

    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("applicationContent"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(title_bar_, 0);
    column->addWidget(shell_, 1);
    setProperty("windowMaximizeToWorkArea", true);
    canvas_ = new WindowCanvas(content, kContentDesignSize, this);
    setCentralWidget(canvas_);
    setProperty("windowDesignSize", kWindowDesignSize);

    border_ring_ = create_border_ring(this, 1.0);
    setContentsMargins(0, 0, 0, 0);

    fit_window_to_screen(this, kWindowDesignSize, kMinimumSize);
    // Centred after fitting, because the position depends on the final size.
    center_in_work_area(this);
    install_screen_watcher(this, [this] { fit_window_to_screen(this, design_extent(this), kMinimumSize); });

    // closeEvent() uses tray_icon_ without a null check, so the tray is built here, before the
    // window can be closed.
    build_tray();
    // Closing or hiding windows never ends the client by itself.
    QGuiApplication::setQuitOnLastWindowClosed(false);

    network_watcher_ = new platform::NetworkWatcher(this);
    // Set before start(), so that no change is reported while there is no handler.
    network_watcher_->set_change_handler(
        [this](const QString& previous, const QString& current) { handle_network_change(previous, current); });
    network_watcher_->start();

    refresh_timer_ = new QTimer(this);
    refresh_timer_->setInterval(100);
    connect(refresh_timer_, &QTimer::timeout, this, &ApplicationWindow::refresh_windows);
    refresh_timer_->start();

    // Shows, activations and restacks of the client's windows keep pinned
    // control windows in their place.
    qApp->installEventFilter(this);

    // Asked last, so that the reply finds the shell, the tray and the timers in place.
    request_account_takeover(false);
    qInfo().noquote() << "[boot] application window ready";
}

ApplicationWindow::~ApplicationWindow()
{
    // The pool's connections stop at once (a sign-out cleared it already,
    // its releases still under way); then the rest of the realtime work.
    if (transport::RtcWarmPoolInterface* pool = api_client_->warm_pool())
        pool->shut_down();
    api_client_->set_realtime_active(false);
    // The pages go before the API client they call.
    delete takeCentralWidget();
    // The shell and the title bar sat inside the canvas and were deleted with it, so none of the
    // three pointers may be kept.
    canvas_ = nullptr;
    shell_ = nullptr;
    title_bar_ = nullptr;
    takeover_overlays_.clear();
    session_ended_callback_ = nullptr;
    // The list holds weak references: clearing it closes no control window, which is the work of
    // closeEvent().
    control_windows_.clear();
    media_context_.reset();
}

void ApplicationWindow::build_tray()
{
    tray_icon_ = new QSystemTrayIcon(QIcon(QStringLiteral(":/images/logo.png")), this);
    tray_icon_->setToolTip(kTitle);
    // QSystemTrayIcon does not take ownership of its context menu, so the window is made its
    // parent.
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("trayMenu"));
    tray_restore_ = menu->addAction(QStringLiteral("打开Tarvossa"));
    tray_quit_ = menu->addAction(QStringLiteral("退出应用"));
    connect(tray_restore_, &QAction::triggered, this, &ApplicationWindow::restore_from_tray);
    connect(tray_quit_, &QAction::triggered, this, [this] {
        really_quit_ = true;
        close();
    });
    connect(tray_icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Other reasons, such as the right click that opens the menu, must not bring the window
        // up.
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            restore_from_tray();
    });
    tray_icon_->setContextMenu(menu);
    tray_icon_->show();
}

const core::UserSession& ApplicationWindow::session() const
{
    // Once the session has ended, callers still get a valid reference, to an empty session that
    // lives as long as the process.
    static const core::UserSession none;
    return account_state_.session ? *account_state_.session : none;
}

// Together with store_end_reason() this keeps at most one of session and end reason set: storing
// either clears the other.
void ApplicationWindow::store_session(core::UserSession session)
{
    account_state_.session = std::move(session);
    account_state_.end_reason.reset();
    account_state_.current_page = 0;
}

void ApplicationWindow::store_end_reason(const core::ApiError& error)
{
    account_state_.session.reset();
    account_state_.end_reason = std::make_pair(error.kind, error.message);
}

void ApplicationWindow::restore_from_tray()
{
    // Clears just the minimised bit, so a window that was maximised before it was minimised comes
    // back maximised.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void ApplicationWindow::open_cloud_disk_for_device(const core::DeviceSummary& device)
{
    QWidget* window = shell_ ? shell_->open_cloud_disk_window(cloud_disk_target_id(device)) : nullptr;
    if (!window)
        return;
    // Remembered so that closeEvent() can close it along with this window; the QPointer empties
    // itself if the user closes and destroys it earlier.
    cloud_disk_window_ = window;
    window->show();
    window->raise();
    window->activateWindow();
}

void ApplicationWindow::toggle_maximized()
{
    publish_preview_layout(canvas_->content_widget(), [this] {
        // Painting is held back during the state change, so that no half-finished layout is drawn.
        setUpdatesEnabled(false);
        if (isMaximized())
            showNormal();
        else
            showMaximized();
        setUpdatesEnabled(true);
    });
}

void ApplicationWindow::set_realtime_active(bool active)
{
    api_client_->set_realtime_active(active);
    if (DeviceWall* wall = shell_ ? shell_->device_wall() : nullptr)
        wall->set_media_active(active);
    // The loop walks a copy of the list, so a window opened from within one of these calls cannot
    // invalidate the iterators. Entries whose window is gone are null and skipped.
    for (const QPointer<ControlWindow>& window : ControlWindowList(control_windows_)) {
        if (window)
            window->set_account_active(active);
    }
}

void ApplicationWindow::refresh_windows()
{
    for (const QPointer<ControlWindow>& window : ControlWindowList(control_windows_)) {
        if (window)
            window->refresh_occlusion();
    }
    // The wall's previews pause ten minutes after its page is hidden.
    if (DeviceWall* wall = shell_ ? shell_->device_wall() : nullptr)
        wall->refresh_visible_previews_if_active();
}

void ApplicationWindow::request_route_plans(const core::DeviceSummary& device,
                                            std::function<void(std::vector<core::RealtimePlan>, std::string)> reply)
{
    request_race_plans(device, control_plan_ask(api_client_, session(), device), std::move(reply));
}

void ApplicationWindow::handle_network_change(const QString& previous, const QString& current)
{
    int reraced = 0;
    // The log gives the windows that reported a new race, not the open ones: with three open and
    // two returning true it says windows=2.
    for (const QPointer<ControlWindow>& window : ControlWindowList(control_windows_)) {
        if (window && window->handle_network_change())
            ++reraced;
    }
    qWarning().noquote() << "[network] changed from=" << previous << "to=" << current << "windows=" << reraced;
}

void ApplicationWindow::handle_session_error(const core::ApiError& error)
{
    // Several calls may fail at once: the session ends once.
    if (session_ended_)
        return;
    store_end_reason(error);
    // Set before close(), since closeEvent() reads it to let the close through without a question
    // and to leave the application running.
    session_ended_ = true;
    close();
    if (session_ended_callback_)
        session_ended_callback_(error);
}

void ApplicationWindow::sign_out()
{
    // A second click while the request is under way does nothing, and neither does signing out of
    // a session that has already ended.
    if (signing_out_ || session_ended_)
        return;
    signing_out_ = true;
    // Looked up by object name because the settings page is built on first use and may not exist.
    // The weak pointer covers a button destroyed before the reply.
    QPointer<QWidget> button = shell_ ? shell_->findChild<QPushButton*>(QStringLiteral("settingsSignOut")) : nullptr;
    if (button)
        button->setEnabled(false);
    QPointer<ApplicationWindow> self(this);
    api_client_->logout(session(), [self, button](bool ok, std::string message) {
        if (self)
            self->handle_sign_out_reply(ok, QString::fromStdString(message), button);
    });
}

// Success closes the window as a session error does, but hands the callback ApiError::None, so it
// can tell a wanted sign-out from a failure. On failure the window and session stay, and the
// button is enabled again for another try.
void ApplicationWindow::handle_sign_out_reply(bool ok, const QString& error, const QPointer<QWidget>& button)
{
    signing_out_ = false;
    if (button)
        button->setEnabled(true);
    if (ok) {
        session_ended_ = true;
        close();
        if (session_ended_callback_)
            session_ended_callback_(core::ApiError{core::ApiError::None, std::string()});
        return;
    }
    show_app_message(this, AppMessageDanger, QStringLiteral("退出登录失败"), error, QStringLiteral("确定"));
}

void ApplicationWindow::closeEvent(QCloseEvent* event)
{
    if (session_ended_ || really_quit_) {
        tray_icon_->hide();
        QMainWindow::closeEvent(event);
        // If the base class refuses the close, the control windows and realtime work must stay as
        // they are.
        if (!event->isAccepted())
            return;
        // Control windows do not close with this one by themselves, and the application no longer
        // quits on its last closed window, so each is closed here.
        for (const QPointer<ControlWindow>& window : control_windows_) {
            if (window)
                window->close();
        }
        if (cloud_disk_window_)
            cloud_disk_window_->close();
        set_realtime_active(false);
        // Quitting ends the process; after a session end it has to live on, because the callback
        // still takes the user back to sign-in.
        if (!session_ended_)
            quit_application();
        return;
    }
    // Any other close (the title bar's button) asks what closing means.
    event->ignore();
    // One dialog at a time: closing again while it is open brings the existing one to the front.
    if (!close_dialog_) {
        QPointer<ApplicationWindow> self(this);
        components::FormDialog* dialog = open_close_behaviour_dialog(this, [self](bool to_tray) {
            if (self)
                self->handle_close_choice(to_tray);
        });
        // A finished dialog deletes itself later; the next close makes a new one.
        connect(dialog, &QDialog::finished, this, [this] { close_dialog_.clear(); });
        close_dialog_ = dialog;
    }
    close_dialog_->show();
    close_dialog_->raise();
    close_dialog_->activateWindow();
}

void ApplicationWindow::handle_close_choice(bool to_tray)
{
    // Keeps the settings page's text in step with the answer; without a built page there is no
    // label to change.
    if (auto* hint = canvas_ ? canvas_->content_widget()->findChild<QLabel*>(QStringLiteral("settingsCloseHint"))
                             : nullptr)
        hint->setText(QStringLiteral("当前：") + close_choice_text(to_tray));
    if (!to_tray) {
        // With the flag set, this second close() passes straight through closeEvent() instead of
        // opening the dialog again.
        really_quit_ = true;
        close();
        return;
    }
    switch (close_to_tray_effect()) {
    case CloseToTrayEffect::HideToTray:
        hide();
        break;
    case CloseToTrayEffect::Minimize:
        // Without a system tray nothing could bring a hidden window back.
        minimize_or_stay();
        break;
    case CloseToTrayEffect::StayOpen:
        // Nothing can minimise the window: asking would only leave it on
        // screen while it counts itself minimised (paused previews, dialogs
        // held back, a dead close button).
        break;
    }
}

void ApplicationWindow::minimize_or_stay()
{
    showMinimized();
    // A window manager that does not iconify it leaves it on screen: the
    // window then takes back its state and stays usable.
    QPointer<ApplicationWindow> self(this);
    // Minimising is carried out by the window system some time after the call, so the result is
    // checked 1.5 seconds later.
    QTimer::singleShot(1500, this, [self] {
        QWindow* native = self ? self->windowHandle() : nullptr;
        // isMinimized() tells the state Qt recorded and isExposed() whether the window is still
        // shown; both true together mean the request was not carried out.
        if (native && self->isMinimized() && native->isExposed()) {
            qWarning().noquote() << "[shell] window stayed on screen when minimised; restored";
            self->setWindowState(self->windowState() & ~Qt::WindowMinimized);
        }
    });
}

void ApplicationWindow::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange)
        return;
    // A state change usually comes with a resize, which refits the canvas;
    // one without (the window already had the work area's size) must too.
    if (canvas_) {
        components::fit_scroll_margins_to_window(canvas_);
        canvas_->update_scale();
    }
    // Needed without a canvas as well, because the frame depends on whether the window is
    // maximised.
    update_frame();
}

void ApplicationWindow::resizeEvent(QResizeEvent* event)
{
    // The canvas is missing until the constructor has built it, and a resize before then has no
    // content widget to publish a layout for.
    if (!canvas_) {
        QMainWindow::resizeEvent(event);
        update_frame();
        return;
    }
    // The lambda holds a bare pointer to the event, which is valid just for this call, so it must
    // run before publish_preview_layout() returns.
    publish_preview_layout(canvas_->content_widget(), [this, event] {
        QMainWindow::resizeEvent(event);
        update_frame();
    });
}

void ApplicationWindow::update_frame()
{
    // The scope object lives to the end of the method, so it spans the frame update; a temporary
    // would end at once.
    PreviewStageScope stage(StageWindowFrame);
    update_window_frame(this, border_ring_, isMaximized());
}

bool ApplicationWindow::nativeEvent(const QByteArray& event_type, void* message, long* result)
{
    // The frame code sees each native message first; one it handles does not reach Qt, so it must
    // have filled in the result itself.
    if (handle_frame_native_event(this, event_type, message, result))
        return true;
    return QMainWindow::nativeEvent(event_type, message, result);
}

void ApplicationWindow::showEvent(QShowEvent* event)
{
    // Logged at each show, including a return from the tray, unlike the first-paint line below,
    // which appears once per window.
    qInfo().noquote() << "[boot] application window showEvent";
    QMainWindow::showEvent(event);
}

void ApplicationWindow::paintEvent(QPaintEvent* event)
{
    // The base class paints first, so the log line marks the end of that painting.
    QMainWindow::paintEvent(event);
    if (!first_paint_logged_) {
        first_paint_logged_ = true;
        qInfo().noquote() << "[boot] application window first paint done";
    }
}

}  // namespace orvane::ui
