#include "app/diagnostics/hang_monitor.h"
#include "app/platform/diagnostic_journal.h"
#include "sys/named_section.h"
#include "tests/support/child_process.h"
#include "tests/support/test_env.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QTemporaryDir>
#include <QThread>

#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

using orvane::platform::HangMonitor;

namespace {

using orvane::test::clear_log;
using orvane::test::logged;

// Keeps the event loop turning for the given time, so timers on this thread go on firing.
void spin(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
}

// The condition is tested before the time limit, so one that already holds returns true at once.
// On a timeout the result is false and the caller has to assert on it.
bool spin_until(const std::function<bool()>& done, int timeout_ms = 15000)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeout_ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

class HangMonitorTest : public ::testing::Test {
protected:
    orvane::test::IsolatedEnvironment env;
    QTemporaryDir tmp;
    // This and the next path are built from tmp in their initialisers, so tmp has to stay declared
    // above them.
    QString logs = tmp.filePath("logs");
    QString record = tmp.filePath("sampler.txt");
    QtMessageHandler previous = nullptr;

    void SetUp() override
    {
        QDir().mkpath(logs);
        // The sampler inherits this process's environment, which is how the path reaches it. The
        // other two variables are cleared so that it starts with its defaults.
        qputenv("FAKE_TAMSEL_RECORD", record.toUtf8());
        qunsetenv("FAKE_TAMSEL_STATUS");
        qunsetenv("FAKE_TAMSEL_PTRACE");
        clear_log();
        previous = qInstallMessageHandler(orvane::test::capture_log_message);
    }
    void TearDown() override
    {
        qInstallMessageHandler(previous);
        qunsetenv("FAKE_TAMSEL_RECORD");
        qunsetenv("FAKE_TAMSEL_STATUS");
        qunsetenv("FAKE_TAMSEL_PTRACE");
    }

    // Reads the whole file afresh at each call and keeps the lines that start with the prefix.
    // Before the sampler has created the file the list is empty, so this can be polled.
    QStringList record_lines(const QString& prefix = {}) const
    {
        QFile f(record);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        QStringList out;
        for (const QByteArray& l : f.readAll().split('\n')) {
            if (!l.isEmpty() && QString::fromUtf8(l).startsWith(prefix))
                out << QString::fromUtf8(l);
        }
        return out;
    }

    // Opens the section by name, as the sampler does, and reads the first eight bytes. It gives 0
    // when the section cannot be opened.
    std::uint64_t heartbeat(const QString& section_name) const
    {
        std::uint32_t error = 0;
        auto section = orvane::sys::NamedSection::open(section_name.toStdString(), 24, &error);
        return section ? __atomic_load_n(static_cast<std::uint64_t*>(section->data()), __ATOMIC_SEQ_CST) : 0;
    }

    // Waits for the sampler to exit after the monitor is gone; its exit code.
    // A sampler quick enough to exit before the monitor's destructor ends was
    // already reaped there; its clean stop shows in its "stop" record instead.
    static int reap(pid_t pid, int timeout_ms)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < timeout_ms) {
            int status = 0;
            // WNOHANG makes this return 0 while the sampler is still running, so the loop can keep
            // its own time limit.
            const pid_t r = ::waitpid(pid, &status, WNOHANG);
            // A sampler killed by a signal gives -1, which differs from its exit codes and from
            // the -2 of a timeout.
            if (r == pid)
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            if (r < 0 && errno == ECHILD)
                return 0;
            QThread::msleep(20);
        }
        return -2;
    }
};

