// The hang sampler against a real client: the client's own hang monitor
// starts the real tamsel, whose ptrace stops of the client's UI thread and
// unwinding of the copied stack are checked through the report file, the
// journal and the client's threads.
#include "app/diagnostics/hang_monitor.h"
#include "app/platform/tests/journal_test_util.h"
#include "sys/named_section.h"
#include "tests/support/child_process.h"
#include "tests/support/companions.h"
#include "tests/support/test_env.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// run_sampler() hands this to posix_spawn, so a sampler started by hand runs with the test's own
// environment.
extern char** environ;

using namespace orvane::test;
using orvane::platform::HangMonitor;

namespace {

// The predicate runs before the deadline is looked at, so it is tried at least once even with a
// timeout of 0. Callers rely on its side effects: some predicates write a command, read an answer
// or fill a list that is used afterwards. A predicate that blocks can outlast the timeout, since
// the deadline is checked between two tries.
bool poll_until(const std::function<bool()>& pred, int timeout_ms, int step_ms = 20)
{
    QDeadlineTimer deadline(timeout_ms);
    while (!pred()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(step_ms);
    }
    return true;
}

// A file that is missing or cannot be opened gives an empty list, so polling a report that does
// not exist yet just sees no lines. Dropping empty parts also removes the piece after the final
// newline, which makes the last entry the last line written; the "sampler-exit" checks depend on
// that.
QStringList read_lines(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
}

// The pattern may match anywhere in a line, so a caller that means the start or the end has to
// anchor it with ^ or $.
QStringList matching(const QStringList& lines, const QString& pattern)
{
    return lines.filter(QRegularExpression(pattern));
}

// The section is shared with other processes that may write it at the same moment, hence the
// atomic load. The offset must be aligned for a 32-bit value and lie inside the section.
std::int32_t section_field(const orvane::sys::NamedSection& section, std::size_t offset)
{
    return __atomic_load_n(reinterpret_cast<std::int32_t*>(static_cast<char*>(section.data()) + offset), __ATOMIC_SEQ_CST);
}

// The 64-bit counterpart of section_field(). stall() compares two readings for change and gives
// the value itself no meaning.
std::uint64_t section_heartbeat(const orvane::sys::NamedSection& section)
{
    return __atomic_load_n(
        reinterpret_cast<std::uint64_t*>(static_cast<char*>(section.data()) + HangMonitor::kHeartbeatOffset),
        __ATOMIC_SEQ_CST);
}

// How many of the sampler's thresholds (1000, 1500, 2000 ms) a stall reached.
int thresholds_reached(qint64 stall_ms)
{
    // A threshold counts once it is met exactly: 999 gives 0, 1000 gives 1, 1600 gives 2 and 2000
    // or more gives 3.
    int n = 0;
    for (int threshold : {1000, 1500, 2000})
        n += stall_ms >= threshold ? 1 : 0;
    return n;
}

// The stalls the client's hang monitor logged, in ms.
QList<qint64> logged_stalls(const QString& text)
{
    static const QRegularExpression line(R"(\[watchdog\] UI thread stall (\d+) ms)");
    QList<qint64> out;
    for (auto it = line.globalMatch(text); it.hasNext();)
        out << it.next().captured(1).toLongLong();
    return out;
}

// Gives "0" for a thread nobody traces and the tracer's pid otherwise. A thread that is gone gives
// an empty string, so a comparison with "0" fails for it too.
QString tracer_of(qint64 pid, qint64 tid)
{
    for (const QString& line : read_lines(QString("/proc/%1/task/%2/status").arg(pid).arg(tid)))
        if (line.startsWith("TracerPid:"))
            return line.section(':', 1).trimmed();
    return {};
}

// Works for children of this process, which includes a sampler handed over by the subreaper
// setting in SetUp(). A timeout, a failed wait and a death by signal all give -1. Success reaps
// the process, so a second call for the same pid cannot succeed.
int wait_exit(pid_t pid, int timeout_ms)
{
    int status = 0;
    const bool ended = poll_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, timeout_ms, 5);
    return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The one "ui_runtime" sample events of a run's journal.
QList<QJsonObject> sample_events(const QString& run)
{
    // The order of the journal is kept, because the tests match event i with sample i + 1.
    QList<QJsonObject> out;
    for (const QJsonObject& event : journal_events(run))
        if (event.value("category") == "ui_runtime" && event.value("event_code").toInt() == 10)
            out << event;
    return out;
}

// One entry of the journal's stack: module name, stamp and size as eight hex digits each, then the
// offset, as in "hang_client@0123abcd:0001f000+1a2b". The name part allows no space, so a module
// called "lib stall x.so" cannot form a valid entry.
const QRegularExpression kStackEntry(R"(^[A-Za-z0-9_.-]{1,128}@[0-9a-f]{8}:[0-9a-f]{8}\+[0-9a-f]+$)");

// Holds one client and what the test knows about it. SetUp() only prepares the folders; a test
// calls start_client() before it uses stall(), counter() or the section. `env` is declared first
// and so outlives the client and the section when the fixture is destroyed.
class SamplerTest : public ::testing::Test {
protected:
    IsolatedEnvironment env;
    QString logs;
    QString run;
    std::unique_ptr<ChildProcess> client;
    QString section_name;
    qint64 ui_tid = 0;
    QString counter_path;
    QString stack_text;
    std::unique_ptr<orvane::sys::NamedSection> section;
    // Grows with each stderr_text() call and is emptied at each start, so the stalls of an earlier
    // client are not counted for the next one.
    QString client_stderr;

