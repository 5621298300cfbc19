#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvane::core {

// The user's cloud-disk quota and use, in bytes.
struct CloudStorageInfo {
    std::int64_t max_storage = 0;
    std::int64_t used_storage = 0;
};

// One file of the cloud disk; fields carry the service's key names.
struct CloudFile {
    std::int64_t id = 0;
    std::int64_t user_id = 0;
    std::string file_name;
    std::int64_t file_size = 0;
    std::string file_path;  // absolute URL to download from
    std::string package_name;
    std::string version_name;
    std::int64_t version_code = 0;
    std::string app_icon_url;
    std::string log_info;
    std::string type_file;
    std::string hash_file;  // SHA-256, hexadecimal
    std::string created_at;
    std::string updated_at;
    std::string deleted_at;
};

// Progress of one upload. stage: 0 preparing, 1 sending, 2 stored by the service.
struct CloudUploadProgress {
    std::int64_t sent_bytes = 0;
    std::int64_t total_bytes = 0;
    std::int32_t stage = 0;
};

inline bool operator==(const CloudUploadProgress& a, const CloudUploadProgress& b)
{
    return a.sent_bytes == b.sent_bytes && a.total_bytes == b.total_bytes && a.stage == b.stage;
}

// One device's share of pushing a cloud file to devices.
struct CloudInstallTask {
    std::string id;  // 32 lower-case hexadecimal characters
    std::int64_t phone_id = 0;
    std::int64_t file_id = 0;
    std::string file_name;
    std::string state;
    std::int64_t bytes = 0;
    std::int64_t downloaded = 0;
    double install_progress = -1;  // 0..1
    std::int32_t session_id = -1;
    std::string message;
    std::int64_t created_at = 0;  // ms since the epoch, UTC
    bool plain_file = false;      // stored on the device, not installed
};

// One event of the install-task stream: "snapshot", "task", "remove" or "heartbeat".
struct CloudInstallUpdate {
    std::string type;
    std::vector<CloudInstallTask> tasks;
    std::string id;
};

}  // namespace orvane::core
