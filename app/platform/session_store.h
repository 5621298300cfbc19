#pragma once

#include "core/user_session.h"

#include <QString>

#include <optional>
#include <utility>

namespace orvane::platform {

// A pair of strings kept encrypted for the current user under a key of the
// "Tarvo"/"Orvane" settings (Base64 of the protected bytes). The first
// string must be non-empty and free of zero characters.
bool write_protected_value(const QString& key, const QString& first, const QString& second);
std::optional<std::pair<QString, QString>> read_protected_value(const QString& key);
bool remove_protected_value(const QString& key);

// The signed-in session kept across runs.
void save_saved_session(const core::UserSession& session);
std::optional<core::UserSession> load_saved_session();
void clear_saved_session();

}  // namespace orvane::platform
