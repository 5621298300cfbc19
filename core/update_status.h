#pragma once

#include <cstdint>
#include <string>

namespace orvane::core {

// What the update service knows and does, handed to its status handler
// after every change. Texts are UTF-8.
struct DesktopUpdateStatus {
    // 0 idle (nothing to install, or already latest), 1 checking,
    // 2 downloading, 3 ready to install, 4 failed.
    std::int32_t state = 0;
    std::string version;       // the release's version; the held record's while one is held
    std::string notes;
    bool force_update = false;
    std::string kind;          // "patch" or "full"
    std::string base_version;  // the version a patch applies to, as the service sent it
    std::string url;           // package download URL
    std::string sha256;        // 64 lower-case hexadecimal digits
    std::int64_t size = 0;     // package size in bytes
    std::int32_t progress = 0;  // 0..99 while downloading, 100 once verified or restored
    std::string pending_path;  // the pending record while one is held
    std::string archive;       // the package's file name
    std::string message;       // the last failure, shown with state 4
};

}  // namespace orvane::core
