// Account take-over: while another client holds the account's screens, this
// window and every control window are covered and realtime work pauses.
#include "ui/shell/application_window.h"

#include "transport/api/real_api_client.h"
#include "ui/control/control_window.h"
#include "ui/components/account_takeover_dialog.h"
#include "ui/components/button.h"

namespace orvane::ui {

using components::AccountTakeoverDialog;

// Lists the dialogs that still exist, on this window and on the control windows. Overlays can
// vanish on their own, since each is a child of its control window.
QList<AccountTakeoverDialog*> ApplicationWindow::live_takeover_dialogs() const
{
    QList<AccountTakeoverDialog*> dialogs;
    if (takeover_dialog_)
        dialogs << takeover_dialog_.data();
    for (const QPointer<AccountTakeoverDialog>& overlay : takeover_overlays_) {
        if (overlay)
            dialogs << overlay.data();
    }
    return dialogs;
}

void ApplicationWindow::wire_takeover_dialog(AccountTakeoverDialog* dialog)
{
    connect(dialog->continue_button(), &QPushButton::clicked, this, [this] { request_account_takeover(true); });
    connect(dialog->sign_out_button(), &QPushButton::clicked, this, [this] { sign_out(); });
}

// A take-over notice outdates a request that is still running. If that request carried generation
// 5, the counter becomes 6 and its reply no longer matches.
void ApplicationWindow::handle_screen_takeover()
{
    // Read before the flag is cleared, because it decides whether the dialogs have to be freed
    // from their busy state.
    const bool invalidated = takeover_in_flight_;
    ++takeover_generation_;
    takeover_in_flight_ = false;
    show_account_takeover();
    // The running request's reply will be dropped: without this the dialogs
    // would stay busy with "继续使用" disabled for good.
    if (invalidated) {
        for (AccountTakeoverDialog* dialog : live_takeover_dialogs())
            dialog->set_busy(false, false);
    }
}

// Safe to call repeatedly: realtime work is paused each time, but while the main dialog exists no
// second set is created.
void ApplicationWindow::show_account_takeover()
{
    set_realtime_active(false);
    if (takeover_dialog_)
        return;
    takeover_dialog_ = new AccountTakeoverDialog(this);
    wire_takeover_dialog(takeover_dialog_);
    takeover_dialog_->show();
    takeover_dialog_->raise();
    takeover_dialog_->setFocus(Qt::OtherFocusReason);

    for (const QPointer<ControlWindow>& window : control_windows_) {
        if (!window)
            continue;
        // The control window becomes the parent, so the overlay covers that window and is
        // destroyed with it.
        auto* overlay = new AccountTakeoverDialog(window);
        wire_takeover_dialog(overlay);
        overlay->show();
        overlay->raise();
        takeover_overlays_ << overlay;
    }
}

// Needs a signed-in session and allows one request at a time; further clicks are dropped until the
// reply or a new take-over notice clears the flag.
void ApplicationWindow::request_account_takeover(bool take_over)
{
    if (takeover_in_flight_ || !account_state_.session)
        return;
    takeover_in_flight_ = true;
    for (AccountTakeoverDialog* dialog : live_takeover_dialogs())
        dialog->set_busy(true, !take_over);
    // The request remembers its own generation. A newer one makes its reply stale, and the stale
    // reply must not touch dialogs that now belong to a later state.
    const std::uint64_t generation = ++takeover_generation_;
    QPointer<ApplicationWindow> self(this);
    api_client_->fetch_account_viewer(*account_state_.session, take_over,
                                      [self, generation](core::AccountViewer viewer) {
                                          if (!self || self->takeover_generation_ != generation)
                                              return;
                                          // The account counts as taken only when the viewer is
                                          // both active and ready.
                                          self->handle_takeover_reply(viewer.code, viewer.active && viewer.ready,
                                                                      QString::fromStdString(viewer.message));
                                      });
}

void ApplicationWindow::handle_takeover_reply(std::int32_t code, bool taken, const QString& message)
{
    takeover_in_flight_ = false;
    // Code 200 alone is not enough: if the account isn't taken yet, the dialogs stay up and show
    // the reply's message.
    if (code == 200 && taken) {
        if (takeover_dialog_)
            takeover_dialog_->accept();
        // Emptied at once, so the next take-over builds a new dialog instead of finding this one
        // and returning early.
        takeover_dialog_.clear();
        for (const QPointer<AccountTakeoverDialog>& overlay : takeover_overlays_) {
            if (overlay)
                overlay->accept();
        }
        takeover_overlays_.clear();
        set_realtime_active(true);
        return;
    }
    // Makes sure the dialogs are there for the answer, and keeps realtime work paused.
    show_account_takeover();
    // For these codes the dialog keeps the text it has; for others the reply's message replaces
    // it.
    const bool keep_question = code == 204 || code == 400 || code == 425;
    for (AccountTakeoverDialog* dialog : live_takeover_dialogs()) {
        dialog->set_busy(false, false);
        if (!keep_question)
            dialog->set_message(message);
    }
}

}  // namespace orvane::ui
