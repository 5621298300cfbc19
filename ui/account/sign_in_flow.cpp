// What happens behind the login page's buttons: the checks, the sign-in
// request and its three outcomes (signed in, refused, at the device limit),
// and the SMS code behind the slider captcha with its resend countdown.
#include "ui/account/main_window.h"

#include "app/platform/session_store.h"
#include "transport/api/real_api_client.h"
#include "ui/account/login_page.h"
#include "ui/account/login_settings.h"
#include "ui/account/sign_in_checks.h"
#include "ui/components/button.h"
#include "ui/components/captcha_dialog.h"
#include "ui/components/check_box.h"
#include "ui/components/input.h"
#include "ui/components/login_sessions_dialog.h"
#include "ui/components/paragraph_label.h"
#include "ui/components/window_canvas.h"

#include <QTimer>
#include <QtDebug>

namespace orvane::ui {

// One sent sign-in request. The button is held weakly: the login page can be
// rebuilt while the request is out (a session error shows a new page), and
// the reply must then touch nothing of the old one.
struct MainWindow::LoginReply {
    QPointer<components::Button> button;
    core::LoginRequest request;
    QString identifier;
    QString secret;
    bool sms = false;
};

void MainWindow::sign_in()
{
    if (!account_input_ || !secret_input_ || !login_button_)
        return;
    const QString identifier = account_input_->text().trimmed();
    const QString secret = secret_input_->text().trimmed();
    const QString problem =
        sign_in_problem(sms_mode_, identifier, secret, agreement_check_ && agreement_check_->isChecked());
    if (!problem.isEmpty()) {
        show_login_message(status_label_, problem, true);
        return;
    }
    core::LoginRequest request;
    request.mode = sms_mode_ ? 1 : 0;
    request.phone = identifier.toStdString();
    request.credential = secret.toStdString();
    request.agreement_accepted = true;
    submit_login(std::move(request), login_button_);
}

void MainWindow::submit_login(core::LoginRequest request, components::Button* button)
{
    if (button) {
        button->setEnabled(false);
        button->setText(QStringLiteral("登录中…"));
    }
    show_login_message(status_label_, QStringLiteral("正在登录..."), false);

    auto reply = std::make_shared<LoginReply>();
    reply->button = button;
    reply->identifier = QString::fromStdString(request.phone);
    reply->secret = QString::fromStdString(request.credential);
    reply->sms = request.mode == 1;
    reply->request = std::move(request);
    QPointer<MainWindow> self(this);
    api_client_->login(reply->request, [self, reply](core::LoginResult result) {
        if (self)
            self->handle_login_result(reply, std::move(result));
    });
}

void MainWindow::handle_login_result(const std::shared_ptr<const LoginReply>& reply, core::LoginResult result)
{
    components::Button* button = reply->button.data();
    if (!button) {
        // The page this request came from is gone: touch no widget. A
        // sign-in still goes through, without the remembered values of a
        // page nobody sees any more.
        if (result.ok) {
            accept_session(*reply, std::move(result), false);
        } else {
            qInfo().noquote() << "[app] sign-in reply for a replaced login page dropped"
                              << (result.sessions.empty() ? "refused" : "device-limit");
        }
        return;
    }
    button->setEnabled(true);
    button->setText(QStringLiteral("登录"));

    if (!result.sessions.empty()) {
        choose_session_to_replace(reply, result.sessions);
        return;
    }
    if (result.ok) {
        accept_session(*reply, std::move(result), true);
        return;
    }
    show_login_message(status_label_, QString::fromStdString(result.error), true);
}

void MainWindow::choose_session_to_replace(const std::shared_ptr<const LoginReply>& reply,
                                           const std::vector<core::LoginSession>& sessions)
{
    QPointer<components::Button> button = reply->button;
    button->setEnabled(false);
    button->setText(QStringLiteral("等待选择设备…"));

    auto* dialog = new components::LoginSessionsDialog(canvas_ ? canvas_->content_widget() : nullptr, sessions);
    connect(dialog, &QDialog::rejected, this, [this, button] {
        if (!button)
            return;
        button->setEnabled(true);
        button->setText(QStringLiteral("登录"));
        if (status_label_)
            status_label_->clear();
    });
    QPointer<components::LoginSessionsDialog> guard(dialog);
    connect(dialog->confirm_button(), &QAbstractButton::clicked, dialog, [this, guard, reply] {
        if (!guard || guard->selected_id().isEmpty())
            return;
        core::LoginRequest retry = reply->request;
        retry.replace_session_id = guard->selected_id().toStdString();
        guard->accept();
        // The list lives on the page, so the button is alive here; a
        // replaced page takes the list with it.
        if (reply->button)
            submit_login(std::move(retry), reply->button);
    });
    dialog->show();
    dialog->raise();
    dialog->setFocus(Qt::OtherFocusReason);
}

void MainWindow::accept_session(const LoginReply& reply, core::LoginResult result, bool remember_values)
{
    core::UserSession session{std::move(result.user_id), std::move(result.display_name), std::move(result.token)};
    platform::save_saved_session(session);
    qInfo().noquote() << "[app] saved session user=" << QString::fromStdString(session.user_id)
                      << "-> next start skips login";
    if (remember_values) {
        if (reply.sms) {
            store_signed_in_phone(reply.identifier, remember_phone_check_ && remember_phone_check_->isChecked());
        } else {
            store_signed_in_account(reply.identifier, reply.secret,
                                    remember_check_ && remember_check_->isChecked());
        }
    }
    open_application_window(std::move(session));
}

void MainWindow::request_sms_code()
{
    if (!account_input_ || !send_code_button_ || !status_label_)
        return;
    const QString phone = account_input_->text().trimmed();
    const QString problem = sms_phone_problem(phone);
    if (!problem.isEmpty()) {
        show_login_message(status_label_, problem, true);
        return;
    }
    QPointer<components::ParagraphLabel> status = status_label_.data();
    QPointer<components::Button> button = send_code_button_.data();
    QPointer<QTimer> countdown = countdown_timer_.data();
    const bool passed = components::exec_captcha_dialog(canvas_ ? canvas_->content_widget() : nullptr);
    if (!status || !button || !countdown)
        return;  // the page went while the puzzle was open
    if (!passed) {
        show_login_message(status, QStringLiteral("已取消验证，验证码未发送。"), true);
        return;
    }
    button->setEnabled(false);
    show_login_message(status, QStringLiteral("正在发送验证码..."), false);
    api_client_->request_sms_code(phone.toStdString(), [status, button, countdown](bool ok, std::string message) {
        if (!status || !button)
            return;  // a reply for a page that was replaced
        show_login_message(status, QString::fromStdString(message), !ok);
        if (ok && countdown)
            start_sms_countdown(countdown, button);
        else
            button->setEnabled(true);
    });
}

}  // namespace orvane::ui
