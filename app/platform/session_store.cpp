/*
 * Keeps the signed-in session across runs in two places of the same settings store: user id and
 * display name as plain values, the token as a protected entry that repeats the user id. Saving
 * writes the plain values first and the entry second. Loading reads them in the same order and
 * accepts the token only if both user ids agree. Each function opens its own QSettings and syncs
 * it, so no settings object is shared between calls.
 */
#include "app/platform/session_store.h"

#include "sys/protected_data.h"
#include "sys/win_error.h"

#include <QDebug>

#include <QSettings>

namespace orvane::platform {
namespace {

// Passed to both protect_data and unprotect_data; changing it on one side alone would make the two
// calls disagree about stored entries.
const char kDescription[] = "Tarvo.Orvane";
const char kSessionEntry[] = "Tarvo.Orvane.Session";
const char kUserIdKey[] = "session_user_id";
const char kDisplayNameKey[] = "session_display_name";


}  // namespace

bool write_protected_value(const QString& key, const QString& first, const QString& second)
{
    QSettings settings(QStringLiteral("Tarvo"), QStringLiteral("Orvane"));
    // The zero byte separates the two strings: "u1" and "tok" become six bytes with the zero at
    // index 2.
    const QByteArray payload = first.toUtf8() + '\0' + second.toUtf8();
    const std::optional<QByteArray> sealed = sys::protect_data(payload, kDescription);
    if (!sealed) {
        // An older entry must not outlive a failed write: it could pair
        // another account's token with the new user id.
        settings.remove(key);
        settings.sync();
        return false;
    }
    settings.setValue(key, sealed->toBase64());
    settings.sync();
    // setValue reports nothing itself, so the result comes from the status after the sync.
    return settings.status() == QSettings::NoError;
}

std::optional<std::pair<QString, QString>> read_protected_value(const QString& key)
{
    QSettings settings(QStringLiteral("Tarvo"), QStringLiteral("Orvane"));
    const QByteArray stored = settings.value(key).toByteArray();
    // Strict decoding turns a damaged entry into nullopt instead of skipping bad characters. A
    // missing key gives empty bytes, which the isEmpty check rejects.
    const auto decoded = QByteArray::fromBase64Encoding(stored, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty())
        return std::nullopt;
    const std::optional<QByteArray> payload = sys::unprotect_data(decoded.decoded, kDescription);
    if (!payload)
        return std::nullopt;
    const int zero = payload->indexOf('\0');
    // Rejects both no separator (-1) and an empty first string (0). Splitting at the first zero
    // leaves later zeros in the second string.
    if (zero <= 0)
        return std::nullopt;
    return std::make_pair(QString::fromUtf8(payload->left(zero)), QString::fromUtf8(payload->mid(zero + 1)));
}

bool remove_protected_value(const QString& key)
{
    QSettings settings(QStringLiteral("Tarvo"), QStringLiteral("Orvane"));
    settings.remove(key);
    settings.sync();
    return settings.status() == QSettings::NoError;
}

void save_saved_session(const core::UserSession& session)
{
    {
        QSettings settings(QStringLiteral("Tarvo"), QStringLiteral("Orvane"));
        settings.setValue(kUserIdKey, QString::fromStdString(session.user_id));
        settings.setValue(kDisplayNameKey, QString::fromStdString(session.display_name));
        settings.sync();
    }
    write_protected_value(kSessionEntry, QString::fromStdString(session.user_id), QString::fromStdString(session.token));
}

std::optional<core::UserSession> load_saved_session()
{
    QString user_id;
    QString display_name;
    {
        QSettings settings(QStringLiteral("Tarvo"), QStringLiteral("Orvane"));
        user_id = settings.value(kUserIdKey).toString();
        display_name = settings.value(kDisplayNameKey).toString();
    }
    if (user_id.isEmpty())
        return std::nullopt;
    // read_protected_value can return nullopt without setting an error, for example on bad Base64,
    // so a stale kInvalidData from earlier work must not trigger the clearing below.
    sys::set_last_error(sys::kSuccess);
    const auto entry = read_protected_value(kSessionEntry);
    if (!entry && sys::last_error() == sys::kInvalidData) {
        // Sealed under a key that is gone (replaced after damage): it can
        // never open again, so it is dropped instead of failed on every start.
        qInfo() << "[session] saved session unreadable, dropped";
        clear_saved_session();
        return std::nullopt;
    }
    // The token counts only for the user it was saved with.
    if (!entry || entry->first != user_id || entry->second.isEmpty())
        return std::nullopt;
    return core::UserSession{user_id.toStdString(), display_name.toStdString(), entry->second.toStdString()};
}

void clear_saved_session()
{
    {
        QSettings settings(QStringLiteral("Tarvo"), QStringLiteral("Orvane"));
        settings.remove(kUserIdKey);
        settings.remove(kDisplayNameKey);
        settings.sync();
    }
    remove_protected_value(kSessionEntry);
}

}  // namespace orvane::platform
