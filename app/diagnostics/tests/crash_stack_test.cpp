/*
 * Checks the building blocks of a crash report inside a live process, without crashing: the
 * bounded text writer, the calendar conversion, the signal codes, the crash phase, the stack text
 * and the module table. Expected values come from independent sources such as QDateTime, dladdr
 * and the program's own file name. The phase and the module table are shared by the whole process,
 * so a test that changes the phase has to put it back.
 */
#include "app/diagnostics/crash_handler.h"
#include "app/diagnostics/fixed_writer.h"
#include "app/diagnostics/module_table.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <csignal>
#include <dlfcn.h>

using namespace orvane::platform;

namespace {

// One frame is a module name, two groups of exactly eight lower-case hex digits and an offset, as
// in "probe@0012ab34:0001f000+9c4". Capital hex digits do not match.
const QRegularExpression kFrame("^[A-Za-z0-9._-]{1,128}@[0-9a-f]{8}:[0-9a-f]{8}\\+[0-9a-f]+$");

TEST(FixedWriter, FormatsAndRefusesWhatDoesNotFit)
{
    char buffer[32];
    FixedWriter w(buffer, sizeof buffer);
    // hex(0x1f, 8, true) pads to eight digits in capitals, while hex(0xab) takes just the digits
    // it needs. udec(7, 2) pads to "07".
    w.text("x=").hex(0x1f, 8, true).text(" ").hex(0xab).text(" ").udec(7, 2).text(" ").sdec(-42);
    EXPECT_TRUE(w.ok());
    EXPECT_STREQ(buffer, "x=0000001F ab 07 -42");
    w.text("0123456789abc");  // 21 + 13 = 34 bytes would not fit with the NUL
    EXPECT_FALSE(w.ok());
    // Text that does not fit is refused whole, not cut: 11 more characters would have fitted, yet
    // none were written.
    EXPECT_STREQ(buffer, "x=0000001F ab 07 -42");

    // Four bytes hold three characters and the NUL, so "abc" fills the buffer exactly and one more
    // character fails.
    char tiny[4];
    FixedWriter full(tiny, sizeof tiny);
    full.text("abc");
    EXPECT_TRUE(full.ok());
    full.text("d");
    EXPECT_FALSE(full.ok());
    EXPECT_STREQ(tiny, "abc");
}

TEST(FixedWriter, UtcCalendar)
{
    // Picked for the edges: the epoch, a leap day in a century year, the last second of 2099
    // (beyond a signed 32-bit count) and the last second of 2024-02-29.
    const std::int64_t cases[] = {0, 951782400 /* 2000-02-29 */, 1700000000, 4102444799, 1709251199};
    for (std::int64_t seconds : cases) {
        const QDateTime expected = QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
        const UtcTime t = utc_from_epoch(seconds);
        EXPECT_EQ(int(t.year), expected.date().year()) << seconds;
        EXPECT_EQ(int(t.month), expected.date().month()) << seconds;
        EXPECT_EQ(int(t.day), expected.date().day()) << seconds;
        EXPECT_EQ(int(t.hour), expected.time().hour()) << seconds;
        EXPECT_EQ(int(t.minute), expected.time().minute()) << seconds;
        EXPECT_EQ(int(t.second), expected.time().second()) << seconds;
    }
}

TEST(CrashCodes, FixedTable)
{
    EXPECT_EQ(crash_exception_code(SIGSEGV), 0xC0000005u);
    EXPECT_EQ(crash_exception_code(SIGBUS), 0xC0000006u);
    EXPECT_EQ(crash_exception_code(SIGILL), 0xC000001Du);
    EXPECT_EQ(crash_exception_code(SIGFPE), 0xC0000094u);
    EXPECT_EQ(crash_exception_code(SIGABRT), 0x40000015u);
    // A signal that has no entry in the table gives 0.
    EXPECT_EQ(crash_exception_code(SIGTERM), 0u);
}

TEST(CrashPhase, IsStoredAtomically)
{
    EXPECT_EQ(crash_phase(), 0);
    set_crash_phase(1);
    EXPECT_EQ(crash_phase(), 1);
    // Back to the starting value, which the first check of this test relies on when tests are
    // repeated in one process.
    set_crash_phase(0);
}

TEST(StackText, FirstFrameIsTheCaptureItself)
{
    const QString text = capture_stack_text();
    ASSERT_FALSE(text.isEmpty());
    const QStringList frames = text.split(';');
    for (const QString& frame : frames)
        EXPECT_TRUE(kFrame.match(frame).hasMatch()) << frame.toStdString();

    Dl_info info {};
    ASSERT_NE(::dladdr(reinterpret_cast<void*>(&capture_stack_text), &info), 0);
    const std::uintptr_t function = reinterpret_cast<std::uintptr_t>(&capture_stack_text);
    const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(info.dli_fbase);
    // The part after '+' is a hex offset from the module's load base, so base + offset gives back
    // the address in memory.
    const std::uintptr_t offset = frames[0].section('+', 1).toULongLong(nullptr, 16);
    EXPECT_GE(base + offset, function);
    // The captured address lies somewhere inside the function, not at its start. 4096 bytes is a
    // generous bound for the function's length.
    EXPECT_LT(base + offset, function + 4096);
    // The frame names this test program, where capture_stack_text is linked.
    EXPECT_TRUE(frames[0].startsWith(QFileInfo(QCoreApplication::applicationFilePath()).fileName() + "@"))
        << frames[0].toStdString();
}

[[gnu::noinline]] QString capture_deep(int depth)
{
    if (depth == 0)
        return capture_stack_text();
    QString s = capture_deep(depth - 1);
    // Leaves work to do after the inner call, so it cannot become a tail call and all the levels
    // keep their frames.
    asm volatile("" ::: "memory");
    return s;
}

TEST(StackText, DeepStacksStopAt32Frames)
{
    // Depth 60 puts 61 frames of capture_deep on the stack, well past the limit of 32. Those 32
    // frames are joined by 31 semicolons.
    const QString text = capture_deep(60);
    EXPECT_EQ(text.split(';').size(), 32);
    EXPECT_EQ(text.count(';'), 31);
}

TEST(ModuleTable, NamesTheLoadedObjects)
{
    refresh_crash_module_table();
    const CrashModuleTable* table = crash_module_table();
    ASSERT_NE(table, nullptr);
    const CrashModule* self = find_crash_module(table, reinterpret_cast<std::uintptr_t>(&capture_stack_text));
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(QString::fromUtf8(self->name), QFileInfo(QCoreApplication::applicationFilePath()).fileName());
    EXPECT_GT(self->span, 0u);
    const CrashModule* libc = find_crash_module(table, reinterpret_cast<std::uintptr_t>(&::dladdr));
    ASSERT_NE(libc, nullptr);
    // Address 16 is in the first page, where no object is loaded, so the lookup has to return null
    // and not the nearest module.
    EXPECT_EQ(find_crash_module(table, 16), nullptr);
    refresh_crash_module_table();
    EXPECT_EQ(crash_module_table(), table);  // nothing loaded since: same table
}

}  // namespace
