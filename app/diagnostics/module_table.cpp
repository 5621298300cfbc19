/*
 * Keeps a snapshot of the loaded ELF objects so that an address can be matched to its module
 * without asking the loader. A refresh compares the loader's counters with those of the current
 * table and, if they differ, collects the objects, copies them into one block and publishes it
 * through an atomic pointer. Readers take no lock: they fetch the pointer once and pass it to
 * find_crash_module(), so a refresh in between does not change the table they are using.
 */
#include "app/diagnostics/module_table.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <elf.h>
#include <link.h>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace orvane::platform {

namespace {

std::atomic<const CrashModuleTable*> g_table {nullptr};
std::mutex g_refresh_lock;

std::uint32_t build_id_stamp(const dl_phdr_info* info)
{
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_NOTE)
            continue;
        // Segment addresses in the headers are relative to the object's load address, so dlpi_addr
        // is added.
        const auto* p = reinterpret_cast<const unsigned char*>(info->dlpi_addr + ph.p_vaddr);
        const unsigned char* end = p + ph.p_memsz;
        while (p + sizeof(ElfW(Nhdr)) <= end) {
            const auto* note = reinterpret_cast<const ElfW(Nhdr)*>(p);
            const unsigned char* name = p + sizeof(ElfW(Nhdr));
            // Name and descriptor are each padded to 4 bytes: a size of 4 stays 4, a size of 5
            // takes 8.
            const unsigned char* desc = name + ((note->n_namesz + 3) & ~3u);
            const unsigned char* next = desc + ((note->n_descsz + 3) & ~3u);
            // A note that would run past the segment ends the walk before its name or descriptor
            // is read.
            if (next > end)
                break;
            // The name size of 4 includes the NUL. The first byte becomes the highest, so 1a 2b 3c
            // 4d gives 0x1a2b3c4d, in the order the build-id is usually printed.
            if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0
                && note->n_descsz >= 4)
                return std::uint32_t(desc[0]) << 24 | std::uint32_t(desc[1]) << 16 | std::uint32_t(desc[2]) << 8
                    | desc[3];
            p = next;
        }
    }
    return 0;
}

void copy_base_name(const char* path, char* out, std::size_t size)
{
    const char* slash = std::strrchr(path, '/');
    const char* base = slash ? slash + 1 : path;
    std::strncpy(out, base, size - 1);
    // strncpy writes no NUL when the name fills the space it was given; longer names are cut.
    out[size - 1] = '\0';
}

struct Collected {
    std::vector<CrashModule> modules;
    unsigned long long adds = 0;
    unsigned long long subs = 0;
    std::string exe_name;
};

int collect(dl_phdr_info* info, std::size_t size, void* data)
{
    auto* c = static_cast<Collected*>(data);
    // The loader passes the size of the structure it filled in; without these fields the counters
    // stay 0.
    if (size >= offsetof(dl_phdr_info, dlpi_subs) + sizeof info->dlpi_subs) {
        c->adds = info->dlpi_adds;
        c->subs = info->dlpi_subs;
    }
    std::uintptr_t low = UINTPTR_MAX;
    std::uintptr_t high = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD)
            continue;
        low = std::min<std::uintptr_t>(low, ph.p_vaddr);
        high = std::max<std::uintptr_t>(high, ph.p_vaddr + ph.p_memsz);
    }
    // Without a loadable segment low and high keep their starting values, and the object is left
    // out.
    if (high <= low)
        return 0;
    CrashModule m;
    // The range runs from the lowest to the highest segment, gaps included: segments at 0x0-0x1000
    // and 0x3000-0x5000 give a span of 0x5000.
    m.base = info->dlpi_addr + low;
    m.span = high - low;
    m.stamp = build_id_stamp(info);
    // The loader reports the main program with an empty name, so the executable's own path stands
    // in.
    const char* path = info->dlpi_name && info->dlpi_name[0] ? info->dlpi_name : c->exe_name.c_str();
    copy_base_name(path, m.name, sizeof m.name);
    c->modules.push_back(m);
    return 0;
}

int read_counters(dl_phdr_info* info, std::size_t size, void* data)
{
    auto* c = static_cast<Collected*>(data);
    if (size >= offsetof(dl_phdr_info, dlpi_subs) + sizeof info->dlpi_subs) {
        c->adds = info->dlpi_adds;
        c->subs = info->dlpi_subs;
    }
    // A nonzero result ends the iteration; the counters are global, so the first object is enough.
    return 1;
}

}  // namespace

void refresh_crash_module_table()
{
    std::lock_guard<std::mutex> guard(g_refresh_lock);
    Collected counters;
    dl_iterate_phdr(read_counters, &counters);
    const CrashModuleTable* current = g_table.load();
    if (current && current->adds == counters.adds && current->subs == counters.subs)
        return;

    Collected c;
    char exe[1024];
    // readlink adds no NUL, so the string is built from the returned length.
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    c.exe_name = n > 0 ? std::string(exe, static_cast<std::size_t>(n)) : std::string();
    dl_iterate_phdr(collect, &c);

    const std::size_t count = c.modules.empty() ? 1 : c.modules.size();
    // The table type already contains one entry, so three modules need two more. Counting an empty
    // list as 1 keeps the subtraction from wrapping.
    void* memory = std::calloc(1, sizeof(CrashModuleTable) + (count - 1) * sizeof(CrashModule));
    // If memory runs out, the earlier table stays published.
    if (!memory)
        return;
    auto* table = static_cast<CrashModuleTable*>(memory);
    // The counters come from the same walk as the modules, not from the check above, so they match
    // the list even if a library was loaded in between.
    table->adds = c.adds;
    table->subs = c.subs;
    table->count = c.modules.size();
    for (std::size_t i = 0; i < c.modules.size(); ++i)
        table->modules[i] = c.modules[i];
    // The old table is never freed: a signal handler may still be reading it.
    g_table.store(table);
}

const CrashModuleTable* crash_module_table()
{
    return g_table.load();
}

const CrashModule* find_crash_module(const CrashModuleTable* table, std::uintptr_t address)
{
    if (!table)
        return nullptr;
    for (std::size_t i = 0; i < table->count; ++i) {
        const CrashModule& m = table->modules[i];
        // Subtracting avoids an overflow in base + span. The end is exclusive: with base 0x1000
        // and span 0x200, 0x11ff matches and 0x1200 does not.
        if (address >= m.base && address - m.base < m.span)
            return &m;
    }
    return nullptr;
}

}  // namespace orvane::platform