    void SetUp() override
    {
        // A sampler whose client was killed is orphaned to the test.
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        // The sampler's report files are looked for directly in `logs`, while the journal of the
        // run lies in the folder below.
        logs = env.root() + "/logs";
        run = logs + "/diagnostics/0d6f3a52-7c1e-4c55-9a0f-3a4b5c6d7e8f";
        QDir().mkpath(run);
    }

    // The sampler from bin/, or its test build (`seamed`), which times its
    // symbol set-up when ORVANE_TEST_SYMBOL_TIMING is set.
    void start_client(const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
                      bool seamed = false)
    {
        // The client is given the folder, not the program: the two builds share the file name
        // tamsel and differ in where they lie.
        const QString programs =
            QFileInfo(seamed ? test_bin_path("seamed/tamsel") : bin_path("tamsel")).absolutePath();
        client = std::make_unique<ChildProcess>(test_bin_path("hang_client"), QStringList {logs, run, programs},
                                                environment);
        client_stderr.clear();
        // The greeting is "started", section name, UI thread id and counter file, separated by
        // single spaces. A space inside the counter file's path would make five parts and fail the
        // size check.
        const QStringList started = client->read_line(15000).split(' ');
        ASSERT_EQ(started.size(), 4) << started.join(' ').toStdString();
        ASSERT_EQ(started[0], "started");
        section_name = started[1];
        std::uint32_t error = 0;
        // A second view of the section the client created. Through it the test reads the heartbeat
        // and raises the stop flag without asking the client.
        section = orvane::sys::NamedSection::open(section_name.toStdString(), HangMonitor::kSectionSize, &error);
        ASSERT_TRUE(section);
        ui_tid = started[2].toLongLong();
        counter_path = started[3];
        const QString stack = client->read_line(5000);
        ASSERT_TRUE(stack.startsWith("stack "));
        // Drops the six characters of "stack ".
        stack_text = stack.mid(6);
        // Each question is followed by a read of its answer, so a "ready" line that came too early
        // to be "ready 1" is used up and does not get in the way of later reads.
        ASSERT_TRUE(poll_until(
            [&] {
                client->write_line("ready?");
                return client->read_line(5000) == "ready 1";
            },
            10000, 50));
    }

    // Gives an empty path unless exactly one report exists, and then report() is empty as well. A
    // test that starts a second client must therefore remove the first one's report beforehand.
    QString report_path()
    {
        const QStringList reports = QDir(logs).entryList({"hang-*.txt"}, QDir::Files);
        return reports.size() == 1 ? logs + "/" + reports[0] : QString();
    }
    QStringList report() { return read_lines(report_path()); }

    // Gives -1 when no sampler, or more than one, belongs to this log folder.
    qint64 sampler_pid()
    {
        const QList<qint64> pids = companion_pids("tamsel", logs);
        return pids.size() == 1 ? pids[0] : -1;
    }

