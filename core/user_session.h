#pragma once

#include <string>

namespace orvane::core {

// The signed-in user as the service knows them.
struct UserSession {
    std::string user_id;       // sent in queries and bodies
    std::string display_name;  // shown only, never sent
    std::string token;         // the Bearer credential
};

inline bool operator==(const UserSession& a, const UserSession& b)
{
    return a.user_id == b.user_id && a.display_name == b.display_name && a.token == b.token;
}

}  // namespace orvane::core
