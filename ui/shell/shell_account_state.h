#pragma once

#include "core/user_session.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace orvane::ui {

// The main window's account state; the shell reads and writes it through a
// pointer. A stored session always starts the shell on page 0.
struct ShellAccountState {
    std::optional<core::UserSession> session;
    std::int32_t current_page = 0;
    // Kind of the error that ended the session, and its message.
    std::optional<std::pair<std::int32_t, std::string>> end_reason;
};

}  // namespace orvane::ui