    // A counter file that is missing or empty reads as 0.
    qint64 counter() { return read_lines(counter_path).value(0).trimmed().toLongLong(); }

    // What the client wrote to its standard error so far.
    QString stderr_text()
    {
        client_stderr += client->all_stderr();
        return client_stderr;
    }

    // Sends a stall and, while it lasts, checks each sample as it lands:
    // the UI thread is traced by nobody and the worker thread still counts.
    // The samples are checked against the stall's real length, which the
    // client's monitor logs at its first heartbeat after it: every threshold
    // the stall passed by more than the sampler's check interval was sampled,
    // and none that it did not reach (a loaded machine stretches stalls).
    // Returns how many samples the stall got.
    int stall(const QString& command, QList<qint64>* counters = nullptr, bool traced = false)
    {
        // Both counts are taken before the command goes out, so that a test may call stall()
        // several times and each call judges its own samples and log lines.
        const int samples_before = matching(report(), "^sample=").size();
        const int stalls_before = logged_stalls(stderr_text()).size();
        client->write_line(command);
        int seen = 0;
        QDeadlineTimer deadline(15000);
        while (!deadline.hasExpired()) {
            // A frames= or capture-error= line is written once the capture has its result, when
            // the thread should already be released. The second pattern has no anchor because the
            // text has two places: after "sample=1 " when the thread could not be seized, and on a
            // line of its own when its stack could not be read.
            const int frames = matching(report(), "^frames=").size() + matching(report(), "capture-error=").size();
            if (frames > seen) {
                seen = frames;
                // With `traced` the test itself is the tracer, so TracerPid would rightly not be
                // 0.
                if (!traced) {
                    EXPECT_EQ(tracer_of(client->pid(), ui_tid), "0") << "after sample " << seen;
                }
                if (counters)
                    counters->append(counter());
            }
            // Output means the stall is over and "done" has arrived. It is left unread here for
            // the read below the loop.
            if (client->process().bytesAvailable() > 0 || client->process().canReadLine())
                break;
            // Paces the loop and lets QProcess take in new output, without which the check above
            // would not see the answer.
            client->process().waitForReadyRead(5);
        }
        // Just the start is compared, since some commands answer with more, such as "done rc=0".
        EXPECT_TRUE(client->read_line(15000).startsWith("done"));
        // Two heartbeats later the first one after the stall has logged it.
        const std::uint64_t at_done = section_heartbeat(*section);
        // If the heartbeat is 40 at "done", the poll stores 41 in `first` when it sees it and ends
        // at 42. Ending at 41 would be too early: that beat may have been counted while its stall
        // line was still being written.
        std::uint64_t first = at_done;
        EXPECT_TRUE(poll_until(
            [&] {
                const std::uint64_t now = section_heartbeat(*section);
                if (first == at_done)
                    first = now;
                return now != first;
            },
            15000, 5));
        // Gives QProcess time to collect the logged line from the client's standard error before
        // it is parsed.
        client->process().waitForReadyRead(50);
        const QList<qint64> stalls = logged_stalls(stderr_text()).mid(stalls_before);
        // The longest stall logged since the command is taken as the one asked for. With none
        // logged the length is 0, and then no sample is accepted.
        const qint64 stalled = stalls.isEmpty() ? 0 : *std::max_element(stalls.begin(), stalls.end());
        const int at_most = thresholds_reached(stalled);
        // The 150 ms are the margin in which a sample may or may not have been taken. A stall of
        // 1100 ms allows one (1100 reaches 1000) but demands none (950 does not); one of 1200 ms
        // demands exactly one, since 1050 and 1200 both reach one threshold.
        const int at_least = thresholds_reached(stalled - 150);
        // The sampler may still be writing when the client answers. The wait is for the samples
        // that must come; an optional one could not be waited for without spending the whole
        // timeout.
        poll_until([&] { return matching(report(), "^sample=").size() - samples_before >= at_least; }, 5000);
        const int taken = matching(report(), "^sample=").size() - samples_before;
        EXPECT_GE(taken, at_least) << command.toStdString() << ": stall of " << stalled << " ms";
        EXPECT_LE(taken, at_most) << command.toStdString() << ": stall of " << stalled << " ms";
        // The sampler closes a stall with the number of samples it took for it, so the line must
        // carry this stall's count and not the report's total.
        if (taken > 0) {
            EXPECT_TRUE(poll_until(
                [&] { return !matching(report(), QString("^recovered samples=%1$").arg(taken)).isEmpty(); }, 5000));
        }
        return taken;
    }

