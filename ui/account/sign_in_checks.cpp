/*
 * Decides whether the login form may be sent or an SMS code requested, and runs the resend
 * countdown. The two problem functions return the first fault as text for the user, or an empty
 * string. The seconds left live on the timer, where starting sets them and each tick lowers them.
 */
#include "ui/account/sign_in_checks.h"

#include <QAbstractButton>
#include <QRegularExpression>
#include <QTimer>

namespace orvane::ui {

namespace {

constexpr int kResendSeconds = 60;
const char* const kSecondsLeft = "secondsLeft";

}  // namespace

bool is_valid_phone(const QString& phone)
{
    static const QRegularExpression pattern(QStringLiteral(R"(^1[3-9]\d{9}$)"));
    return pattern.match(phone).hasMatch();
}

QString sms_phone_problem(const QString& phone)
{
    if (phone.isEmpty())
        return QStringLiteral("请输入手机号");
    if (!is_valid_phone(phone))
        return QStringLiteral("手机号格式不对");
    return QString();
}

QString sign_in_problem(bool sms_mode, const QString& identifier, const QString& secret, bool agreement_accepted)
{
    if (sms_mode) {
        // Exactly four digits. The phone is judged before this, so with both wrong only the phone
        // is reported.
        static const QRegularExpression code(QStringLiteral(R"(^\d{4}$)"));
        QString problem = sms_phone_problem(identifier);
        if (!problem.isEmpty())
            return problem;
        if (secret.isEmpty())
            return QStringLiteral("请输入验证码");
        if (!code.match(secret).hasMatch())
            return QStringLiteral("验证码为 4 位数字");
    } else if (identifier.isEmpty() || secret.isEmpty()) {
        return QStringLiteral("请输入账号和密码。");
    }
    if (!agreement_accepted)
        return QStringLiteral("请先阅读并同意相关协议。");
    return QString();
}

void start_sms_countdown(QTimer* timer, QAbstractButton* button)
{
    // Set before the timer starts, so the first tick reads 60 and shows 59.
    timer->setProperty(kSecondsLeft, kResendSeconds);
    button->setEnabled(false);
    button->setText(QStringLiteral("重新获取(%1s)").arg(kResendSeconds));
    timer->start();
}

void tick_sms_countdown(QTimer* timer, QAbstractButton* button)
{
    // A property never set reads as 0, so a tick without a start yields -1 and enables the button.
    const int left = timer->property(kSecondsLeft).toInt() - 1;
    timer->setProperty(kSecondsLeft, left);
    if (left <= 0) {
        timer->stop();
        button->setText(QStringLiteral("获取验证码"));
        button->setEnabled(true);
        return;
    }
    button->setText(QStringLiteral("重新获取(%1s)").arg(left));
}

}  // namespace orvane::ui
