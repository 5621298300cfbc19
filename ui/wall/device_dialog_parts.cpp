// Pieces the wall's dialogs share: the modal run, the summary card, the
// detail rows and the lease text.

#include "ui/wall/device_dialogs.h"

#include "ui/components/choice_card.h"
#include "ui/components/form_dialog.h"
#include "ui/components/line_label.h"
#include "ui/components/paragraph_label.h"
#include "ui/components/typography.h"

#include <QBoxLayout>
#include <QEventLoop>
#include <QFrame>
#include <QPointer>
#include <QStringList>

namespace orvane::ui {

using components::LineLabel;
using components::ParagraphLabel;
using components::ui_font_css;

int run_dialog_modal(components::FormDialog* dialog, std::function<void(int)> finished)
{
    if (!dialog)
        return 0;
    // Keeps 0 if the dialog is destroyed without finishing. QDialog::Rejected is 0 as well, so a
    // caller cannot tell the two cases apart by the result.
    int result = 0;
    QEventLoop loop;
    // The loop is the context: neither connection outlives this call.
    QObject::connect(dialog, &QDialog::finished, &loop, [&result, &loop, &finished](int code) {
        result = code;
        // Runs inside the dialog's own signal, while its widgets still exist, so a caller can read
        // a field here. Once this function returns they may be deleted.
        if (finished)
            finished(code);
        loop.quit();
    });
    // A dialog destroyed while open, for instance along with its parent, never emits `finished`;
    // without this connection exec() would not return.
    QObject::connect(dialog, &QObject::destroyed, &loop, &QEventLoop::quit);
    dialog->show();
    dialog->raise();
    loop.exec();
    return result;
}

QVBoxLayout* add_input_summary_card(components::FormDialog* dialog)
{
    QVBoxLayout* body = dialog->body_layout();
    auto* card = new components::ChoiceCard(10, 0, body->parentWidget());
    card->setObjectName(QStringLiteral("deviceInputSummaryCard"));
    card->set_border_color(QColor(QStringLiteral("#e8e8e8")));
    card->set_fill_color(QColor(QStringLiteral("#fafafa")));
    // Building the layout on the card makes the card its parentWidget(), which prompt_device_text
    // uses as the parent of the summary rows.
    auto* rows = new QVBoxLayout(card);
    rows->setContentsMargins(16, 11, 16, 11);
    rows->setSpacing(0);
    body->addWidget(card);
    body->addSpacing(16);
    return rows;
}

QLabel* add_detail_row(QBoxLayout* layout, QWidget* parent, const QString& key, const QString& value,
                       const QString& name, bool compact, const QString& note)
{
    auto* row = new QFrame(parent);
    row->setObjectName(name + QStringLiteral("Row"));
    if (!compact) {
        // The rule selects this one frame by object name. A plain QFrame rule would also draw the
        // line under the labels inside, because QLabel derives from QFrame.
        row->setStyleSheet(
            QStringLiteral("QFrame#%1 { border:0; border-bottom:1px solid #f7f7f7; }").arg(row->objectName()));
    }
    auto* line = new QHBoxLayout(row);
    // Gives 13 px for a normal row (13.2 rounded) and 4 px for a compact one (3.96 rounded).
    const int margin = qRound(1.32 * (compact ? 3 : 10));
    line->setContentsMargins(0, margin, 0, margin);
    line->setSpacing(21);

    auto* key_label = new LineLabel(key, row);
    key_label->setStyleSheet(
        QStringLiteral("QLabel { color:#6b6b6b; %1 }").arg(ui_font_css(key_label, 12.5, components::kWeightNormal)));

    // Names and service texts land here: never rich text.
    auto* value_label = new ParagraphLabel(value, row);
    value_label->setObjectName(name);
    value_label->setTextFormat(Qt::PlainText);
    value_label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    value_label->setStyleSheet(
        QStringLiteral("QLabel { color:#111; %1 }").arg(ui_font_css(value_label, 12.5, components::kWeightBold)));

    line->addWidget(key_label);
    if (note.isEmpty()) {
        // The stretch hands the value all width the key leaves over, so its right alignment
        // reaches the row's edge.
        line->addWidget(value_label, 1);
    } else {
        // With a note, value and note are stacked in a column that takes the same stretch, so the
        // value lines up with rows that have none.
        auto* column = new QVBoxLayout;
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(3);
        column->addWidget(value_label);
        auto* note_label = new LineLabel(note, row);
        note_label->setObjectName(name + QStringLiteral("Note"));
        note_label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        note_label->setStyleSheet(QStringLiteral("QLabel { color:#9a9a9a; %1 }")
                                      .arg(ui_font_css(note_label, 11.5, components::kWeightNormal)));
        column->addWidget(note_label);
        line->addLayout(column, 1);
    }
    layout->addWidget(row);
    return value_label;
}

QString lease_remaining_text(const QDateTime& expiry, const QDateTime& now)
{
    if (!expiry.isValid() || !now.isValid())
        return QStringLiteral("租期缺失或格式错误");
    const qint64 seconds = now.secsTo(expiry);
    if (seconds <= 0)
        return QStringLiteral("已过期");
    // Rounds up to whole minutes, so a running lease shows at least "1 分". For 90061 seconds this
    // is 1502 minutes: 1 day (1440), then 62 minutes left, which makes 1 hour, and 1502 % 60 gives
    // 2 minutes, so "1 天 1 时 2 分".
    const qint64 minutes_up = (seconds + 59) / 60;
    const qint64 days = minutes_up / 1440;
    const qint64 hours = (minutes_up - 1440 * days) / 60;
    const qint64 minutes = minutes_up % 60;
    QStringList parts;
    // Parts that are zero are left out: exactly 86400 seconds reads "1 天". The list cannot end up
    // empty because `minutes_up` is at least 1 here.
    if (days > 0)
        parts << QStringLiteral("%1 天").arg(days);
    if (hours > 0)
        parts << QStringLiteral("%1 时").arg(hours);
    if (minutes > 0)
        parts << QStringLiteral("%1 分").arg(minutes);
    return parts.join(QLatin1Char(' '));
}

}  // namespace orvane::ui
