/*
 * Appends caption-and-field rows and read-only label-and-value rows to the body layout of a form
 * dialog, in call order. The widgets made here are parented to the dialog's panel or to a frame
 * inside it, so they go when the dialog does.
 */
#include "ui/account/settings_form_rows.h"

#include "ui/components/form_dialog.h"
#include "ui/components/line_label.h"
#include "ui/components/paragraph_label.h"
#include "ui/components/typography.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace orvane::ui {

using components::kWeightNormal;

void add_form_row(components::FormDialog* dialog, const QString& caption, QLayout* field)
{
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(13);
    auto* label = new components::LineLabel(caption, dialog->panel());
    label->setFixedWidth(116);
    label->setStyleSheet(
        QStringLiteral("QLabel { color:#6b6b6b; %1 }").arg(components::ui_font_css(label, 12.5, kWeightNormal)));
    row->addWidget(label);
    // The stretch gives the field all the width left over by the fixed caption, so fields line up
    // from row to row.
    row->addLayout(field, 1);
    dialog->body_layout()->addLayout(row);
    dialog->body_layout()->addSpacing(13);
}

void add_form_field(components::FormDialog* dialog, const QString& caption, QWidget* field)
{
    auto* layout = new QHBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(13);
    // The wrapping layout lets a single widget take the same path as a field made of several.
    layout->addWidget(field);
    add_form_row(dialog, caption, layout);
}

QLabel* add_info_row(components::FormDialog* dialog, const QString& label, const QString& value,
                     const QString& object_name)
{
    auto* frame = new QFrame(dialog->panel());
    frame->setObjectName(object_name);
    // The selector keeps the rule off the labels inside the frame, so object_name must be a
    // non-empty name usable in a style sheet. `border:0` has to come first, or it would erase the
    // bottom line.
    frame->setStyleSheet(QStringLiteral("QFrame#%1 { border:0; border-bottom:1px solid #f7f7f7; }").arg(object_name));
    auto* row = new QHBoxLayout(frame);
    row->setContentsMargins(0, 13, 0, 13);
    row->setSpacing(21);
    auto* caption = new components::LineLabel(label, frame);
    caption->setObjectName(QStringLiteral("settingsRowLabel"));
    caption->setFont(components::make_ui_font(caption, 12.5, kWeightNormal));
    caption->setStyleSheet(QStringLiteral("color:#6b6b6b;"));
    row->addWidget(caption);
    row->addStretch();
    auto* shown = new components::ParagraphLabel(value, frame);
    shown->setObjectName(QStringLiteral("settingsRowValue"));
    shown->setFont(components::make_ui_font(shown, 12.5, kWeightNormal));
    shown->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(shown, 1);
    dialog->body_layout()->addWidget(frame);
    // The frame owns the label; the caller may keep the pointer to change the value later, but
    // must not delete it.
    return shown;
}

}  // namespace orvane::ui
