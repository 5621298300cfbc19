#pragma once

#include <cstddef>
#include <cstdint>

namespace orvane::platform {

// One loaded ELF object as the stack walker names it.
struct CrashModule {
    std::uintptr_t base = 0;   // lowest loaded address
    std::uintptr_t span = 0;   // end of the highest segment minus base
    std::uint32_t stamp = 0;   // first 4 bytes of the GNU build-id, 0 without one
    char name[1024] = {};      // file name without folder
};

// The loaded objects, built outside any signal handler and published whole;
// a signal handler only reads the current table.
struct CrashModuleTable {
    unsigned long long adds = 0;
    unsigned long long subs = 0;
    std::size_t count = 0;
    CrashModule modules[1];  // `count` entries
};

// Rebuilds the table when objects were loaded or unloaded since the last
// build. Never call from a signal handler.
void refresh_crash_module_table();

// The current table (null before the first refresh). Async-signal-safe.
const CrashModuleTable* crash_module_table();

// The module containing `address`, or null. Async-signal-safe.
const CrashModule* find_crash_module(const CrashModuleTable* table, std::uintptr_t address);

}  // namespace orvane::platform
