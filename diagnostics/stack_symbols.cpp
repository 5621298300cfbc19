/*
 * Turns a captured register set and stack copy into program counters, and each of those into
 * module, symbol and source line, through libdwfl. Initialising opens the session, reports the
 * modules and attaches the callbacks; until that has succeeded a walk yields only the captured
 * program counter. During a walk the capture sits in one global, where the callbacks find the
 * registers and memory. Describing an address needs only the reported modules, and leaves the
 * fields it cannot fill at their defaults.
 */
#include "diagnostics/stack_symbols.h"

#include <elfutils/libdwfl.h>
#include <gelf.h>

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <sys/uio.h>

namespace orvane::platform {
namespace {

// The capture of the walk in progress. elfutils' memory callback has a
// per-process argument only, so the walk publishes its capture here for
// its duration; one walk at a time.
struct WalkState {
    pid_t pid = 0;
    pid_t tid = 0;
    const user_regs_struct* regs = nullptr;
    const StackSnapshot* snapshot = nullptr;
};
// Points at the arguments of the running walk, so it is filled just before the unwind and cleared
// just after. While it is cleared, get_thread and memory_read refuse, and no stale pointer is
// followed.
WalkState g_walk;

pid_t next_thread(Dwfl*, void*, void**)
{
    return 0;  // only the captured thread is ever walked, by id
}

bool get_thread(Dwfl*, pid_t tid, void*, void** thread_arg)
{
    if (!g_walk.regs || tid != g_walk.tid)
        return false;
    *thread_arg = &g_walk;
    return true;
}

bool memory_read(Dwfl*, Dwarf_Addr address, Dwarf_Word* result, void*)
{
    if (!g_walk.snapshot)
        return false;
    return read_stack_memory(g_walk.pid, *g_walk.snapshot, address, result, sizeof *result);
}

// x86-64 DWARF numbering: rax rdx rcx rbx rsi rdi rbp rsp r8..r15, then
// the return address column holding rip.
bool set_initial_registers(Dwfl_Thread* thread, void* arg)
{
    const user_regs_struct& r = *static_cast<WalkState*>(arg)->regs;
    const Dwarf_Word regs[17] = {r.rax, r.rdx, r.rcx, r.rbx, r.rsi, r.rdi, r.rbp, r.rsp, r.r8,
                                 r.r9,  r.r10, r.r11, r.r12, r.r13, r.r14, r.r15, r.rip};
    dwfl_thread_state_register_pc(thread, r.rip);
    return dwfl_thread_state_registers(thread, 0, 17, regs);
}

// The two null entries are the detach callbacks: attaching takes hold of nothing that would have
// to be released.
const Dwfl_Thread_Callbacks kThreadCallbacks = {
    next_thread, get_thread, memory_read, set_initial_registers, nullptr, nullptr,
};

const Dwfl_Callbacks kCallbacks = {
    dwfl_linux_proc_find_elf, dwfl_standard_find_debuginfo, nullptr, nullptr,
};

QString base_name(const char* path)
{
    const QString text = QString::fromLocal8Bit(path ? path : "");
    // lastIndexOf gives -1 for an absent separator, so a bare name is kept whole (-1 + 1 = 0). In
    // "/usr/lib/libc.so.6" the last slash is at 8 and the name starts at 9.
    const int cut = std::max(text.lastIndexOf(QLatin1Char('/')), text.lastIndexOf(QLatin1Char('\\')));
    return text.mid(cut + 1);
}

QString demangled(const char* name)
{
    int status = -1;
    // A name that is not a mangled C++ one, such as "main", gives a non-zero status and is
    // returned unchanged. The demangled text is allocated with malloc, hence the free below, which
    // accepts null.
    char* plain = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    const QString out = QString::fromLocal8Bit(status == 0 && plain ? plain : name);
    std::free(plain);
    return out;
}

int collect_frame(Dwfl_Frame* frame, void* arg)
{
    auto* out = static_cast<std::pair<std::vector<std::uint64_t>*, int>*>(arg);
    Dwarf_Addr pc = 0;
    if (!dwfl_frame_pc(frame, &pc, nullptr) || pc == 0)
        return DWARF_CB_ABORT;
    out->first->push_back(pc);
    // The limit is tested after the push, so a walk records at least one frame even for a limit of
    // 0. Aborting only ends the walk; the frames gathered so far stay in the vector.
    return int(out->first->size()) >= out->second ? DWARF_CB_ABORT : DWARF_CB_OK;
}

}  // namespace

bool read_stack_memory(pid_t pid, const StackSnapshot& snapshot, std::uint64_t address, void* out, std::size_t size)
{
    if (address >= snapshot.start && address < snapshot.region_end) {
        // A read in the stack's range but past the copy fails instead of falling back to the live
        // stack, which may have changed since the capture. With start 0x7000 and 0x100 bytes
        // copied, 8 bytes at 0x70f8 succeed and 8 at 0x70fc fail. The second test catches a
        // wrapped sum.
        if (address + size > snapshot.start + snapshot.copied || address + size < address)
            return false;
        std::memcpy(out, snapshot.bytes.data() + (address - snapshot.start), size);
        return true;
    }
    iovec local {out, size};
    iovec remote {reinterpret_cast<void*>(address), size};
    // A partial read counts as a failure.
    return ::process_vm_readv(pid, &local, 1, &remote, 1, 0) == ssize_t(size);
}

StackSymbols::StackSymbols(pid_t pid)
    : pid_(pid)
{
}

StackSymbols::~StackSymbols()
{
    if (dwfl_)
        dwfl_end(dwfl_);
}

bool StackSymbols::report_modules()
{
    // Opening a report marks the known modules as gone, and closing it drops those not reported
    // again, so a repeated call also forgets unloaded libraries.
    dwfl_report_begin(dwfl_);
    const int rc = dwfl_linux_proc_report(dwfl_, pid_);
    return dwfl_report_end(dwfl_, nullptr, nullptr) == 0 && rc == 0;
}

bool StackSymbols::initialise()
{
    dwfl_ = dwfl_begin(&kCallbacks);
    if (!dwfl_ || !report_modules())
        return false;
    // With no ELF handle given, libdwfl takes the architecture from the reported modules, so the
    // report has to come first.
    attached_ = dwfl_attach_state(dwfl_, nullptr, pid_, &kThreadCallbacks, nullptr);
    return attached_;
}

std::vector<std::uint64_t> StackSymbols::walk(pid_t tid, const user_regs_struct& regs, const StackSnapshot& snapshot,
                                              int max_frames)
{
    std::vector<std::uint64_t> frames;
    if (!attached_) {
        frames.push_back(regs.rip);
        return frames;
    }
    // Libraries loaded since the last walk.
    report_modules();
    g_walk = WalkState {pid_, tid, &regs, &snapshot};
    std::pair<std::vector<std::uint64_t>*, int> out {&frames, max_frames};
    dwfl_getthread_frames(dwfl_, tid, collect_frame, &out);
    g_walk = WalkState {};
    // An unwind that yields nothing still gives the caller the captured position, so the result is
    // never empty.
    if (frames.empty())
        frames.push_back(regs.rip);
    return frames;
}

FrameInfo StackSymbols::describe(std::uint64_t pc, bool return_address)
{
    FrameInfo info;
    info.pc = pc;
    // A return address points behind its call, which may already be the next line or, after a call
    // that ends a function, the next function. One byte less lies inside the call.
    const Dwarf_Addr lookup = return_address && pc > 0 ? pc - 1 : pc;
    Dwfl_Module* module = dwfl_ ? dwfl_addrmodule(dwfl_, lookup) : nullptr;
    if (!module)
        return info;
    const char* name = dwfl_module_info(module, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    info.module = base_name(name);

    // Span from the lowest loadable segment to the end of the highest.
    Dwarf_Addr bias = 0;
    Elf* elf = dwfl_module_getelf(module, &bias);
    std::size_t count = 0;
    if (elf && elf_getphdrnum(elf, &count) == 0) {
        std::uint64_t low = std::numeric_limits<std::uint64_t>::max();
        std::uint64_t high = 0;
        for (std::size_t i = 0; i < count; ++i) {
            GElf_Phdr header;
            if (gelf_getphdr(elf, int(i), &header) && header.p_type == PT_LOAD) {
                low = std::min<std::uint64_t>(low, header.p_vaddr);
                high = std::max<std::uint64_t>(high, header.p_vaddr + header.p_memsz);
            }
        }
        if (high > low) {
            info.has_module = true;
            info.size = high - low;
            // The bias is the difference between run-time and file addresses. With bias 0 and
            // lowest segment 0x400000, pc 0x401136 gives offset 0x1136.
            info.offset = pc - (bias + low);
        }
    }
    if (!info.has_module)
        return info;
    const unsigned char* id = nullptr;
    GElf_Addr id_address = 0;
    // The stamp is the first four bytes of the build id, high byte first: ab cd 12 34 becomes
    // 0xabcd1234. A shorter or absent id leaves it 0.
    if (dwfl_module_build_id(module, &id, &id_address) >= 4)
        info.stamp = std::uint32_t(id[0]) << 24 | std::uint32_t(id[1]) << 16 | std::uint32_t(id[2]) << 8 | id[3];

    GElf_Off symbol_offset = 0;
    GElf_Sym symbol;
    if (const char* symbol_name = dwfl_module_addrinfo(module, lookup, &symbol_offset, &symbol, nullptr, nullptr, nullptr)) {
        info.symbol = demangled(symbol_name);
        // Adds back the byte taken off for the look-up, so the displacement is that of pc itself:
        // pc 0x401005 in a symbol at 0x401000 gives 4 + 1 = 5.
        info.displacement = symbol_offset + (pc - lookup);
    }
    if (Dwfl_Line* line = dwfl_module_getsrc(module, lookup)) {
        int number = 0;
        const char* file = dwfl_lineinfo(line, nullptr, &number, nullptr, nullptr, nullptr);
        if (file) {
            info.file = base_name(file);
            info.line = number;
        }
    }
    return info;
}

}  // namespace orvane::platform