    // This program's own module entry ("hang_client@stamp:size") as the
    // crash handler's stack text names it.
    QString own_module_prefix()
    {
        // The offset after the plus sign is cut off: "hang_client@0123abcd:0001f000+1a2b" gives
        // "hang_client@0123abcd:0001f000". That prefix is the same for all frames of the program,
        // wherever they point.
        for (const QString& entry : stack_text.split(';'))
            if (entry.startsWith("hang_client@"))
                return entry.section('+', 0, 0);
        return {};
    }
};

// Follows one long stall through every output: the report's head, three samples with their frames,
// three journal events and the end of the sampler. The seamed build is used because the timing of
// its symbol set-up is checked at the end.
TEST_F(SamplerTest, SamplesABusyStallThreeTimesWithoutStoppingTheProcess)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("ORVANE_TEST_SYMBOL_TIMING", "1");
    start_client(environment, true);
    std::uint32_t error = 0;
    const auto section = orvane::sys::NamedSection::open(section_name.toStdString(), HangMonitor::kSectionSize, &error);
    ASSERT_TRUE(section);
    EXPECT_EQ(section_field(*section, HangMonitor::kStatusOffset), 1);

    const QStringList head = report();
    ASSERT_GE(head.size(), 3);
    const QRegularExpression version(QString(R"(^version=2\.0\.4 pid=%1 tid=%2 sampler-pid=(\d+) )"
                                             R"(started=\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d$)")
                                         .arg(client->pid())
                                         .arg(ui_tid));
    const auto version_match = version.match(head[0]);
    ASSERT_TRUE(version_match.hasMatch()) << head[0].toStdString();
    EXPECT_EQ(version_match.captured(1).toLongLong(), sampler_pid());
    EXPECT_TRUE(QFileInfo(report_path()).fileName().startsWith(QString("hang-%1-").arg(client->pid())));
    struct stat st {};
    ASSERT_EQ(::stat(test_bin_path("hang_client").toLocal8Bit().constData(), &st), 0);
    // Turns the modification time into a count of 100 ns steps since 1601. The constant is the
    // distance from 1601 to 1970 in those steps, so an mtime of 1 s and 500 ns gives 10000000 + 5
    // + 116444736000000000 = 116444736010000005.
    const unsigned long long filetime = st.st_mtim.tv_sec * 10000000ULL + st.st_mtim.tv_nsec / 100 + 116444736000000000ULL;
    // The time is printed as 16 hex digits with leading zeros, the size in plain decimal.
    EXPECT_EQ(head[1], QString("image-filetime=%1 image-size=%2").arg(filetime, 16, 16, QLatin1Char('0')).arg(st.st_size));
    EXPECT_EQ(head[2], "status=ready error=0");

