/*
 * Keeps the login page's remembered values in two places: plain choices, the account and the phone
 * in QSettings, and the password, paired with its account, in the platform's protected store. The
 * page reads everything in one call while it is built, the check boxes write single choices, and a
 * sign-in writes the account or phone with its choice. The functions share no object; each opens
 * the same settings for itself, so the names and keys must match throughout.
 */
#include "ui/account/login_settings.h"

#include "app/platform/session_store.h"

#include <QSettings>

namespace orvane::ui {

namespace {


// Accepts a real bool, a number, or the words true, false, 1 and 0 in any case, because a settings
// backend may hand a stored bool back as text. Anything else, such as "yes", gives nullopt, so the
// caller picks the default.
std::optional<bool> read_bool(const QSettings& settings, const QString& key)
{
    const QVariant value = settings.value(key);
    if (value.type() == QVariant::Bool)
        return value.toBool();
    if (value.type() == QVariant::String) {
        const QString text = value.toString().trimmed().toLower();
        if (text == QLatin1String("true") || text == QLatin1String("1"))
            return true;
        if (text == QLatin1String("false") || text == QLatin1String("0"))
            return false;
    }
    if (value.type() == QVariant::Int || value.type() == QVariant::LongLong)
        return value.toLongLong() != 0;
    return std::nullopt;
}

// The type is checked first because toString would also turn a number into text.
QString read_string(const QSettings& settings, const QString& key)
{
    const QVariant value = settings.value(key);
    return value.type() == QVariant::String ? value.toString() : QString();
}

}  // namespace

RememberedLogin read_remembered_login()
{
    RememberedLogin login;
    {
        QSettings settings(QStringLiteral("Tarvo"), QStringLiteral("Orvane"));
        login.account = read_string(settings, QStringLiteral("account"));
        const bool older = read_bool(settings, QStringLiteral("remember_account")).value_or(false);
        // A readable remember_password wins, even when it is false and the older key is true.
        login.remember_password = read_bool(settings, QStringLiteral("remember_password")).value_or(older);
        if (settings.contains(QStringLiteral("remember_account"))) {
            settings.remove(QStringLiteral("remember_account"));
            settings.sync();
        }
        login.remember_phone = read_bool(settings, QStringLiteral("remember_phone")).value_or(false);
        if (login.remember_phone)
            login.phone = read_string(settings, QStringLiteral("sms_account"));
        login.agreement_accepted = read_bool(settings, QStringLiteral("agreement_accepted")).value_or(false);
    }
    // Without the choice the protected store is not touched at all.
    if (login.remember_password)
        login.saved_password = platform::read_protected_value(QLatin1String(kLoginEntry));
    return login;
}

void forget_saved_password()
{
    {
        // The block destroys the settings object, which writes out pending changes, before the
        // protected entry is removed.
        QSettings settings(QStringLiteral("Tarvo"), QStringLiteral("Orvane"));
        settings.setValue(QStringLiteral("remember_password"), false);
    }
    platform::remove_protected_value(QLatin1String(kLoginEntry));
}

void store_remember_phone(bool on)
{
    QSettings settings(QStringLiteral("Tarvo"), QStringLiteral("Orvane"));
    settings.setValue(QStringLiteral("remember_phone"), on);
    if (!on)
        settings.remove(QStringLiteral("sms_account"));
}

void store_agreement_accepted(bool on)
{
    QSettings settings(QStringLiteral("Tarvo"), QStringLiteral("Orvane"));
    settings.setValue(QStringLiteral("agreement_accepted"), on);
    settings.sync();
}

// The account is stored whatever the choice; without remembering, a pair left by an earlier
// sign-in is removed.
void store_signed_in_account(const QString& account, const QString& password, bool remember_password)
{
    {
        QSettings settings(QStringLiteral("Tarvo"), QStringLiteral("Orvane"));
        settings.setValue(QStringLiteral("account"), account);
        settings.setValue(QStringLiteral("remember_password"), remember_password);
    }
    if (remember_password)
        platform::write_protected_value(QLatin1String(kLoginEntry), account, password);
    else
        platform::remove_protected_value(QLatin1String(kLoginEntry));
}

void store_signed_in_phone(const QString& phone, bool remember_phone)
{
    QSettings settings(QStringLiteral("Tarvo"), QStringLiteral("Orvane"));
    settings.setValue(QStringLiteral("remember_phone"), remember_phone);
    if (remember_phone)
        settings.setValue(QStringLiteral("sms_account"), phone);
    else
        settings.remove(QStringLiteral("sms_account"));
}

}  // namespace orvane::ui
