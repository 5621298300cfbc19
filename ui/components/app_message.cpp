/*
 * Builds a message dialog, waits for its end in a local event loop and returns the outcome as a
 * bool. The frame, header row and action buttons come from FormDialog and add_form_actions; cancel
 * and close are then looked up by object name to be adjusted. Other events run while the caller
 * waits, so the dialog may be destroyed in the meantime, and a QPointer is tested before its
 * result is read. The icon is generated as SVG text for the kind and rendered to a pixmap.
 */
#include "ui/components/app_message.h"

#include "ui/components/button.h"
#include "ui/components/choice_card.h"
#include "ui/components/form_dialog.h"
#include "ui/components/paragraph_label.h"
#include "ui/components/typography.h"

#include <QDebug>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QSvgRenderer>
#include <QVBoxLayout>

namespace orvane::ui {

using components::Button;
using components::ChoiceCard;
using components::FormDialog;
using components::ParagraphLabel;

namespace {

const QString kPrefix = QStringLiteral("appMessage");

QPixmap icon_pixmap(int kind)
{
    QPixmap pixmap(26, 26);
    // A new QPixmap has undefined content, and the icon's strokes do not cover the whole square.
    pixmap.fill(Qt::transparent);
    QSvgRenderer renderer(app_message_icon_svg(kind));
    QPainter painter(&pixmap);
    // The 24-unit view box is stretched to 26 px, so the 1.6 stroke becomes about 1.73 px wide.
    renderer.render(&painter, QRectF(0, 0, 26, 26));
    return pixmap;
}

}  // namespace

QByteArray app_message_icon_svg(int kind)
{
    QByteArray colour = "#111111";
    // Strokes such as h.01 have almost no length; the round line caps turn them into dots.
    QByteArray paths = "<circle cx='12' cy='12' r='8.5'/><path d='M12 10v6'/><path d='M12 7.5h.01'/>";
    if (kind == AppMessageDanger) {
        colour = "#b2463e";
        paths = "<path d='M12 3.6 21 19.4H3z'/><path d='M12 9.4v4.2'/><path d='M12 16.6h.01'/>";
    } else if (kind == AppMessageQuestion) {
        paths = "<circle cx='12' cy='12' r='8.5'/><path d='M9.6 9.6a2.5 2.5 0 1 1 3.4 2.3c-.7.3-1 .9-1 1.7v.3'/>"
                "<path d='M12 17.2h.01'/>";
    }
    return "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' fill='none' stroke='" + colour +
           "' stroke-width='1.6' stroke-linecap='round' stroke-linejoin='round'>" + paths + "</svg>";
}

bool show_app_message(QWidget* owner, int kind, const QString& title, const QString& text,
                      const QString& confirm_label, const QString& cancel_label, const QString& impact)
{
    if (!owner) {
        qWarning().noquote() << "[app-message] no owner window for message title=" << title;
        return false;
    }
    QPointer<FormDialog> dialog = new FormDialog(kPrefix, title, owner, true);
    // The result is read after the dialog has closed, so closing must not delete it. This function
    // deletes it at the end instead.
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    dialog->setProperty("appMessageKind", kind);
    QWidget* panel = dialog->panel();

    auto* icon = new QLabel(panel);
    icon->setObjectName(QStringLiteral("appMessageIcon"));
    icon->setFixedSize(29, 29);
    icon->setAlignment(Qt::AlignCenter);
    icon->setPixmap(icon_pixmap(kind));
    dialog->header_row()->insertWidget(0, icon);

    QVBoxLayout* body = dialog->body_layout();
    auto* message = new ParagraphLabel(text, body->parentWidget());
    message->setObjectName(QStringLiteral("appMessageText"));
    message->set_line_height(22.5);
    message->setStyleSheet(QStringLiteral("QLabel { color:#6b6b6b; %1 }")
                               .arg(components::ui_font_css(message, 12.5, components::kWeightNormal)));
    body->addWidget(message);

    if (!impact.isEmpty()) {
        body->addSpacing(13);
        auto* box = new ChoiceCard(10, 0, body->parentWidget());
        box->setObjectName(QStringLiteral("appMessageImpactBox"));
        box->set_fill_color(QColor("#fafafa"));
        box->set_border_color(QColor("#e8e8e8"));
        auto* lines = new QVBoxLayout(box);
        lines->setContentsMargins(16, 13, 16, 13);
        lines->setSpacing(5);
        // split keeps empty parts, so "a\n\nb" makes three labels with an empty one in the middle.
        // They are named appMessageImpact, appMessageImpact1 and appMessageImpact2.
        const QStringList parts = impact.split(QLatin1Char('\n'));
        for (int i = 0; i < parts.size(); ++i) {
            auto* line = new ParagraphLabel(parts[i], box);
            line->setObjectName(i == 0 ? QStringLiteral("appMessageImpact")
                                       : QStringLiteral("appMessageImpact%1").arg(i));
            line->set_line_height(21.275);
            line->setFont(components::make_ui_font(line, 11.5, components::kWeightNormal));
            line->setStyleSheet(QStringLiteral("color:#6b6b6b;"));
            lines->addWidget(line);
        }
        body->addWidget(box);
    }

    Button* confirm = components::add_form_actions(dialog, kPrefix, confirm_label, true);
    // The accent marks a dangerous choice, so a danger message that offers no cancel button keeps
    // the ordinary confirm button.
    confirm->set_accent(kind == AppMessageDanger && !cancel_label.isEmpty());
    confirm->setDefault(true);
    QObject::connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
    // The dialog's parts live in its canvas, under the panel.
    if (auto* cancel = panel->findChild<QPushButton*>(kPrefix + QStringLiteral("Cancel"))) {
        cancel->setText(cancel_label);
        cancel->setVisible(!cancel_label.isEmpty());
        // Push buttons in a QDialog are auto-default and take over Enter when focused. Switching
        // that off here and on the close button leaves Enter with the confirm button.
        cancel->setAutoDefault(false);
    }
    if (auto* close = panel->findChild<QPushButton*>(kPrefix + QStringLiteral("Close")))
        close->setAutoDefault(false);

    QEventLoop loop;
    QObject::connect(dialog, &QDialog::finished, &loop, &QEventLoop::quit);
    // If the owner is destroyed during the wait, its child dialog goes too without emitting
    // finished. Without this connection the loop would then keep running and the caller would
    // never return.
    QObject::connect(dialog, &QObject::destroyed, &loop, &QEventLoop::quit);
    dialog->show();
    dialog->raise();
    confirm->setFocus(Qt::OtherFocusReason);
    loop.exec();

    // A null pointer here means the dialog was destroyed during the loop, which counts as not
    // confirmed.
    if (!dialog)
        return false;
    const bool accepted = dialog->result() == QDialog::Accepted;
    delete dialog.data();
    return accepted;
}

}  // namespace orvane::ui