    // One reading from before the stall; with one per sample the list ends up with four, and each
    // must exceed the one before.
    QList<qint64> counters {counter()};
    ASSERT_EQ(stall("busy 5000", &counters), 3);
    const QStringList lines = report();
    const QStringList samples = matching(lines, "^sample=");
    ASSERT_EQ(samples.size(), 3);
    const QRegularExpression sample_line(
        R"(^sample=(\d) time=\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3} stalled-ms=(\d+) event=50 suspend-ms=(\d+)$)");
    // Kept beyond the loop, because the journal events must report the same times as the report
    // file.
    QList<int> stalled;
    for (int i = 0; i < 3; ++i) {
        const auto m = sample_line.match(samples[i]);
        ASSERT_TRUE(m.hasMatch()) << samples[i].toStdString();
        EXPECT_EQ(m.captured(1).toInt(), i + 1);
        stalled << m.captured(2).toInt();
        // Each sample belongs to its own threshold: none comes before it, and
        // each comes after the one before. How late one comes is the
        // machine's load, not the sampler's doing, so it is not bounded here.
        EXPECT_GE(stalled.last(), 1000 + 500 * i);
        if (i > 0) {
            EXPECT_GT(stalled[i], stalled[i - 1]);
        }
        // The thread was let go before the next one was due.
        EXPECT_LT(m.captured(3).toInt(), 500);
    }
    EXPECT_EQ(matching(lines, R"(^thread-kernel-ms=\d+ thread-user-ms=\d+$)").size(), 3);
    // Each sample: frames=K, then K frame lines; one names the stall.
    for (int i = 0; i < lines.size(); ++i) {
        if (!lines[i].startsWith("frames="))
            continue;
        // Skips the seven characters of "frames=".
        const int k = lines[i].mid(7).toInt();
        ASSERT_GE(k, 1);
        ASSERT_LE(k, 32);
        bool named = false;
        for (int f = 0; f < k; ++f) {
            // value() gives an empty string past the end, so a report cut short fails this check;
            // only after it is indexing with [] within bounds.
            ASSERT_TRUE(lines.value(i + 1 + f).startsWith(QString("frame=%1 ").arg(f))) << lines.value(i + 1 + f).toStdString();
            named = named || lines[i + 1 + f].contains(QRegularExpression(
                                 R"(^frame=\d+ hang_client\+0x[0-9a-f]+ orvane_test_stall_here\+0x[0-9a-f]+ hang_client\.cpp:\d+$)"));
        }
        EXPECT_TRUE(named) << "sample at line " << i;
    }
    ASSERT_EQ(counters.size(), 4);
    for (int i = 1; i < counters.size(); ++i)
        EXPECT_GT(counters[i], counters[i - 1]) << "the worker thread kept counting";

    // One journal event per sample.
    QList<QJsonObject> events;
    // The predicate stores what it read, so the list that had three events is the one examined
    // below.
    ASSERT_TRUE(poll_until([&] { return (events = sample_events(run)).size() == 3; }, 5000));
    const QString own = own_module_prefix();
    ASSERT_FALSE(own.isEmpty()) << stack_text.toStdString();
    for (int i = 0; i < 3; ++i) {
        const QJsonObject& e = events[i];
        EXPECT_EQ(e.value("stage").toString(), "runtime");
        EXPECT_EQ(e.value("operation").toInt(), i + 1);
        EXPECT_EQ(e.value("elapsed_ms").toInt(), stalled[i]);
        EXPECT_EQ(e.value("qt_event_type").toInt(), 50);
        EXPECT_EQ(e.value("view_kind").toInt(), 2);
        EXPECT_EQ(e.value("app_version").toString(), "2.0.4");
        EXPECT_FALSE(e.value("os_build").toString().isEmpty());
        EXPECT_EQ(e.value("run_id").toString(), QDir(run).dirName());
        // The field belongs to samples whose stack could not be read; the broken stack test checks
        // the opposite case.
        EXPECT_FALSE(e.contains("error_code"));
        const QStringList entries = e.value("runtime_stack").toString().split(';');
        for (const QString& entry : entries)
            EXPECT_TRUE(kStackEntry.match(entry).hasMatch()) << entry.toStdString();
        // The prefix is escaped because it goes into a pattern and may hold characters with a
        // meaning there. One entry from the client's own module is enough, as the other frames may
        // lie in libraries.
        EXPECT_FALSE(entries.filter(QRegularExpression("^" + QRegularExpression::escape(own) + R"(\+)")).isEmpty())
            << e.value("runtime_stack").toString().toStdString() << " / " << own.toStdString();
    }

    client->write_line("quit");
    EXPECT_EQ(client->wait_exit(10000), 0);
    // For an empty report the index is -1, for which value() gives an empty string, so the poll
    // goes on instead of failing.
    EXPECT_TRUE(poll_until([&] { return report().value(report().size() - 1) == "sampler-exit"; }, 2000));
    const QString errors = stderr_text();
    EXPECT_TRUE(errors.contains(QString("[hang] sampler ready pid= %1").arg(version_match.captured(1))));
    // Any number of lines may stand between the two markers, but the set-up must have ended with
    // error 0.
    EXPECT_TRUE(errors.contains(QRegularExpression(
        R"(\[sampler-symbols\] begin\n(.*\n)*\[sampler-symbols\] end elapsed-ms=\d+ error=0\n)")));
}

