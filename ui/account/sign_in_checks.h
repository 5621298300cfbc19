#pragma once

#include <QString>

class QAbstractButton;
class QTimer;

namespace orvane::ui {

// A mainland mobile number: "^1[3-9]\d{9}$".
bool is_valid_phone(const QString& phone);

// Why a sign-in may not be sent yet, in the order the user should fix it
// (fields first, then the agreement); empty when it may be sent. The values
// are the inputs' texts, trimmed.
QString sign_in_problem(bool sms_mode, const QString& identifier, const QString& secret, bool agreement_accepted);

// Why an SMS code may not be requested for `phone` (trimmed); empty when it may.
QString sms_phone_problem(const QString& phone);

// The resend countdown of the send-code button: `timer` (1000 ms) keeps the
// seconds left in its property "secondsLeft". Starting shows
// "重新获取(60s)" on the disabled button; each tick counts down and the 60th
// gives the button back as "获取验证码".
void start_sms_countdown(QTimer* timer, QAbstractButton* button);
void tick_sms_countdown(QTimer* timer, QAbstractButton* button);

}  // namespace orvane::ui
