#pragma once

#include "core/api_error.h"
#include "core/user_session.h"

#include <QMainWindow>

#include <functional>
#include <memory>

namespace orvane::media {
class D3d11VideoDevice;
}

namespace orvane::ui {

// PLACEHOLDER for the main window after sign-in: it takes its session, the
// session-ended callback and the media context as the real window will, and
// handles the end of a session the same way, but shows nothing yet.
// The application object recognises it with qobject_cast on every event, so
// it keeps its Q_OBJECT.
class ApplicationWindow : public QMainWindow {
    Q_OBJECT
public:
    using SessionEnded = std::function<void(const core::ApiError&)>;

    ApplicationWindow(core::UserSession session, SessionEnded session_ended, QWidget* parent,
                      std::shared_ptr<media::D3d11VideoDevice> media_context);
    ~ApplicationWindow() override;

    const core::UserSession& session() const { return session_; }
    const std::shared_ptr<media::D3d11VideoDevice>& media_context() const { return media_context_; }

    // The service refused the session (login expired, signed in elsewhere):
    // the window closes without quitting and hands the error back.
    void handle_session_error(const core::ApiError& error);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    core::UserSession session_;
    SessionEnded session_ended_;
    std::shared_ptr<media::D3d11VideoDevice> media_context_;
    bool session_ended_flag_ = false;
};

}  // namespace orvane::ui