// stall() is not used here, because the exact answer matters: rc=0 shows that being stopped three
// times did not make the sleeping call fail.
TEST_F(SamplerTest, ASleepingThreadIsSampledAndItsCallReturnsNormally)
{
    start_client();
    QElapsedTimer timer;
    timer.start();
    client->write_line("sleep 5000");
    EXPECT_EQ(client->read_line(10000), "done rc=0");
    // The lower bound catches a sleep cut short by a stop. It lies 100 ms under the time asked for
    // to leave room for rounding and timer differences.
    EXPECT_GE(timer.elapsed(), 4900);
    ASSERT_TRUE(poll_until([&] { return !matching(report(), "^recovered samples=3$").isEmpty(); }, 2000));
    const QStringList lines = report();
    EXPECT_EQ(matching(lines, "^sample=").size(), 3);
    EXPECT_FALSE(matching(lines, R"( orvane_test_stall_here\+0x[0-9a-f]+ hang_client\.cpp:\d+$)").isEmpty());
    EXPECT_EQ(tracer_of(client->pid(), ui_tid), "0");
}

TEST_F(SamplerTest, SamplesOnlyStallsOfASecondOrMore)
{
    start_client();
    // stall() holds the samples to the stall's real length; a short stall
    // gets none, one past a second at least one.
    int total = 0;
    // On a quiet machine the first command adds nothing and the second adds one. On a loaded one
    // either can grow, so the running total is compared and not fixed numbers.
    for (const char* command : {"busy 500", "busy 1200"}) {
        SCOPED_TRACE(command);
        total += stall(command);
        EXPECT_EQ(matching(report(), "^sample=").size(), total);
    }
    ASSERT_GE(total, 1);
    QList<QJsonObject> events;
    ASSERT_TRUE(poll_until([&] { return (events = sample_events(run)).size() == total; }, 3000));
    // Takes the digit after "sample=", so "sample=1 time=..." gives 1. It is the sample's number
    // within its stall, which the event carries as its operation.
    EXPECT_EQ(events.last().value("operation").toInt(), matching(report(), "^sample=").last().mid(7, 1).toInt());
}

TEST_F(SamplerTest, AFrameInALibraryWithSpacesStaysOutOfTheJournalStack)
{
    QTemporaryDir libraries;
    const QString library = libraries.filePath("lib stall x.so");
    ASSERT_TRUE(QFile::copy(test_bin_path("libstall_x.so"), library));
    start_client();
    // The parts of a command are separated by spaces, so those in the path are sent as %20.
    const int samples = stall("lib " + QString(library).replace(" ", "%20") + " 1200");
    ASSERT_GE(samples, 1);
    EXPECT_FALSE(matching(report(), R"(^frame=\d+ lib stall x\.so\+0x[0-9a-f]+ stall_in_library\+0x[0-9a-f]+ stall_library\.cpp:\d+$)").isEmpty())
        << report().join('\n').toStdString();
    QList<QJsonObject> events;
    ASSERT_TRUE(poll_until([&] { return (events = sample_events(run)).size() == samples; }, 3000));
    for (const QJsonObject& event : events) {
        const QString stack = event.value("runtime_stack").toString();
        EXPECT_FALSE(stack.isEmpty());
        // Journal entries hold a module name and numbers but no function names, so the word could
        // come only from the library's file name.
        EXPECT_FALSE(stack.contains("stall")) << stack.toStdString();
    }
}

