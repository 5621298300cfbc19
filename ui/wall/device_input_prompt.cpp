// The one-line text prompt of the wall (device rename, group names) and its
// submission: local check, busy state, the caller's request and its outcome.

#include "ui/wall/device_dialogs.h"

#include "ui/components/button.h"
#include "ui/components/form_dialog.h"
#include "ui/components/input.h"
#include "ui/components/line_label.h"
#include "ui/components/paragraph_label.h"
#include "ui/components/typography.h"

#include <QBoxLayout>
#include <QPointer>

namespace orvane::ui {

using components::Button;
using components::FormDialog;
using components::Input;
using components::ParagraphLabel;

namespace {

const QString kPrefix = QStringLiteral("deviceInput");

// The widgets a submission touches, each held weakly: the request may
// answer after the prompt is gone.
struct PromptParts {
    QPointer<FormDialog> dialog;
    QPointer<Input> field;
    QPointer<Button> submit;
    QPointer<ParagraphLabel> hint;
};

void show_hint(ParagraphLabel* hint, const QString& text, const char* colour)
{
    hint->setText(text);
    // setStyleSheet replaces the label's whole sheet, so the font has to be written again with
    // each change of colour.
    hint->setStyleSheet(QStringLiteral("QLabel { color:%1; %2 }")
                            .arg(QLatin1String(colour),
                                 components::ui_font_css(hint, 11.5, components::kWeightNormal)));
}

// The outcome of a submission: success closes the prompt; a refusal makes
// it editable again with the message in red.
void finish_device_input(const PromptParts& parts, bool ok, const std::string& message)
{
    // The user may have closed the prompt while the request was running; its answer is then
    // dropped.
    if (!parts.dialog)
        return;
    if (ok) {
        // Accepting emits `finished`, whose handler in prompt_device_text reads the field. The
        // field is still disabled at this point, so the text returned is the one that was
        // submitted.
        parts.dialog->accept();
        return;
    }
    // Undoes exactly what submit_device_input changed, leaving the typed text in place so the user
    // can correct it and try again.
    if (parts.field)
        parts.field->setEnabled(true);
    if (parts.submit) {
        parts.submit->setEnabled(true);
        parts.submit->setText(QStringLiteral("确定"));
    }
    if (parts.hint)
        show_hint(parts.hint, QString::fromStdString(message), "#b2463e");
}

// "确定": an empty name is refused here; anything else goes to the caller's
// request while the field and the button wait.
void submit_device_input(const PromptParts& parts, const DeviceInputSubmit& submit)
{
    if (!parts.dialog || !parts.field || !parts.submit || !parts.hint)
        return;
    const QString text = parts.field->text().trimmed();
    // Returns before anything is disabled, so the prompt stays editable. A text of spaces counts
    // as empty because it is trimmed first.
    if (text.isEmpty()) {
        show_hint(parts.hint, QStringLiteral("不能为空"), "#b2463e");
        return;
    }
    // The busy state has to be set before `submit` is called. The completion may run inside that
    // call, and disabling the widgets afterwards would lock a prompt that a refusal had just made
    // editable again.
    parts.field->setEnabled(false);
    parts.submit->setEnabled(false);
    parts.submit->setText(QStringLiteral("提交中…"));
    show_hint(parts.hint, QStringLiteral("正在提交…"), "#9a9a9a");
    // Calling an empty std::function throws, so a missing `submit` is handled as an immediate
    // success.
    if (!submit) {
        // Nothing to send: the text itself is the answer.
        finish_device_input(parts, true, {});
        return;
    }
    // The completion carries its own copy of the weak pointers. Closing the prompt does not
    // withdraw the request here; the late answer simply finds no dialog.
    submit(text, [parts](bool ok, std::string message) { finish_device_input(parts, ok, message); });
}

}  // namespace

QString prompt_device_text(QWidget* owner, const QString& title, const QString& caption, const QString& initial,
                           int max_length, DeviceInputSubmit submit, const SummaryRows& summary, const QString& hint)
{
    auto* dialog = new FormDialog(kPrefix, title, owner, false);
    QVBoxLayout* body = dialog->body_layout();
    QWidget* panel = body->parentWidget();

    if (!summary.empty()) {
        QVBoxLayout* rows = add_input_summary_card(dialog);
        for (std::size_t i = 0; i < summary.size(); ++i) {
            // Compact rows named "deviceInputSummary0", "deviceInputSummary1" and so on; the index
            // keeps the object names distinct, which each row's parts build on.
            add_detail_row(rows, rows->parentWidget(), summary[i].first, summary[i].second,
                           QStringLiteral("deviceInputSummary%1").arg(i), true);
        }
    }

    auto* caption_label = new components::LineLabel(caption, panel);
    caption_label->setObjectName(QStringLiteral("deviceInputCaption"));
    caption_label->setStyleSheet(QStringLiteral("QLabel { color:#6b6b6b; %1 }")
                                     .arg(components::ui_font_css(caption_label, 12.5, components::kWeightNormal)));
    body->addWidget(caption_label);
    body->addSpacing(11);

    auto* field = new Input(Input::Plain, panel);
    field->setObjectName(QStringLiteral("deviceInputField"));
    // Zero or a negative value leaves the field's own limit alone. With a limit of 10, a
    // 12-character initial text is cut to its first 10 characters.
    if (max_length > 0)
        field->setMaxLength(max_length);
    field->setText(initial);
    body->addWidget(field);
    body->addSpacing(11);

    auto* hint_label = new ParagraphLabel(QString(), panel);
    hint_label->setObjectName(QStringLiteral("deviceInputHint"));
    hint_label->setTextFormat(Qt::PlainText);
    show_hint(hint_label, hint, "#9a9a9a");
    body->addWidget(hint_label);

    Button* ok = components::add_form_actions(dialog, kPrefix, QStringLiteral("确定"), true);
    // Filled only after all four widgets exist, since submit_device_input does nothing when one of
    // them is null.
    const PromptParts parts{dialog, field, ok, hint_label};
    // The connection owns `submit` from here on, so the same function serves every retry after a
    // refusal and lives as long as the connection.
    QObject::connect(ok, &QPushButton::clicked, dialog,
                     [parts, submit = std::move(submit)] { submit_device_input(parts, submit); });
    // Enter in the field submits, as the button would.
    QObject::connect(field, &QLineEdit::returnPressed, ok, [ok] {
        // A disabled button means a submission is running, so Enter cannot start a second one.
        if (ok->isEnabled())
            ok->click();
    });

    // With the initial text selected, typing replaces it at once.
    field->setFocus(Qt::OtherFocusReason);
    field->selectAll();
    // Filled from within the dialog's `finished` signal because the field may be deleted by the
    // time run_dialog_modal returns. Cancelling or destroying the dialog leaves it empty, and an
    // accepted text is never empty, so callers can tell the two apart.
    QString result;
    run_dialog_modal(dialog, [&result, field = QPointer<Input>(field)](int code) {
        if (code == QDialog::Accepted && field)
            result = field->text().trimmed();
    });
    return result;
}

QString prompt_group_name(QWidget* owner, const QString& title, const QString& initial, DeviceInputSubmit submit,
                          const SummaryRows& summary)
{
    // The hint depends on an exact match of the title. Any title other than "新建分组" gets the rename
    // hint, so a changed wording at the caller would switch the hint as well.
    const QString hint = title == QStringLiteral("新建分组") ? QStringLiteral("新建后可在设备右键菜单里把设备移入该分组。")
                                                          : QStringLiteral("改名不影响组内设备，也不影响云机数据。");
    // The limit of 10 is also spelled out in the caption; the two have to change together.
    return prompt_device_text(owner, title, QStringLiteral("分组名称（最长 10 字）"), initial, 10, std::move(submit),
                              summary, hint);
}

QString prompt_device_rename(QWidget* parent, const core::DeviceSummary& device, DeviceInputSubmit submit)
{
    // The limit of 10 is repeated in the hint text and must match it. The number and plan shown
    // above the field identify the device while its name is being edited.
    return prompt_device_text(parent, QStringLiteral("重命名设备"), QStringLiteral("设备名称"),
                              QString::fromStdString(device.nick_name), 10, std::move(submit),
                              {{QStringLiteral("编号"), QString::fromStdString(device.device_designation)},
                               {QStringLiteral("套餐等级"), QString::fromStdString(device.plan_name)}},
                              QStringLiteral("最多10个字符；改名不影响云机内的数据。"));
}

}  // namespace orvane::ui
