#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace orvane::sys {

// Stand-in for the per-user data protection service: AES-256-GCM with a
// fresh 12-byte nonce per call and the description as associated data,
// under a 32-byte key that only the current user can read
// ("$XDG_DATA_HOME/Tarvo/protection/user.key", folder 0700, file 0600).
// The key is made on the first protect, never by unprotect; a key file of
// the wrong size, of another owner or open to others is never used.
// Protected form: nonce | ciphertext | tag.
std::optional<QByteArray> protect_data(const QByteArray& plain, const QByteArray& description);
std::optional<QByteArray> unprotect_data(const QByteArray& protected_bytes, const QByteArray& description);

QString protection_key_path();

}  // namespace orvane::sys
