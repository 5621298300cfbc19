#pragma once

#include <cstdint>
#include <string>

namespace orvane::core {

// The failure of a service call, as the user is told about it.
struct ApiError {
    enum Kind : std::int32_t {
        None = 0,
        LoginExpired = 1,
        SignedInElsewhere = 2,
        Network = 3,
        Server = 4,
        InvalidResponse = 5,
    };

    std::int32_t kind = None;
    std::string message;  // UTF-8, meant for the user

    // Login expired or signed in elsewhere: the sign-in has ended.
    bool ends_session() const { return kind == LoginExpired || kind == SignedInElsewhere; }
};

}  // namespace orvane::core
