#pragma once

#include <QString>

#include <optional>
#include <utility>

namespace orvane::ui {

// What the login page remembers between runs, in the "Tarvo"/"Orvane"
// settings. A value of the wrong type reads as missing.
struct RememberedLogin {
    QString account;                // "account"
    bool remember_password = false; // "remember_password", defaulting to the older "remember_account"
    // The protected (account, password) pair; read only when remembering.
    std::optional<std::pair<QString, QString>> saved_password;
    bool remember_phone = false;    // "remember_phone"
    QString phone;                  // "sms_account", only when remember_phone
    bool agreement_accepted = false;  // "agreement_accepted"
};

inline constexpr char kLoginEntry[] = "Tarvo.Orvane.Login";

// Reads the remembered values and drops the older key "remember_account".
RememberedLogin read_remembered_login();

// The check boxes' writes.
void forget_saved_password();
void store_remember_phone(bool on);
void store_agreement_accepted(bool on);

// What a successful sign-in leaves for the next page: with a password the
// account, the remember choice and, when remembering, the protected
// (account, password) pair; with an SMS code the remember-phone choice and,
// when on, the phone.
void store_signed_in_account(const QString& account, const QString& password, bool remember_password);
void store_signed_in_phone(const QString& phone, bool remember_phone);

}  // namespace orvane::ui
