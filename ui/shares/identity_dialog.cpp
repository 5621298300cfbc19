/*
 * Asks for the account password before an operation and hands it to the caller's submit callback.
 * A click or Enter leads to confirm_identity, which checks the text, locks the field and the
 * button, and passes submit a done callback. A failed done unlocks the form and shows the message
 * for another try; a successful one closes the dialog and runs the completion. The dialog deletes
 * itself on close while a submission may still be running, so its parts are held weakly.
 */
#include "ui/shares/identity_dialog.h"

#include "ui/components/button.h"
#include "ui/components/form_dialog.h"
#include "ui/components/input.h"
#include "ui/components/line_label.h"
#include "ui/components/typography.h"
#include "ui/shares/share_text.h"

#include <QBoxLayout>
#include <QFrame>
#include <QLabel>
#include <QPointer>

#include <algorithm>

namespace orvane::ui {

using components::Button;
using components::FormDialog;
using components::Input;

namespace {

const QString kRed = QStringLiteral("#b2463e");
const QString kGrey = QStringLiteral("#9a9a9a");

struct IdentityParts {
    QPointer<FormDialog> dialog;
    QPointer<Input> field;
    QPointer<Button> confirm;
    QPointer<QLabel> status;
};

// Used before anything is sent, so the typed text and the enabled controls stay as they are. The
// caller must have tested the parts already.
void refuse(const IdentityParts& parts, const QString& text)
{
    set_share_status_text(parts.status, text, kRed);
    parts.field->setFocus(Qt::OtherFocusReason);
}

void confirm_identity(const IdentityParts& parts, const IdentitySubmit& submit, const IdentityCompletion& completion)
{
    if (!parts.dialog || !parts.field || !parts.confirm || !parts.status)
        return;
    const QString typed = parts.field->text();
    // Trimming serves just the emptiness test: six blanks are refused here, but a password with
    // blanks at its ends is sent as typed.
    if (typed.trimmed().isEmpty()) {
        refuse(parts, QStringLiteral("请输入当前账号登录密码"));
        return;
    }
    if (typed.size() < 6 || typed.size() > 20) {
        refuse(parts, QStringLiteral("密码长度应为 6-20 个字符"));
        return;
    }
    // Locked until done reports, so one password is not submitted twice; Enter is covered too, as
    // its handler checks the button.
    parts.field->setEnabled(false);
    parts.confirm->setEnabled(false);
    set_share_status_text(parts.status, QStringLiteral("提交中…"), kGrey);
    auto done = [parts, completion](bool ok, std::string message) {
        if (parts.dialog) {
            if (parts.field)
                parts.field->clear();
            if (!ok) {
                // The field must be enabled again before it can take the focus below.
                if (parts.field)
                    parts.field->setEnabled(true);
                if (parts.confirm)
                    parts.confirm->setEnabled(true);
                set_share_status_text(parts.status, QString::fromStdString(message), kRed);
                if (parts.field)
                    parts.field->setFocus(Qt::OtherFocusReason);
                return;
            }
            parts.dialog->accept();
        }
        // Stands outside the dialog test, so a success that arrives after the dialog was closed
        // still reaches the completion.
        if (ok && completion)
            completion(message);
    };
    if (submit)
        submit(typed.toStdString(), std::move(done));
}

}  // namespace

FormDialog* open_identity_dialog(QWidget* host, const QString& prefix, const IdentityRows& rows, const QString& note,
                                 const QString& confirm_text, IdentitySubmit submit, IdentityCompletion completion)
{
    auto* dialog = new FormDialog(prefix, QStringLiteral("确认身份"), host, false);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QVBoxLayout* body = dialog->body_layout();
    QWidget* panel = body->parentWidget();

    auto* summary = new QFrame(panel);
    summary->setObjectName(prefix + QStringLiteral("Summary"));
    // The selector names the frame, because a plain QFrame rule would also put the border on the
    // labels inside: QLabel derives from QFrame.
    summary->setStyleSheet(QStringLiteral("QFrame#%1 { background:%2; border:1px solid %3; border-radius:%4px; }")
                               .arg(summary->objectName(), QStringLiteral("#fafafa"), QStringLiteral("#e8e8e8"))
                               .arg(13));
    auto* summary_layout = new QVBoxLayout(summary);
    summary_layout->setContentsMargins(16, 13, 16, 13);
    summary_layout->setSpacing(0);
    // Name endings by position, matching the three entries of IdentityRows; a reordered row would
    // get the wrong object name.
    static const char* const keys[] = {"Operation", "Device", "Counterparty"};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        auto* row = new QHBoxLayout;
        row->setContentsMargins(0, 4, 0, 4);
        row->setSpacing(21);
        row->addWidget(make_share_label(summary, rows[i].first, 12.5, QStringLiteral("#6b6b6b"),
                                        components::kWeightNormal, true));
        QLabel* value = make_share_label(summary, rows[i].second, 12.5, QStringLiteral("#111111"),
                                         components::kWeightBold, true);
        value->setObjectName(prefix + QLatin1String(keys[i]));
        value->setToolTip(rows[i].second);
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // The cast relies on make_share_label returning a LineLabel for these arguments. Long
        // values are cut, the tooltip keeps the full text, and the Ignored policy lets the label
        // shrink instead of widening the dialog.
        static_cast<components::LineLabel*>(value)->set_elide(true);
        value->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        row->addWidget(value, 1);
        summary_layout->addLayout(row);
    }
    body->addWidget(summary);
    body->addSpacing(18);
    body->addWidget(make_share_label(panel, QStringLiteral("当前账号登录密码"), 12.5, QStringLiteral("#6b6b6b"),
                                     components::kWeightNormal, true));
    body->addSpacing(11);
    auto* field = new Input(Input::Plain, panel);
    field->setObjectName(prefix + QStringLiteral("Password"));
    field->setEchoMode(QLineEdit::Password);
    field->setMaxLength(20);
    field->setPlaceholderText(QStringLiteral("6-20 位密码"));
    body->addWidget(field);
    body->addSpacing(11);
    // Starts with the note; refusals, progress and errors later replace it in the same label.
    QLabel* status = make_share_label(panel, note, 11.5, kGrey, components::kWeightNormal, false);
    status->setObjectName(prefix + QStringLiteral("Status"));
    status->setWordWrap(true);
    status->setMinimumHeight(22);
    body->addWidget(status);

    Button* confirm = components::add_form_actions(dialog, prefix, confirm_text, true);
    confirm->setObjectName(prefix + QStringLiteral("Confirm"));
    const IdentityParts parts {dialog, field, confirm, status};
    QObject::connect(confirm, &QPushButton::clicked, dialog,
                     [parts, submit = std::move(submit), completion = std::move(completion)] {
                         confirm_identity(parts, submit, completion);
                     });
    // Enter goes through click, so it takes the same path as the mouse and does nothing while a
    // submission has the button disabled.
    QObject::connect(field, &QLineEdit::returnPressed, confirm, [confirm] {
        if (confirm->isEnabled())
            confirm->click();
    });

    dialog->show();
    dialog->raise();
    field->setFocus(Qt::OtherFocusReason);
    return dialog;
}

}  // namespace orvane::ui