TEST_F(HangMonitorTest, SamplerGetsItsArgumentsAndSeesTheHeartbeat)
{
    const QString journal = tmp.filePath("diagnostics/2b0a4c9e-1111-4222-8333-444455556666");
    ASSERT_TRUE(orvane::platform::open_diagnostic_journal(journal, "2b0a4c9e-1111-4222-8333-444455556666"));

    // The path is deliberately untidy: argument 4 is expected below in its cleaned form, without
    // the ".." and the final slash.
    auto monitor = std::make_unique<HangMonitor>(logs + "/../logs/");
    ASSERT_NE(monitor->sampler_pid(), 0);
    // Six beats make sure that enough gaps remain for the average below.
    ASSERT_TRUE(spin_until([&] { return record_lines("beat").size() >= 6; }));

    const QStringList args = record_lines("arg ");
    ASSERT_EQ(args.size(), 6);
    EXPECT_EQ(args[0], "arg 0 " + orvane::test::test_bin_path("tamsel"));
    EXPECT_EQ(args[1], QString("arg 1 %1").arg(::getpid()));
    // The monitor is built on this thread, so this is the thread the sampler has to be given as
    // the UI thread.
    EXPECT_EQ(args[2], QString("arg 2 %1").arg(::gettid()));
    EXPECT_EQ(args[3], "arg 3 " + monitor->section_name());
    EXPECT_TRUE(monitor->section_name().startsWith(QString("Local\\OrvaneHang-%1-").arg(::getpid())));
    EXPECT_EQ(args[4], "arg 4 " + QDir::cleanPath(logs));
    EXPECT_EQ(args[5], "arg 5 " + orvane::platform::diagnostic_journal_directory());

    // Beats advance by about 200 ms each
    const QStringList beats = record_lines("beat");
    std::vector<qint64> values;
    for (const QString& b : beats)
        values.push_back(b.section(' ', 1, 1).toLongLong());
    // (A late tick is followed by an early one, so single gaps vary.)
    ASSERT_GE(values.size(), 6u);
    for (std::size_t i = 1; i < values.size(); ++i)
        EXPECT_GT(values[i], values[i - 1]);
    // Leaves out the first beat, so n values give n - 2 gaps. For 1000, 1150, 1350, 1550, 1750,
    // 1950 this is (1950 - 1150) / 4 = 200.
    const double mean = double(values.back() - values[1]) / double(values.size() - 2);
    EXPECT_GE(mean, 150.0);
    EXPECT_LE(mean, 1500.0);
    EXPECT_TRUE(monitor->sampler_ready());
    // A loaded machine can pause this thread for real before the deliberate
    // stall; only warnings of that stall's length are counted below.
    const int earlier_warnings = logged("[watchdog]").size();

    // A stall of 2 s: one warning once the thread resumes; the sampler saw
    // the heartbeat stand still meanwhile.
    const std::uint64_t before = heartbeat(monitor->section_name());
    // Waits for the beat to change, so that the stall starts just after a beat and not shortly
    // before the next one.
    ASSERT_TRUE(spin_until([&] { return heartbeat(monitor->section_name()) != before; }));
    // No event runs from here until the stall ends, so this beat stands.
    const std::uint64_t standing = heartbeat(monitor->section_name());
    // A plain sleep processes no events, so the heartbeat timer cannot fire.
    QThread::msleep(2000);
    ASSERT_TRUE(spin_until([&] { return logged("[watchdog]").size() > earlier_warnings; }));
    // The beat that logged the warning; the next one is 200 ms away.
    const std::uint64_t resumed = heartbeat(monitor->section_name());
    // Long enough for about three more beats, so a second warning for the same stall would show
    // up.
    spin(600);
    QStringList stalls;
    for (const QString& line : logged("[watchdog] UI thread stall")) {
        // In "[watchdog] UI thread stall 2004 ms" the word at index 4 is the length. Shorter
        // stalls come from the machine's load and are passed over.
        if (line.section(' ', 4, 4).toLongLong() >= 2000)
            stalls << line;
    }
    ASSERT_EQ(stalls.size(), 1);
    const QStringList parts = stalls[0].split(' ');
    ASSERT_EQ(parts.size(), 6) << stalls[0].toStdString();
    EXPECT_EQ(parts[5], "ms");
    EXPECT_GE(parts[4].toLongLong(), 2000);
    // The stall as the heartbeat shows it, however long a loaded machine made it.
    EXPECT_EQ(parts[4].toLongLong(), qint64(resumed - standing));

    // Looks for the longest time between two beats as the sampler noticed them; word 3 of a record
    // line is that time.
    qint64 widest = 0;
    const QStringList seen = record_lines("beat");
    for (int i = 1; i < seen.size(); ++i)
        widest = std::max(widest, seen[i].section(' ', 3, 3).toLongLong() - seen[i - 1].section(' ', 3, 3).toLongLong());
    // 100 ms below the stall, because the sampler polls about every 20 ms and may notice the last
    // beat before the stall a little late.
    EXPECT_GE(widest, 1900);
}

