#pragma once

#include <QString>

class QBoxLayout;
class QWidget;

namespace orvane::ui {

namespace components {
class Button;
class ParagraphLabel;
}

// "QLabel { background:transparent; border:0; padding:0; color:…; <font> }"
// with the UI font at `design_size` and `weight` for `label`.
QString login_label_style(const QWidget* label, const QString& colour, double design_size, int weight);

// Every status text of the login page goes through here: grey, or red for
// an error. The text is shown as plain text.
void show_login_message(components::ParagraphLabel* label, const QString& text, bool error);

// One "agreementLink" button in `row`; its click opens the legal document
// `document` ("user" or "privacy") over `page_root`.
components::Button* add_agreement_link(QBoxLayout* row, QWidget* page_root, const QString& title,
                                       const QString& document);

// Opens the legal document dialog for `document` over `page_root`, with
// "返回登录" to go back.
void open_legal_document(QWidget* page_root, const QString& document, const QString& title);

}  // namespace orvane::ui
