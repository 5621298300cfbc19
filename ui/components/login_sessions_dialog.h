#pragma once

#include "core/account.h"
#include "ui/components/account_dialog.h"
#include "ui/components/choice_card.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <vector>

namespace orvane::ui::components {

class Button;
class ParagraphLabel;

// What kind of device a signed-in client name reads as: 0 computer, 1 phone,
// 2 unrecognised.
int login_session_kind(const QString& client_name);

// "登录于" and the sign-in time: "今天 HH:mm" when its local date is `now`'s,
// else "yyyy/MM/dd HH:mm"; nothing after "登录于" when the time is not
// ISO 8601.
QString login_session_time_text(const QString& created_at, const QDateTime& now = QDateTime::currentDateTime());

// One signed-in device in the device-limit list: index, name and sign-in
// time. A click, Space, Return or Enter picks it, unless the click ends a
// text selection in one of its labels. Carries "sessionId".
class LoginSessionCard : public ChoiceCard {
    Q_OBJECT
public:
    LoginSessionCard(const core::LoginSession& entry, int index, QWidget* parent);
    ~LoginSessionCard() override;

    // Runs when the card is picked; set by the list.
    std::function<void()> on_click;

    // The selected look: a dark name and a deeper shadow.
    void set_selected(bool on);

    bool eventFilter(QObject* watched, QEvent* event) override;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool has_selected_text() const;
    void click();

    ParagraphLabel* name_label_ = nullptr;
    std::vector<ParagraphLabel*> labels_;
};

// The list shown when a sign-in is refused at the account's device limit:
// the signed-in devices grouped into computers, phones and unknown kinds;
// the user picks one to sign out. The caller connects `rejected` and the
// confirm button, reads selected_id() before accepting; the dialog deletes
// itself when it closes.
class LoginSessionsDialog : public AccountDialog {
    Q_OBJECT
public:
    LoginSessionsDialog(QWidget* host, const std::vector<core::LoginSession>& sessions);
    ~LoginSessionsDialog() override;

    QString selected_id() const { return selected_id_; }
    Button* confirm_button() const { return confirm_button_; }
    ParagraphLabel* status_label() const { return status_label_; }
    const std::vector<LoginSessionCard*>& cards() const { return cards_; }

private:
    void select(LoginSessionCard* card, const core::LoginSession& entry);

    QString selected_id_;
    Button* confirm_button_ = nullptr;
    ParagraphLabel* status_label_ = nullptr;
    std::vector<LoginSessionCard*> cards_;
};

}  // namespace orvane::ui::components
