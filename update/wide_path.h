#pragma once

#include <string>

namespace orvane::update {

// The update helpers keep paths and texts as wide strings so that the same
// code serves a Windows backend; on Linux a wide character is one Unicode
// code point and file names are UTF-8 bytes.
std::string to_native_path(const std::wstring& path);
// Invalid UTF-8 sequences become U+FFFD; the result is only ever shown.
std::wstring from_native_path(const std::string& path);

}  // namespace orvane::update