TEST_F(HangMonitorTest, SamplerStatusIsLoggedOnce)
{
    // Status 1 is the one value here that means ready. The others are logged with the sign turned
    // round: -29 becomes error 29, and 5 becomes error -5.
    struct Case {
        const char* status;
        QString line;
        bool ready;
    };
    const std::vector<Case> cases = {
        {"1", "[hang] sampler ready pid= %1", true},
        {"-29", "[hang] sampler initialization failed error= 29", false},
        {"5", "[hang] sampler initialization failed error= -5", false},
    };
    for (const Case& c : cases) {
        clear_log();
        qputenv("FAKE_TAMSEL_STATUS", c.status);
        auto monitor = std::make_unique<HangMonitor>(logs);
        ASSERT_NE(monitor->sampler_pid(), 0);
        // Only the ready line has a place for the process id. Calling arg() on a text without a
        // marker makes Qt log a warning of its own.
        const QString expected = c.line.contains("%1") ? c.line.arg(monitor->sampler_pid()) : c.line;
        ASSERT_TRUE(spin_until([] { return !logged("[hang] sampler").isEmpty(); })) << c.status;
        spin(1200);  // several more beats
        EXPECT_EQ(logged("[hang]"), QStringList({expected})) << c.status;
        EXPECT_EQ(monitor->sampler_ready(), c.ready) << c.status;
        // Has to be read before reset() destroys the monitor, since the exit code is collected by
        // process id afterwards.
        const pid_t pid = monitor->sampler_pid();
        monitor.reset();
        EXPECT_EQ(reap(pid, 5000), 0) << c.status;
    }
}

TEST_F(HangMonitorTest, KilledSamplerEndsTheHeartbeat)
{
    auto monitor = std::make_unique<HangMonitor>(logs);
    ASSERT_TRUE(spin_until([&] { return monitor->sampler_ready(); }));
    ::kill(monitor->sampler_pid(), SIGKILL);
    ASSERT_TRUE(spin_until([] { return !logged("[hang] sampler exited").isEmpty(); }));
    // Read after the exit has been logged, so from here on the value should stand still.
    const std::uint64_t stopped = heartbeat(monitor->section_name());
    // Four beat periods of 200 ms, enough for a heartbeat that still runs to show itself.
    spin(800);
    EXPECT_EQ(heartbeat(monitor->section_name()), stopped);
    EXPECT_EQ(logged("[hang] sampler exited; no live UI stack sampling available").size(), 1);
    EXPECT_FALSE(monitor->sampler_ready());
}

TEST_F(HangMonitorTest, DestroyingTheMonitorStopsTheSamplerAndRemovesTheSection)
{
    auto monitor = std::make_unique<HangMonitor>(logs);
    ASSERT_TRUE(spin_until([&] { return monitor->sampler_ready(); }));
    const pid_t pid = monitor->sampler_pid();
    const QString name = monitor->section_name();
    monitor.reset();
    EXPECT_EQ(reap(pid, 5000), 0);
    // The client is still alive here, so this line proves that the sampler ended because of the
    // stop flag and not because its client was gone.
    EXPECT_EQ(record_lines("stop").size(), 1);
    std::uint32_t error = 0;
    EXPECT_EQ(orvane::sys::NamedSection::open(name.toStdString(), 24, &error), nullptr);
    EXPECT_EQ(error, 2u);
}

