#pragma once

// Rows of the settings page's form dialogs.

#include <QString>

class QLabel;
class QLayout;
class QWidget;

namespace orvane::ui {

namespace components {
class FormDialog;
}

// A caption 116 px wide beside the field layout, then 13 px of space.
void add_form_row(components::FormDialog* dialog, const QString& caption, QLayout* field);
// The same with one widget as the field.
void add_form_field(components::FormDialog* dialog, const QString& caption, QWidget* field);
// A label and its value on one line with a light rule under it; returns the
// value label (plain text, right aligned).
QLabel* add_info_row(components::FormDialog* dialog, const QString& label, const QString& value,
                     const QString& object_name);

}  // namespace orvane::ui
