#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvane::core {

// What the sign-in window asks the service for.
struct LoginRequest {
    std::int32_t mode = 0;  // 0 account and password, otherwise phone and SMS code
    std::string phone;
    std::string credential;  // password (mode 0) or SMS code
    bool agreement_accepted = false;
    std::string replace_session_id;  // a signed-in device to sign out at the device limit
};

// One signed-in device of an account that is at its device limit.
struct LoginSession {
    std::string id;
    std::string client_name;
    std::string created_at;
};

struct LoginResult {
    bool ok = false;
    std::string user_id;
    std::string display_name;
    std::string token;
    std::string error;
    std::vector<LoginSession> sessions;  // only at the device limit
};

// Whether the account's screens are viewed here, and whether they can be.
struct AccountViewer {
    std::int32_t code = 0;
    bool active = false;
    bool ready = false;
    std::string message;
};

struct DesktopRelease {
    std::string version;
    std::string download_link;
    std::string notes;
};

}  // namespace orvane::core
