#include "ui/shell/application_window.h"

#include "ui/shell/quit_application.h"

#include <QCloseEvent>
#include <QGuiApplication>

namespace orvane::ui {

ApplicationWindow::ApplicationWindow(core::UserSession session, SessionEnded session_ended, QWidget* parent,
                                     std::shared_ptr<media::D3d11VideoDevice> media_context)
    : QMainWindow(parent),
      session_(std::move(session)),
      session_ended_(std::move(session_ended)),
      media_context_(std::move(media_context))
{
    setObjectName(QStringLiteral("applicationWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Tarvossa"));
    resize(1280, 800);
    // Closing or hiding windows never ends the client by itself.
    QGuiApplication::setQuitOnLastWindowClosed(false);
}

ApplicationWindow::~ApplicationWindow() = default;

void ApplicationWindow::handle_session_error(const core::ApiError& error)
{
    session_ended_flag_ = true;
    close();
    if (session_ended_)
        session_ended_(error);
}

void ApplicationWindow::closeEvent(QCloseEvent* event)
{
    QMainWindow::closeEvent(event);
    // Until the close-behaviour choice exists, a close by the user quits.
    if (event->isAccepted() && !session_ended_flag_)
        quit_application();
}

}  // namespace orvane::ui
