#pragma once

#include "core/cloud_records.h"

#include <QString>

#include <cstdint>
#include <string>

namespace orvane::ui {

// Index of a stored category key: 1 "img", 2 "doc", 0 anything else.
int category_index(const std::string& key);
// Short title of a category key: "全部", "应用", "图片" or "文档".
QString category_title(const std::string& key);

// "1023 B", "1.00 KB", "1024.00 KB", "1.00 MB", "1.00 GB"; negatives as bytes.
QString format_size(std::int64_t bytes);
// "yyyy-MM-dd HH:mm" of a "yyyy-MM-dd HH:mm:ss" or ISO 8601 text; anything
// else unchanged.
QString format_time(const std::string& text);
// The name without a trailing ".apk" (any case), unless that is all of it.
QString display_name(const std::string& name);
// The icon class of a file shown under `category`: "app", "img", "zip",
// "pdf", "video", "audio" or "doc".
QString file_kind(const core::CloudFile& file, const std::string& category);

}  // namespace orvane::ui
