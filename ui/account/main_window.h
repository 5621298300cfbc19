#pragma once

#include "core/account.h"
#include "core/api_error.h"
#include "core/user_session.h"
#include "ui/components/button.h"
#include "ui/components/check_box.h"
#include "ui/components/input.h"
#include "ui/components/paragraph_label.h"
#include "ui/components/selection_button.h"
#include "ui/components/window_canvas.h"
#include "ui/shell/application_window.h"

#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <memory>
#include <optional>
#include <vector>

namespace orvane::media {
class D3d11VideoDevice;
}

namespace orvane::transport {
class RealApiClient;
}

namespace orvane::ui {

class WindowBorderRing;

// The sign-in window: the client's first window. With a saved session it goes
// straight on to the main window; otherwise it shows the login page. It owns
// the service client used before sign-in, hands a signed-in session over to
// the main window and, when that session ends, comes back with the login
// page. It lives, hidden while the main window is open, for the whole run.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(std::shared_ptr<media::D3d11VideoDevice> media_context);
    ~MainWindow() override;

    // Builds the login page anew (every pointer below is replaced); an error
    // is shown in the status line in red.
    void show_login_page(const std::optional<core::ApiError>& error = std::nullopt);
    // Opens the main window with the session and hides this one; a main
    // window that is still alive is only raised.
    void open_application_window(core::UserSession session);

    // The main window this window opened; empty when none is alive.
    ApplicationWindow* application_window() const { return application_window_.data(); }
    transport::RealApiClient* api_client() const { return api_client_; }
    const std::shared_ptr<media::D3d11VideoDevice>& media_context() const { return media_context_; }

    // The login page's parts, for the sign-in flow behind its buttons; all
    // null before the first page and replaced by every build.
    components::Input* account_input() const { return account_input_; }
    components::Input* secret_input() const { return secret_input_; }
    components::CheckBox* agreement_check() const { return agreement_check_; }
    components::CheckBox* remember_check() const { return remember_check_; }
    components::CheckBox* remember_phone_check() const { return remember_phone_check_; }
    components::ParagraphLabel* status_label() const { return status_label_; }
    components::SelectionButton* password_tab() const { return password_tab_; }
    components::SelectionButton* sms_tab() const { return sms_tab_; }
    components::Button* send_code_button() const { return send_code_button_; }
    components::Button* login_button() const { return login_button_; }
    QTimer* countdown_timer() const { return countdown_timer_; }
    WindowCanvas* canvas() const { return canvas_; }
    bool sms_mode() const { return sms_mode_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool nativeEvent(const QByteArray& event_type, void* message, long* result) override;
    void changeEvent(QEvent* event) override;

private:
    // Password (false) or SMS-code (true) mode of the login page.
    void show_mode(bool sms);
    void remember_password_toggled(bool on);
    void remember_phone_toggled(bool on);
    void agreement_toggled(bool on);
    void session_ended(const core::ApiError& error);
    void fit_to_screen();

    // The sign-in flow behind the login and send-code buttons
    // (sign_in_flow.cpp).
    struct LoginReply;
    void sign_in();
    void submit_login(core::LoginRequest request, components::Button* button);
    void handle_login_result(const std::shared_ptr<const LoginReply>& reply, core::LoginResult result);
    void choose_session_to_replace(const std::shared_ptr<const LoginReply>& reply,
                                   const std::vector<core::LoginSession>& sessions);
    void accept_session(const LoginReply& reply, core::LoginResult result, bool remember_values);
    void request_sms_code();

    QPointer<components::Input> account_input_;
    QPointer<components::Input> secret_input_;
    QPointer<components::CheckBox> agreement_check_;
    QPointer<components::CheckBox> remember_check_;
    QPointer<components::CheckBox> remember_phone_check_;
    QPointer<components::ParagraphLabel> status_label_;
    QPointer<components::SelectionButton> password_tab_;
    QPointer<components::SelectionButton> sms_tab_;
    QPointer<WindowCanvas> canvas_;
    WindowBorderRing* border_ring_ = nullptr;
    QPointer<components::Button> send_code_button_;
    QPointer<components::Button> login_button_;
    QPointer<QTimer> countdown_timer_;
    QPointer<components::ParagraphLabel> account_label_;
    QPointer<components::ParagraphLabel> secret_label_;
    bool sms_mode_ = false;
    QString kept_account_;
    QString kept_password_;
    QString kept_phone_;
    QString kept_code_;
    transport::RealApiClient* api_client_ = nullptr;
    QPointer<ApplicationWindow> application_window_;
    std::shared_ptr<media::D3d11VideoDevice> media_context_;
};

}  // namespace orvane::ui