TEST_F(SamplerTest, ABrokenStackShortensTheSampleWithoutHarmingTheClient)
{
    start_client();
    // A garbage return address: the walk ends there, the address has no module.
    const int garbled = stall("garbage 1200");
    ASSERT_GE(garbled, 1);
    QStringList lines = report();
    // The report's first frames= line belongs to the garbled stall, as no other stall has run yet.
    // Fewer than 32 frames shows that the walk ended at the bad address and not at the frame
    // limit.
    const int frames = matching(lines, "^frames=").value(0).mid(7).toInt();
    EXPECT_GE(frames, 1);
    EXPECT_LT(frames, 32);
    EXPECT_FALSE(matching(lines, R"(^frame=\d+ module-error=126$)").isEmpty()) << lines.join('\n').toStdString();
    EXPECT_FALSE(matching(lines, " orvane_test_stall_here\\+").isEmpty());

    // A stack pointer outside any mapping: an event with the error, no stack.
    const int stackless = stall("no-stack 1200");
    ASSERT_GE(stackless, 1);
    lines = report();
    const QStringList errors = matching(lines, "^capture-error=");
    EXPECT_EQ(errors.size(), stackless);
    for (const QString& line : errors)
        EXPECT_EQ(line, "capture-error=487 resume-error=0");
    QList<QJsonObject> events;
    ASSERT_TRUE(poll_until([&] { return (events = sample_events(run)).size() == garbled + stackless; }, 3000));
    for (int i = 0; i < events.size(); ++i) {
        // Events come in the order of the stalls. With one sample for each, index 0 has a stack
        // and no error, and index 1 has the error and no stack.
        const bool broken = i >= garbled;
        EXPECT_EQ(events[i].contains("runtime_stack"), !broken) << i;
        if (broken) {
            EXPECT_EQ(events[i].value("error_code").toInt(), 487) << i;
        }
    }

    client->write_line("ready?");
    EXPECT_EQ(client->read_line(5000), "ready 1");
    EXPECT_EQ(tracer_of(client->pid(), ui_tid), "0");
    client->write_line("quit");
    EXPECT_EQ(client->wait_exit(10000), 0);
}

// Both rounds wait for a sample during a 3000 ms stall, so the sampler has to notice its end while
// it is following a stalled client.
TEST_F(SamplerTest, EndsWithinAMomentOfTheStopFlagOrTheClientsDeath)
{
    for (const bool kill_client : {false, true}) {
        SCOPED_TRACE(kill_client ? "client killed" : "stop flag");
        // Clears the report of the round before, since report_path() accepts just one.
        for (const QString& name : QDir(logs).entryList({"hang-*.txt"}, QDir::Files))
            QFile::remove(logs + "/" + name);
        start_client();
        // Taken while the client lives; the number is needed after the kill to collect the
        // sampler.
        const qint64 sampler = sampler_pid();
        client->write_line("busy 3000");
        ASSERT_TRUE(poll_until([&] { return !matching(report(), "^frames=").isEmpty(); }, 5000));
        QElapsedTimer timer;
        timer.start();
        if (kill_client) {
            client->kill();
        } else {
            // Written straight into the shared section, so the sampler sees the flag although the
            // client's UI thread is busy.
            __atomic_store_n(reinterpret_cast<std::int32_t*>(static_cast<char*>(section->data()) + HangMonitor::kStopFlagOffset),
                             1, __ATOMIC_SEQ_CST);
        }
        // The short step of 2 ms keeps the delay between the sampler's end and the check for
        // "done" small.
        ASSERT_TRUE(poll_until([&] { return report().value(report().size() - 1) == "sampler-exit"; }, 5000, 2));
        if (!kill_client) {
            // Ended while the stall still ran.
            client->process().waitForReadyRead(0);
            EXPECT_FALSE(client->process().canReadLine()) << "after " << timer.elapsed() << " ms";
        }
        if (kill_client) {
            // With its parent dead the sampler has become the test's child and can be waited for.
            // In the other round it is still the client's child, so its exit code is not available
            // here.
            EXPECT_EQ(wait_exit(pid_t(sampler), 2000), 0);
        } else {
            EXPECT_EQ(client->read_line(5000), "done");
        }
        client.reset();
    }
}

TEST_F(SamplerTest, AThreadTracedByAnotherProcessIsNotSampled)
{
    start_client();
    // A thread can have one tracer, so the sampler's own seize fails. Seizing does not stop the
    // thread, which leaves it free to run the stall.
    ASSERT_EQ(::ptrace(PTRACE_SEIZE, pid_t(ui_tid), nullptr, nullptr), 0);
    const int samples = stall("busy 1200", nullptr, true);
    ASSERT_GE(samples, 1);
    const QStringList lines = matching(report(), "^sample=");
    ASSERT_EQ(lines.size(), samples);
    // When the thread cannot be seized, the sample is this single line, with no time, registers or
    // frames, and the check below expects no journal event for it.
    for (int i = 0; i < samples; ++i)
        EXPECT_EQ(lines[i], QString("sample=%1 capture-error=5").arg(i + 1));
    EXPECT_TRUE(sample_events(run).isEmpty());
    client->kill();
}

