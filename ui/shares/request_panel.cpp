/*
 * Lets the grantee of a share approve or refuse the owner's pending request for temporary control
 * while the time left counts down. Two dynamic properties steer the buttons: whether the request
 * counts as open and whether an answer is on its way. A timer has tick refresh text and buttons
 * from the stored share, follow replaces that share with newer list data, and answer sends the
 * choice. Success closes the panel and runs the done callback; failure shows the message and lets
 * tick decide whether another try is possible.
 */
#include "ui/shares/request_panel.h"

#include "transport/api/real_api_client.h"
#include "ui/components/button.h"
#include "ui/components/line_label.h"
#include "ui/shares/control_state.h"
#include "ui/shares/share_text.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

namespace orvane::ui {

namespace {

const char kActionable[] = "requestActionable";
const char kSubmitting[] = "submitting";

QString or_dash(const std::string& text)
{
    return text.empty() ? QStringLiteral("—") : QString::fromStdString(text);
}

// One "key ... value" line of the summary; returns the value label.
QLabel* add_summary_row(QFrame* frame, const QString& key, const QString& value)
{
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 4, 0, 4);
    row->setSpacing(21);
    row->addWidget(make_share_label(frame, key, 12.5, QStringLiteral("#6b6b6b"), 50, true));
    QLabel* shown = make_share_label(frame, value, 12.5, QStringLiteral("#111111"), 75, true);
    shown->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    if (auto* line = qobject_cast<components::LineLabel*>(shown))
        line->set_elide(true);
    row->addWidget(shown, 1);
    static_cast<QVBoxLayout*>(frame->layout())->addLayout(row);
    return shown;
}

}  // namespace

RequestPanel::RequestPanel(QWidget* window, transport::RealApiClient* api, core::UserSession session,
                           core::DeviceShareSummary share, std::function<void()> done)
    : components::FormDialog(QStringLiteral("shareRequest"), QStringLiteral("机主申请临时控制"), window, false),
      api_(api),
      session_(std::move(session)),
      share_(std::move(share)),
      done_(std::move(done))
{
    auto* summary = new QFrame(this);
    summary->setObjectName(QStringLiteral("shareRequestSummary"));
    summary->setStyleSheet(
        QStringLiteral("QFrame#shareRequestSummary {background:#fafafa;border:1px solid #e8e8e8;border-radius:%1px;}")
            .arg(13));
    auto* rows = new QVBoxLayout(summary);
    rows->setContentsMargins(16, 13, 16, 13);
    rows->setSpacing(0);
    add_summary_row(summary, QStringLiteral("设备"),
                    or_dash(share_.device_name) + QStringLiteral(" · ") + or_dash(share_.device_designation));
    add_summary_row(summary, QStringLiteral("机主"), or_dash(share_.counterparty_phone));
    deadline_ = add_summary_row(summary, QStringLiteral("申请有效期"), control_state_text(share_, true));
    deadline_->setObjectName(QStringLiteral("shareRequestDeadline"));

    QVBoxLayout* body = body_layout();
    body->addWidget(summary);
    body->addSpacing(18);
    QLabel* note = make_share_label(this,
                                    QStringLiteral("同意后，机主可与你同时操作该设备，双方画面正常显示。机主空闲 10 "
                                                   "分钟后自动结束临时控制，你也可主动结束机主临时控制。"),
                                    11.5, QStringLiteral("#9a9a9a"), 50, false);
    note->setWordWrap(true);
    body->addWidget(note);
    status_ = make_share_label(this, QString(), 11.5, QStringLiteral("#b2463e"), 50, false);
    status_->setObjectName(QStringLiteral("shareRequestStatus"));
    status_->setWordWrap(true);
    // The note is the last item at this point, so inserting at count - 1 puts the status line
    // above it.
    body->insertWidget(body->count() - 1, status_);

    approve_ = components::add_form_actions(this, QStringLiteral("shareRequest"), QStringLiteral("同意控制"), true);
    reject_ = new components::Button(QStringLiteral("拒绝控制"), 1, approve_->parentWidget());
    reject_->setObjectName(QStringLiteral("shareRequestReject"));
    if (auto* footer = qobject_cast<QBoxLayout*>(approve_->parentWidget()->layout()))
        footer->insertWidget(footer->indexOf(approve_), reject_);
    connect(approve_, &QPushButton::clicked, this, [this] { answer(true); });
    connect(reject_, &QPushButton::clicked, this, [this] { answer(false); });

    // Leaves the time window out, since tick tests it; both properties must be set before the
    // first tick reads them.
    setProperty(kActionable, share_is_live(share_) && share_.control_status == 1);
    setProperty(kSubmitting, false);
    timer_ = new QTimer(this);
    timer_->setInterval(1000);
    connect(timer_, &QTimer::timeout, this, &RequestPanel::tick);
    timer_->start();
    // Without this call the buttons would ignore the window until the timer first fires a second
    // later.
    tick();
}

