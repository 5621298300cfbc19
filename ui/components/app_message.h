#pragma once

#include <QString>

class QWidget;

namespace orvane::ui {

// Kinds of app messages; any other value shows as information.
enum AppMessageKind { AppMessageInformation = 0, AppMessageDanger = 1, AppMessageQuestion = 2 };

// The client's one message box: a form dialog over the owner's window with
// the kind's icon, the title, the message and, when `impact` is not empty,
// a box with its lines (line feeds separate them). A confirm button and,
// when `cancel_label` is not empty, a cancel button. Blocks in a nested event
// loop until the dialog is finished; true exactly when the user confirmed.
// False without an owner, or when the owner goes away meanwhile. All texts
// show as plain text.
//
// Object names: "appMessageDialog", "appMessageIcon", "appMessageText",
// "appMessageImpact", "appMessageImpact1", …, "appMessageSubmit",
// "appMessageCancel", "appMessageClose". The dialog carries its kind in the
// dynamic property "appMessageKind".
bool show_app_message(QWidget* owner, int kind, const QString& title, const QString& text,
                      const QString& confirm_label, const QString& cancel_label = QString(),
                      const QString& impact = QString());

// The SVG document of a kind's icon.
QByteArray app_message_icon_svg(int kind);

}  // namespace orvane::ui