// The sampler started by hand, for the set-up failures.
class SamplerStartTest : public ::testing::Test {
protected:
    // Declared before `logs` and `run`, whose initialisers call it.
    IsolatedEnvironment env;
    QString logs = env.root() + "/logs";
    QString run = env.root() + "/logs/diagnostics/run";
    std::unique_ptr<orvane::sys::NamedSection> section;
    const QString name = "Local\\OrvaneHang-test-1";

    void SetUp() override
    {
        QDir().mkpath(run);
        bool existed = false;
        std::uint32_t error = 0;
        // The test plays the client's part and owns the section, so it can read the status the
        // sampler leaves there after it has ended.
        section = orvane::sys::NamedSection::create(name.toStdString(), HangMonitor::kSectionSize, &existed, &error);
        ASSERT_TRUE(section);
        // Let the sampler, our child, trace this process.
        ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    }

    // Waits without a timeout, so it suits starts that are expected to fail. A sampler that cannot
    // be spawned or dies by a signal gives -1.
    int run_sampler(const QStringList& args)
    {
        std::vector<std::string> text {bin_path("tamsel").toStdString()};
        for (const QString& a : args)
            text.push_back(a.toStdString());
        std::vector<char*> argv;
        // The pointers are taken after `text` is complete; another push_back could move the
        // strings and leave them dangling.
        for (std::string& t : text)
            argv.push_back(t.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
            return -1;
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    QStringList reports() { return QDir(logs).entryList({"hang-*.txt"}, QDir::Files); }
};

TEST_F(SamplerStartTest, RefusesABadStartWithoutAReport)
{
    const QString self = QString::number(::getpid());
    const QString thread = QString::number(::gettid());
    const QString file = env.root() + "/file";
    // The temporary QFile closes at once, but the empty file stays on disk and stands in the way
    // of a folder of that name.
    ASSERT_TRUE(QFile(file).open(QIODevice::WriteOnly));
    struct Case {
        const char* what;
        QStringList args;
        int exit;
    };
    for (const Case& c : {Case {"four arguments", {self, thread, name, logs}, 2},
                          Case {"journal folder is a file", {self, thread, name, logs, file}, 5},
                          Case {"no journal folder", {self, thread, name, logs, ""}, 5},
                          Case {"unknown section", {self, thread, "Local\\OrvaneHang-none", logs, run}, 3}}) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(run_sampler(c.args), c.exit);
        EXPECT_TRUE(reports().isEmpty());
        // These refusals are told by the exit code alone: the status in the section keeps its
        // initial 0, unlike the failed starts in the next test.
        EXPECT_EQ(section_field(*section, HangMonitor::kStatusOffset), 0);
    }
}

TEST_F(SamplerStartTest, ReportsAFailedStartInTheSectionAndTheFile)
{
    // A thread of another process.
    ChildProcess other("/bin/sleep", {"30"});
    ASSERT_TRUE(other.started());
    // The pid of the other process is also the id of its main thread, so the thread exists but
    // does not belong to the process named first.
    EXPECT_EQ(run_sampler({QString::number(::getpid()), QString::number(other.pid()), name, logs, run}), 4);
    // A failed start is stored as the negative error code, while the report shows the same code as
    // 87.
    EXPECT_EQ(section_field(*section, HangMonitor::kStatusOffset), -87);
    ASSERT_EQ(reports().size(), 1);
    const QStringList lines = read_lines(logs + "/" + reports()[0]);
    EXPECT_TRUE(lines.contains("status=failed error=87"));
    EXPECT_EQ(lines.value(lines.size() - 1), "sampler-exit");
    EXPECT_TRUE(matching(lines, "^sample=").isEmpty());

    // A log folder nothing can be written in.
    const QString file = env.root() + "/file";
    ASSERT_TRUE(QFile(file).open(QIODevice::WriteOnly));
    // The log folder would have to lie below a regular file, so no report can be created. The
    // journal folder is a good one, which takes the start past the check that exits with 5.
    EXPECT_EQ(run_sampler({QString::number(::getpid()), QString::number(::gettid()), name, file + "/logs", run}), 4);
    EXPECT_EQ(section_field(*section, HangMonitor::kStatusOffset), -29);
}

}  // namespace
