#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>

namespace orvane::sys {

// Stand-in for a window property another process can find: a marker file
// in the runtime folder naming the owning process and its native window.
bool set_window_marker(const std::string& name, std::uint64_t native_window, std::uint32_t* error);
void clear_window_marker(const std::string& name);
// The live process that marked a window with this name, or 0.
pid_t find_window_marker(const std::string& name, std::uint64_t* native_window = nullptr);

}  // namespace orvane::sys
