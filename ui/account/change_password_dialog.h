#pragma once

#include "core/user_session.h"
#include "ui/components/form_dialog.h"

#include <QTimer>

#include <string>

class QLabel;

namespace orvane::transport {
class RealApiClient;
}

namespace orvane::ui {

namespace components {
class Button;
class Input;
}  // namespace components

// "修改密码": the account's phone (masked, fixed), an SMS code asked for
// behind the slider captcha, and the new password twice. Deletes itself when
// closed; replies that arrive after that change nothing.
class ChangePasswordDialog : public components::FormDialog {
public:
    ChangePasswordDialog(transport::RealApiClient* api, core::UserSession session, QWidget* owner);
    ~ChangePasswordDialog() override;

private:
    void request_code();
    void submit();
    void tick_countdown();
    void handle_code_reply(bool ok, const std::string& message);
    void handle_submit_reply(bool ok, const std::string& message);
    void set_status(const QString& text, const char* style = nullptr);

    transport::RealApiClient* api_;
    core::UserSession session_;
    components::Input* phone_input_ = nullptr;
    QString phone_;
    components::Input* code_input_ = nullptr;
    components::Input* password_input_ = nullptr;
    components::Input* confirm_input_ = nullptr;
    components::Button* send_code_ = nullptr;
    QLabel* status_ = nullptr;
    QTimer countdown_;
    int remaining_seconds_ = 0;
};

}  // namespace orvane::ui
