// Stack walking for crash reports and runtime events: libunwind from a
// signal context or the current one, frames named from the module table.
#define UNW_LOCAL_ONLY
#include "app/diagnostics/crash_handler.h"
#include "app/diagnostics/fixed_writer.h"
#include "app/diagnostics/module_table.h"

#include <libunwind.h>

#include <cstring>

namespace orvane::platform {

namespace {

constexpr int kMaxFrames = 32;
constexpr std::size_t kMaxModuleName = 128;
// 32 frames of at most 192 bytes come to 6144, so a full walk fits.
constexpr std::size_t kStackBufferSize = 8192;

// Rejects the separators used in the stack text (@ : + ;), so a frame can be split unambiguously.
// A name of 128 characters passes, while 129 or an empty name fails.
bool valid_module_name(const char* name)
{
    std::size_t n = 0;
    for (; name[n]; ++n) {
        const char c = name[n];
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.'
            || c == '_' || c == '-';
        if (!ok || n >= kMaxModuleName)
            return false;
    }
    return n > 0;
}

std::size_t walk(unw_cursor_t& cursor, char* buffer, std::size_t size)
{
    FixedWriter out(buffer, size);
    const CrashModuleTable* table = crash_module_table();
    for (int index = 0; index < kMaxFrames; ++index) {
        unw_word_t ip = 0;
        unw_word_t sp = 0;
        if (unw_get_reg(&cursor, UNW_REG_IP, &ip) != 0 || unw_get_reg(&cursor, UNW_REG_SP, &sp) != 0)
            break;
        // An address outside the known modules ends the walk; the frames already written are kept.
        const CrashModule* module = find_crash_module(table, ip);
        if (!module || !valid_module_name(module->name))
            break;
        // Each frame is built apart, so one that overflows this buffer never reaches the output.
        char frame_buffer[192];
        FixedWriter frame(frame_buffer, sizeof frame_buffer);
        if (index > 0)
            frame.text(";");
        // The offset is relative to the module base, so it does not depend on where the module was
        // loaded.
        frame.text(module->name).text("@").hex(module->stamp, 8).text(":").hex(module->span, 8).text("+").hex(
            ip - module->base);
        if (!frame.ok())
            break;
        out.text(frame.data(), frame.size());
        if (!out.ok())
            break;
        if (unw_step(&cursor) <= 0)
            break;
        // A step that changes neither register would repeat the same frame up to the limit.
        unw_word_t next_ip = 0;
        unw_word_t next_sp = 0;
        if (unw_get_reg(&cursor, UNW_REG_IP, &next_ip) != 0 || unw_get_reg(&cursor, UNW_REG_SP, &next_sp) != 0
            || (next_ip == ip && next_sp == sp))
            break;
    }
    return out.size();
}

}  // namespace

void prepare_crash_stack_walk()
{
    unw_set_caching_policy(unw_local_addr_space, UNW_CACHE_NONE);
}

std::size_t format_crash_stack(void* signal_context, char* buffer, std::size_t size)
{
    if (size == 0)
        return 0;
    // Terminated before the early returns, so the caller finds an empty string when the result is
    // 0.
    buffer[0] = '\0';
    if (!signal_context)
        return 0;
    unw_cursor_t cursor;
    // The flag tells libunwind that the instruction pointer is the interrupted instruction, not a
    // return address.
    if (unw_init_local2(&cursor, static_cast<unw_context_t*>(signal_context), UNW_INIT_SIGNAL_FRAME) != 0)
        return 0;
    return walk(cursor, buffer, size);
}

QString capture_stack_text()
{
    // Picks up modules loaded since the last refresh; format_crash_stack works with the table as
    // it stands.
    refresh_crash_module_table();
    // One buffer per thread lets threads capture at the same time and keeps 8 KB off the stack.
    static thread_local char buffer[kStackBufferSize];
    std::memset(buffer, 0, sizeof buffer);
    unw_context_t context;
    unw_getcontext(&context);
    unw_cursor_t cursor;
    if (unw_init_local(&cursor, &context) != 0)
        return {};
    const std::size_t n = walk(cursor, buffer, sizeof buffer);
    return QString::fromLatin1(buffer, static_cast<int>(n));
}

}  // namespace orvane::platform
