/*
 * Builds the form that changes an account password with a code sent by SMS, and runs its two
 * exchanges with the server. Asking for a code goes through a captcha, then the API call, then a
 * 60-second countdown during which the button stays disabled. Submitting checks the input locally
 * before it calls the API, and success closes the dialog. The dialog may be destroyed while a
 * reply or a nested dialog is pending, so those paths hold a QPointer and check it before touching
 * any member.
 */
#include "ui/account/change_password_dialog.h"

#include "transport/api/real_api_client.h"
#include "ui/account/settings_form_rows.h"
#include "ui/account/settings_rows.h"
#include "ui/components/app_message.h"
#include "ui/components/button.h"
#include "ui/components/captcha_dialog.h"
#include "ui/components/input.h"
#include "ui/components/typography.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace orvane::ui {

namespace {

const char kSuccess[] = "color:#111111;";
const char kError[] = "color:#b2463e;";

components::Input* make_input(QWidget* parent, const QString& object_name)
{
    auto* input = new components::Input(components::Input::Plain, parent);
    input->set_padding(9, 12);
    input->setObjectName(object_name);
    return input;
}

}  // namespace

ChangePasswordDialog::ChangePasswordDialog(transport::RealApiClient* api, core::UserSession session, QWidget* owner)
    : FormDialog(QStringLiteral("settingsPassword"), QStringLiteral("修改密码"), owner, false),
      api_(api),
      session_(std::move(session))
{
    // Parenting a member is sound here: members are destroyed before the QObject base deletes its
    // children, and the timer removes itself from that list.
    countdown_.setParent(this);
    countdown_.setObjectName(QStringLiteral("settingsPasswordCountdown"));
    // The phone number comes from the session's display name. The full value goes to the API,
    // while the read-only field shows a masked form.
    phone_ = QString::fromStdString(session_.display_name).trimmed();

    phone_input_ = make_input(panel(), QStringLiteral("settingsPasswordPhone"));
    phone_input_->setText(mask_phone_number(phone_));
    phone_input_->setReadOnly(true);
    add_form_field(this, QStringLiteral("手机号"), phone_input_);

    auto* code_row = new QHBoxLayout;
    code_row->setContentsMargins(0, 0, 0, 0);
    code_row->setSpacing(13);
    code_input_ = make_input(panel(), QStringLiteral("settingsPasswordCode"));
    code_input_->setPlaceholderText(QStringLiteral("4 位数字"));
    // Limits the length while typing; submit still checks that all four characters are digits.
    code_input_->setMaxLength(4);
    code_row->addWidget(code_input_, 1);
    send_code_ = new components::Button(QStringLiteral("获取验证码"), 1, panel());
    send_code_->setObjectName(QStringLiteral("settingsPasswordSendCode"));
    code_row->addWidget(send_code_);
    add_form_row(this, QStringLiteral("验证码"), code_row);

    password_input_ = make_input(panel(), QStringLiteral("settingsPasswordNew"));
    password_input_->setEchoMode(QLineEdit::Password);
    password_input_->setPlaceholderText(QStringLiteral("6-20 位字符"));
    add_form_field(this, QStringLiteral("新密码"), password_input_);

    confirm_input_ = make_input(panel(), QStringLiteral("settingsPasswordConfirm"));
    confirm_input_->setEchoMode(QLineEdit::Password);
    confirm_input_->setPlaceholderText(QStringLiteral("再输入一次"));
    add_form_field(this, QStringLiteral("确认新密码"), confirm_input_);

    status_ = new QLabel(panel());
    status_->setObjectName(QStringLiteral("settingsPasswordStatus"));
    // Server messages are shown here, so markup in them must appear as plain characters.
    status_->setTextFormat(Qt::PlainText);
    status_->setWordWrap(true);
    // Reserves the space while the label is still empty.
    status_->setMinimumHeight(22);
    status_->setFont(components::make_ui_font(status_, 11.5, components::kWeightNormal));
    status_->setStyleSheet(QStringLiteral("color:#9a9a9a;"));
    body_layout()->addWidget(status_);

    components::Button* submit_button =
        components::add_form_actions(this, QStringLiteral("settingsPassword"), QStringLiteral("确定修改"), true);
    connect(submit_button, &QPushButton::clicked, this, [this] { submit(); });
    connect(&countdown_, &QTimer::timeout, this, [this] { tick_countdown(); });
    connect(send_code_, &QPushButton::clicked, this, [this] { request_code(); });
}

ChangePasswordDialog::~ChangePasswordDialog() = default;