TEST_F(HangMonitorTest, WithoutLogFolderNothingStarts)
{
    // Two ways to have no folder: an empty path, and a path that does not exist on disk.
    for (const QString& folder : {QString(), tmp.filePath("missing")}) {
        clear_log();
        HangMonitor monitor(folder);
        EXPECT_EQ(logged("[hang]"), QStringList({"[hang] sampler unavailable: diagnostic directory missing"}));
        EXPECT_EQ(monitor.sampler_pid(), 0);
        EXPECT_EQ(monitor.swap_event_type(5), 0);
        // A swap returns the value stored before. Getting 0 here and not 5 shows that the first
        // swap kept nothing when there is no shared section.
        EXPECT_EQ(monitor.swap_event_type(6), 0);
        EXPECT_FALSE(monitor.sampler_ready());
    }
    EXPECT_TRUE(record_lines().isEmpty());
}

TEST_F(HangMonitorTest, MissingSamplerStillPublishesButRunsNoHeartbeat)
{
    QTemporaryDir empty;
    // The second argument is the folder in which the sampler is looked for; in an empty one the
    // launch fails.
    HangMonitor monitor(logs, empty.path());
    EXPECT_EQ(logged("[hang]"), QStringList({"[hang] sampler launch failed error= 2"}));
    EXPECT_EQ(monitor.swap_event_type(5), 0);
    EXPECT_EQ(monitor.swap_view_kind(2), 0);
    // Unlike the case without a log folder, the section exists here, so the swapped values are
    // kept and can be read back.
    EXPECT_EQ(monitor.event_type(), 5);
    EXPECT_EQ(monitor.view_kind(), 2);
    const std::uint64_t first = heartbeat(monitor.section_name());
    // The heartbeat was written once while the monitor was built. It must not change later, as no
    // sampler is there to watch it.
    EXPECT_NE(first, 0u);
    spin(700);
    EXPECT_EQ(heartbeat(monitor.section_name()), first);
}

TEST_F(HangMonitorTest, SectionThatCannotBeCreatedIsOneWarning)
{
    const QString not_a_folder = tmp.filePath("file");
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // monitor is built. As it is a regular file, nothing can be created beneath it.
    std::ofstream(not_a_folder.toStdString()) << "x";
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", not_a_folder.toUtf8());
    {
        // The inner block destroys the monitor before the runtime folder is restored.
        HangMonitor monitor(logs);
        const QStringList lines = logged("[hang]");
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines[0].startsWith("[hang] shared state creation failed error= ")) << lines[0].toStdString();
        EXPECT_NE(lines[0].section(' ', -1).toInt(), 0);
        EXPECT_EQ(monitor.sampler_pid(), 0);
        EXPECT_EQ(monitor.swap_view_kind(2), 0);
    }
    qputenv("XDG_RUNTIME_DIR", saved);
}

TEST_F(HangMonitorTest, SamplerMayTraceTheUiThread)
{
    // Stays -1 when the file cannot be opened, which means that Yama is not active or not visible.
    int scope = -1;
    std::ifstream("/proc/sys/kernel/yama/ptrace_scope") >> scope;
    // Above 1, tracing needs extra privileges or is forbidden altogether. With 1, a child may
    // trace its parent only if the parent has named it as a tracer, so the test still runs and
    // checks that too.
    if (scope > 1)
        GTEST_SKIP() << "Yama ptrace scope " << scope;
    qputenv("FAKE_TAMSEL_PTRACE", "1");
    auto monitor = std::make_unique<HangMonitor>(logs);
    ASSERT_TRUE(spin_until([&] { return !record_lines("ptrace").isEmpty(); }));
    const QString result = record_lines("ptrace").first();
    // Without Yama, a refusal comes from the surroundings, such as a container's rules, so the
    // test is skipped. With scope 0 or 1 the same refusal makes it fail.
    if (result == QString("ptrace failed %1").arg(EPERM) && scope < 0)
        GTEST_SKIP() << "ptrace is not permitted in this environment";
    EXPECT_EQ(result, "ptrace ok");
    // The thread runs on after the detach, and the sampler reports ready.
    EXPECT_TRUE(spin_until([&] { return monitor->sampler_ready(); }));
}

}  // namespace
