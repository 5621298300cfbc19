#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace orvane::sys {

// Stand-in for the per-user data protection service: AES-256-GCM with a
// fresh 12-byte nonce per call and the description as associated data,
// under a 32-byte key that only the current user can read
// ("$XDG_DATA_HOME/Tarvo/protection/user.key", folder 0700, file 0600).
// The key is made on the first protect, never by unprotect. A key folder of
// ours with other rights is narrowed to 0700 again; a folder or key file of
// another owner, or a key open to others, is never used nor changed, and
// protect says why once per run in the log; a key of ours with the wrong
// size (a write cut short) is replaced by a fresh key on the next protect.
// Protected form: nonce | ciphertext | tag. unprotect_data leaves last error
// 13 (ERROR_INVALID_DATA) when the key is usable but the bytes do not open
// under it, which no later call can change.
std::optional<QByteArray> protect_data(const QByteArray& plain, const QByteArray& description);
std::optional<QByteArray> unprotect_data(const QByteArray& protected_bytes, const QByteArray& description);

QString protection_key_path();

}  // namespace orvane::sys