// Both buttons are enabled through here, so during a submission neither tick nor follow can switch
// them on, whatever the request state.
void RequestPanel::enable_answer(bool actionable)
{
    const bool enabled = actionable && !property(kSubmitting).toBool();
    approve_->setEnabled(enabled);
    reject_->setEnabled(enabled);
}

void RequestPanel::tick()
{
    const bool listed_open = property(kActionable).toBool();
    const std::optional<qint64> left = control_window_left_ms(share_);
    // Skipped once follow has closed the request, so its explanation is not overwritten a second
    // later.
    if (listed_open)
        deadline_->setText(control_state_text(share_, true));
    // Asked 545 seconds ago, a request has 55 of its 600 seconds left and can be answered; at 0 or
    // without a readable request time the buttons go off.
    enable_answer(listed_open && left && *left > 0);
}

// A null listed means the share has no row in the list, and a filled error means the read failed.
// The last known share stays in use when there is no row.
void RequestPanel::follow(const core::DeviceShareSummary* listed, const QString& error)
{
    if (listed)
        share_ = *listed;
    const bool actionable = error.isEmpty() && listed && control_request_open(*listed);
    // Tested before the missing row, so a failed read is not shown as a vanished request.
    if (!error.isEmpty())
        deadline_->setText(QStringLiteral("读取申请状态失败：%1").arg(error));
    else if (!listed)
        deadline_->setText(QStringLiteral("申请记录已不在当前列表"));
    else if (listed->control_status == 0 || listed->control_status == 4)
        deadline_->setText(QStringLiteral("本次申请已结束"));
    else
        deadline_->setText(control_state_text(*listed, true));
    // Stored so that later ticks keep this verdict; after a failed read the next good follow can
    // open the request again.
    setProperty(kActionable, actionable);
    enable_answer(actionable);
}

void RequestPanel::answer(bool approve)
{
    // Both buttons are switched together, so testing approve_ covers a refusal as well.
    if (!approve_->isEnabled() || !api_)
        return;
    setProperty(kSubmitting, true);
    approve_->setEnabled(false);
    reject_->setEnabled(false);
    status_->setText(QStringLiteral("提交中…"));
    QPointer<RequestPanel> self(this);
    api_->respond_share_control(session_, share_.id, approve, std::string(), [self](bool ok, std::string message) {
        if (!self)
            return;
        // Cleared first, because enable_answer keeps the buttons off while it is set and the tick
        // after a failure could not bring them back.
        self->setProperty(kSubmitting, false);
        if (ok) {
            // Copied out so that nothing of the panel is touched after accept closes it.
            std::function<void()> done = self->done_;
            self->accept();
            if (done)
                done();
            return;
        }
        self->status_->setText(QString::fromStdString(message));
        self->tick();
    });
}

RequestPanel* open_request_panel_dialog(QWidget* window, transport::RealApiClient* api,
                                        const core::UserSession& session, const core::DeviceShareSummary& share,
                                        std::function<void()> done)
{
    auto* panel = new RequestPanel(window, api, session, share, std::move(done));
    panel->show();
    panel->raise();
    return panel;
}

}  // namespace orvane::ui
