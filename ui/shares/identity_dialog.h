#pragma once

#include <QString>

#include <array>
#include <functional>
#include <string>
#include <utility>

class QWidget;

namespace orvane::ui::components {
class FormDialog;
}

namespace orvane::ui {

// (label, value) of the operation, the device and the counterparty.
using IdentityRows = std::array<std::pair<QString, QString>, 3>;
// Sends the typed password; `done` tells how it went (a failure's message
// is shown in the dialog, which stays for another try).
using IdentitySubmit =
    std::function<void(std::string password, std::function<void(bool ok, std::string message)> done)>;
// Runs once a submission succeeded, with its message.
using IdentityCompletion = std::function<void(std::string message)>;

// "确认身份": the account password confirming an operation, over `host`.
// The password is masked, never shown or logged, and cleared from the field
// after every submission; the dialog deletes itself when it closes.
components::FormDialog* open_identity_dialog(QWidget* host, const QString& prefix, const IdentityRows& rows,
                                             const QString& note, const QString& confirm_text, IdentitySubmit submit,
                                             IdentityCompletion completion);

}  // namespace orvane::ui