// A null style changes the text and leaves the colour that was set last.
void ChangePasswordDialog::set_status(const QString& text, const char* style)
{
    status_->setText(text);
    if (style)
        status_->setStyleSheet(QLatin1String(style));
}

void ChangePasswordDialog::request_code()
{
    if (phone_.isEmpty()) {
        set_status(QStringLiteral("手机号为空，无法发送验证码"));
        return;
    }
    // The captcha runs before this method continues, and the dialog may be gone by the time it
    // returns.
    QPointer<ChangePasswordDialog> self = this;
    const bool passed = components::exec_captcha_dialog(this);
    if (!self)
        return;
    if (!passed) {
        set_status(QStringLiteral("已取消验证，验证码未发送"));
        return;
    }
    // Disabled before the request so that a second click cannot send another code. A failed reply
    // enables the button at once, a successful one when the countdown ends.
    send_code_->setEnabled(false);
    set_status(QStringLiteral("正在发送验证码..."));
    // A missing client takes the ordinary failure path, which also enables the button again.
    if (!api_) {
        handle_code_reply(false, "没有可用的服务连接");
        return;
    }
    api_->request_sms_code(phone_.toStdString(), [self](bool ok, std::string message) {
        if (self)
            self->handle_code_reply(ok, message);
    });
}

void ChangePasswordDialog::handle_code_reply(bool ok, const std::string& message)
{
    const QString text = QString::fromStdString(message);
    if (ok) {
        // An empty message or a bare "成功" tells the user little, so it is replaced by a text
        // naming the masked number. Other server text is shown as received.
        set_status(text.isEmpty() || text == QStringLiteral("成功")
                       ? QStringLiteral("验证码已发送至 %1").arg(mask_phone_number(phone_))
                       : text,
                   kSuccess);
        remaining_seconds_ = 60;
        send_code_->setText(QStringLiteral("重新获取(60s)"));
        countdown_.start(1000);
        code_input_->setFocus(Qt::OtherFocusReason);
    } else {
        set_status(text, kError);
        send_code_->setEnabled(true);
    }
}

// Runs once a second after a code was sent. The first tick takes 60 to 59 and shows it; the
// sixtieth reaches 0, stops the timer and enables the button.
void ChangePasswordDialog::tick_countdown()
{
    if (remaining_seconds_ > 0)
        --remaining_seconds_;
    if (remaining_seconds_ < 1) {
        countdown_.stop();
        send_code_->setText(QStringLiteral("获取验证码"));
        send_code_->setEnabled(true);
    } else {
        send_code_->setText(QStringLiteral("重新获取(%1s)").arg(remaining_seconds_));
    }
}

// Checks the code, the password length and the repeated password in that order, and reports the
// first that fails without calling the API.
void ChangePasswordDialog::submit()
{
    static const QRegularExpression four_digits(QStringLiteral("^[0-9]{4}$"));
    const QString password = password_input_->text();
    const QString code = code_input_->text().trimmed();
    if (!four_digits.match(code).hasMatch()) {
        set_status(QStringLiteral("验证码为 4 位数字"));
        return;
    }
    // The length counts UTF-16 units, so a character outside the basic plane counts as two. Unlike
    // the code, the password is not trimmed, and spaces are part of it.
    if (password.size() < 6 || password.size() > 20) {
        set_status(QStringLiteral("密码长度应为 6-20 个字符"));
        return;
    }
    if (password != confirm_input_->text()) {
        set_status(QStringLiteral("两次输入的密码不一致"));
        return;
    }
    set_status(QStringLiteral("正在提交..."));
    if (!api_) {
        handle_submit_reply(false, "没有可用的服务连接");
        return;
    }
    QPointer<ChangePasswordDialog> self = this;
    api_->change_password(session_, phone_.toStdString(), code.toStdString(), password.toStdString(),
                          [self](bool ok, std::string message) {
                              if (self)
                                  self->handle_submit_reply(ok, message);
                          });
}

void ChangePasswordDialog::handle_submit_reply(bool ok, const std::string& message)
{
    set_status(QString::fromStdString(message), ok ? kSuccess : kError);
    if (!ok)
        return;
    // The dialog may be destroyed while the success message is open, so accept is called only if
    // it still exists.
    QPointer<ChangePasswordDialog> self = this;
    show_app_message(this, AppMessageInformation, QStringLiteral("修改密码"), QStringLiteral("密码修改成功！"),
                     QStringLiteral("确定"));
    if (self)
        accept();
}

}  // namespace orvane::ui
