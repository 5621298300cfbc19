/*
 * Decides at start whether the user sees the login page or goes straight to the main window, then
 * handles the switch between the two. The constructor hands a stored session to
 * open_application_window, which hides this window and gives the new one a callback. When that
 * session ends, the callback reaches session_ended, which forgets the window and the stored
 * session before showing the login page again. The event overrides keep the frameless border in
 * step with the window state and turn an accepted close into quitting the application.
 */
#include "ui/account/main_window.h"

#include "app/platform/session_store.h"
#include "transport/api/real_api_client.h"
#include "ui/components/kit_resources.h"
#include "ui/components/window_canvas.h"
#include "ui/components/window_frame.h"
#include "ui/components/window_sizing.h"
#include "ui/shell/application_window.h"
#include "ui/shell/quit_application.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QtDebug>

namespace orvane::ui {

namespace {

const QSize kDesignSize(1478, 950);
const QSize kMinimumDesignSize(634, 475);

}  // namespace

MainWindow::MainWindow(std::shared_ptr<media::D3d11VideoDevice> media_context)
    : QMainWindow(nullptr), media_context_(std::move(media_context))
{
    setObjectName(QStringLiteral("signInWindow"));
    api_client_ = new transport::RealApiClient(this);

    setWindowFlag(Qt::FramelessWindowHint);
    set_window_background(this, Qt::white);
    border_ring_ = create_border_ring(this, 1.0);
    setContentsMargins(1, 1, 1, 1);
    setProperty("windowDesignSize", kDesignSize);
    // While the main window is open this one stays hidden and keeps its place.
    install_screen_watcher(this, [this] {
        // The check runs at each screen change, not once at installation, so refitting resumes as
        // soon as application_window_ is empty again.
        if (!application_window_)
            fit_window_to_screen(this, kDesignSize, kMinimumDesignSize);
    });

    components::register_kit_resources();

    api_client_->set_session_error_handler([this](const core::ApiError& error) { show_login_page(error); });

    if (std::optional<core::UserSession> saved = platform::load_saved_session()) {
        qInfo().noquote() << "[app] restored saved session user=" << QString::fromStdString(saved->user_id)
                          << "-> skip login";
        open_application_window(*saved);
    } else {
        qInfo().noquote() << "[app] no saved session -> show login page";
        show_login_page();
    }
}

MainWindow::~MainWindow() = default;

void MainWindow::open_application_window(core::UserSession session)
{
    // The pointer empties by itself only once the window is destroyed. session_ended therefore
    // clears it by hand, or a sign-in during the closing would end here and raise the dying
    // window.
    if (application_window_) {
        application_window_->raise();
        application_window_->activateWindow();
        return;
    }
    // The main window may outlive this one at shutdown: its callback checks.
    QPointer<MainWindow> self(this);
    auto ended = [self](const core::ApiError& error) {
        if (self)
            self->session_ended(error);
    };
    application_window_ = new ApplicationWindow(std::move(session), ended, nullptr, media_context_);
    hide();
    application_window_->show();
    application_window_->raise();
    application_window_->activateWindow();
}

void MainWindow::session_ended(const core::ApiError& error)
{
    // That window is closing for good (it deletes itself); a new sign-in
    // opens a new one.
    application_window_.clear();
    // Cleared before the login page appears, so that quitting from that page does not leave the
    // ended session to be restored at the next start.
    platform::clear_saved_session();
    qInfo().noquote() << "[app] cleared saved session -> next start shows login page";
    show_login_page(error);
    show();
    raise();
    activateWindow();
}

void MainWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    update_window_frame(this, border_ring_, isMaximized());
}

void MainWindow::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    // Maximising or restoring must redraw the frame too, as the border depends on isMaximized()
    // and not on the size alone.
    if (event->type() == QEvent::WindowStateChange)
        update_window_frame(this, border_ring_, isMaximized());
}

bool MainWindow::nativeEvent(const QByteArray& event_type, void* message, long* result)
{
    if (handle_frame_native_event(this, event_type, message, result))
        return true;
    return QMainWindow::nativeEvent(event_type, message, result);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    QMainWindow::closeEvent(event);
    // A close that was ignored leaves the application running.
    if (event->isAccepted())
        quit_application();
}

void MainWindow::fit_to_screen()
{
    fit_window_to_screen(this, kDesignSize, kMinimumDesignSize);
}

}  // namespace orvane::ui
