/*
 * Runs the crash_probe program in a child process for each scenario and checks what it leaves
 * behind, since a real crash would end the test program itself. The child's output lines are
 * sorted into a ProbeRun, whose process id and run folder then lead the helpers to the files. A
 * crash normally yields a JSON report in the run folder and a text file in the log folder. Tests
 * compare the two, the ending signal and any temporary files left over. Each test has its own
 * temporary log folder.
 */
#include "tests/support/child_process.h"
#include "tests/support/test_env.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

using namespace orvane::test;

namespace {

// One frame: module name, two values of exactly eight hex digits, then an unpadded offset, all hex
// in lower case.
const QRegularExpression kFrame("^[A-Za-z0-9._-]{1,128}@[0-9a-f]{8}:[0-9a-f]{8}\\+[0-9a-f]+$");

struct ProbeRun {
    QString installed;  // "installed <error> <run folder>"
    QString fake;       // the fake publisher's report, if it ran
    QStringList other;
    int exit_code = -1;
    bool crashed = false;
    int signal = 0;
    qint64 pid = 0;

    // toUInt() gives 0 for a missing field, so an empty installed line reads as error 0 too.
    std::uint32_t error() const { return installed.section(' ', 1, 1).toUInt(); }
    // Takes everything after the second space, so a folder path containing spaces stays whole.
    QString run_folder() const { return installed.section(' ', 2); }
};

class CrashHandlerTest : public ::testing::Test {
protected:
    IsolatedEnvironment env;
    QTemporaryDir tmp;
    QString logs = tmp.filePath("logs");

    // Empty arguments select the defaults: the fixture's log folder and the crash_probe from the
    // test binaries. The call returns only after the child has ended.
    ProbeRun run(const QString& scenario, const QString& argument = {}, const QString& program = {},
                 const QString& fake_mode = "signal", const QString& log_folder = {})
    {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        // Set in a copy of the environment, so the test process and later runs are not affected.
        e.insert("ORVANE_FAKE_DORVISH", fake_mode);
        QStringList args {log_folder.isEmpty() ? logs : log_folder, scenario};
        if (!argument.isEmpty())
            args << argument;
        ChildProcess child(program.isEmpty() ? test_bin_path("crash_probe") : program, args, e);
        ProbeRun r;
        r.pid = child.pid();
        for (;;) {
            // Output is read until an empty line comes back, and only then is the exit awaited.
            const QString line = child.read_line(30000);
            if (line.isEmpty())
                break;
            if (line.startsWith("installed "))
                r.installed = line;
            else if (line.startsWith("fake "))
                r.fake = line;
            else
                r.other << line;
        }
        r.exit_code = child.wait_exit(30000);
        r.crashed = child.crashed();
        // On Unix, QProcess gives the signal number as the exit code after a crash; after a normal
        // exit this is the plain exit status.
        r.signal = child.process().exitCode();
        return r;
    }

    QString crash_text(const ProbeRun& r) const
    {
        // The process id picks this run's file when several runs share the folder. Anything but
        // exactly one match gives an empty text.
        const QStringList names = QDir(logs).entryList({QString("crash-*-2.0.4-%1.txt").arg(r.pid)}, QDir::Files);
        if (names.size() != 1)
            return {};
        QFile f(QDir(logs).filePath(names[0]));
        f.open(QIODevice::ReadOnly);
        return QString::fromLatin1(f.readAll());
    }

    QString upload_path(const ProbeRun& r) const
    {
        // The run folder's own name is repeated in the file name: a folder abc holds
        // crash-upload-abc.json.
        return QDir(r.run_folder()).filePath("crash-upload-" + QDir(r.run_folder()).dirName() + ".json");
    }

    QByteArray upload(const ProbeRun& r) const
    {
        QFile f(upload_path(r));
        // A missing file and an empty one both give an empty array, so isEmpty() serves as the
        // test for no report.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QStringList leftovers(const ProbeRun& r) const
    {
        QStringList out = QDir(logs).entryList({"*.dmp", "*.tmp"}, QDir::Files);
        out += QDir(r.run_folder()).entryList({"*.dmp", "*.tmp"}, QDir::Files);
        return out;
    }
};

TEST_F(CrashHandlerTest, NormalInstallStartsThePublisherWithExactlyTwoHandles)
{
    const ProbeRun r = run("none");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.error(), 0u) << r.installed.toStdString();
    const QString folder = r.run_folder();
    EXPECT_TRUE(QRegularExpression("/logs/diagnostics/[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")
                    .match(folder)
                    .hasMatch())
        << folder.toStdString();
    EXPECT_EQ(QFileInfo(folder + "/runtime-events-v1.cursor").size(), 16);
    // 4194304 bytes are 4 MiB (4 * 1024 * 1024).
    EXPECT_EQ(QFileInfo(folder + "/runtime-events-v1.data").size(), 4194304);
    // The two handles arrive as 3 and 4, right after the standard streams, and the fds list shows
    // that no other descriptor was inherited. The pid must be the probe's own, and argc counts the
    // program name plus three arguments.
    EXPECT_EQ(r.fake, QString("fake argc=4 fds=0,1,2,3,4 pid=%1 event=0 args=3|4|%2").arg(r.pid).arg(folder));
}

TEST_F(CrashHandlerTest, ASilentPublisherTimesOutButCrashesAreStillCaught)
{
    QElapsedTimer timer;
    timer.start();
    const ProbeRun r = run("segv", {}, {}, "silent");
    EXPECT_EQ(r.error(), 1460u);
    // start_report_publisher waits 5000 ms for the event; the lower bound leaves some tolerance.
    EXPECT_GE(timer.elapsed(), 4500);
    // The publisher did run, so the error comes from the wait and not from a failed launch.
    EXPECT_FALSE(r.fake.isEmpty());
    EXPECT_TRUE(r.crashed);
    EXPECT_EQ(r.signal, SIGSEGV);
    EXPECT_FALSE(upload(r).isEmpty());
    EXPECT_FALSE(crash_text(r).isEmpty());
}

TEST_F(CrashHandlerTest, AMissingPublisherIsError2AndCrashesAreStillCaught)
{
    // The publisher is looked up beside the running program, so a probe copied to an empty folder
    // finds none.
    QTemporaryDir alone;
    const QString copy = alone.filePath("crash_probe");
    ASSERT_TRUE(QFile::copy(test_bin_path("crash_probe"), copy));
    const ProbeRun r = run("segv", {}, copy);
    EXPECT_EQ(r.error(), 2u);
    EXPECT_TRUE(r.fake.isEmpty());
    EXPECT_EQ(r.signal, SIGSEGV);
    EXPECT_FALSE(upload(r).isEmpty());
    EXPECT_FALSE(crash_text(r).isEmpty());
}

TEST_F(CrashHandlerTest, InstallFailuresLeaveNoFilterAndNoPublisher)
{
    // About 1000 characters of log folder.
    QString deep = tmp.path();
    // Each pass adds a slash and at most 200 letters, so only the total length is extreme, not a
    // single name. From 850 characters it adds 1 + 151 and stops at 1002.
    while (deep.size() < 1000)
        deep += "/" + QString(std::min<int>(200, 1000 - deep.size() + 1), QLatin1Char('d'));
    ProbeRun r = run("segv", {}, {}, "signal", deep);
    EXPECT_EQ(r.error(), 206u);
    EXPECT_EQ(r.run_folder(), "-");
    EXPECT_TRUE(r.fake.isEmpty());
    EXPECT_EQ(r.signal, SIGSEGV);  // the default action, nothing written
    EXPECT_TRUE(QDir(deep).entryList({"crash-*"}).isEmpty());

    ASSERT_TRUE(QDir().mkpath(logs));
    // A plain file sits where the diagnostics folder has to be created, which makes the install
    // fail in a different way.
    QFile blocker(logs + "/diagnostics");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    r = run("segv");
    EXPECT_EQ(r.error(), 29u);
    EXPECT_TRUE(r.fake.isEmpty());
    EXPECT_EQ(r.signal, SIGSEGV);
    EXPECT_TRUE(QDir(logs).entryList({"crash-*"}).isEmpty());
}

TEST_F(CrashHandlerTest, ASecondInstallDoesNothing)
{
    const ProbeRun r = run("install-twice");
    EXPECT_EQ(r.error(), 0u);
    // Neither a folder named other nor a second run folder may appear.
    EXPECT_FALSE(QFileInfo::exists(logs + "/other"));
    EXPECT_EQ(QDir(logs + "/diagnostics").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);
}

TEST_F(CrashHandlerTest, CrashesLeaveTheReportAndTheText)
{
    struct Case {
        const char* scenario;
        int signal;
        const char* code;
        int phase;
        int view_kind;
    };
    // Pairs each signal with the exception code expected in both files. Only phase2 and view2
    // change the phase or the view kind from 0.
    const Case cases[] = {
        {"segv", SIGSEGV, "C0000005", 0, 0},
        {"segv-main", SIGSEGV, "C0000005", 0, 0},
        {"phase2", SIGSEGV, "C0000005", 2, 0},
        {"view2", SIGSEGV, "C0000005", 0, 2},
        {"abort", SIGABRT, "40000015", 0, 0},
        {"fpe", SIGFPE, "C0000094", 0, 0},
        {"bus", SIGBUS, "C0000006", 0, 0},
        {"ill", SIGILL, "C000001D", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        // The cases share one log folder, so it is emptied to make sure that whatever is found
        // belongs to this run.
        QDir(logs).removeRecursively();
        const ProbeRun r = run(c.scenario);
        ASSERT_EQ(r.error(), 0u);
        EXPECT_TRUE(r.crashed);
        EXPECT_EQ(r.signal, c.signal);
        // The probe must not get past the crash and print this line.
        EXPECT_FALSE(r.other.contains("survived"));

        const QByteArray json = upload(r);
        ASSERT_FALSE(json.isEmpty());
        EXPECT_FALSE(json.contains('\n'));
        QJsonParseError error {};
        const QJsonObject o = QJsonDocument::fromJson(json, &error).object();
        ASSERT_EQ(error.error, QJsonParseError::NoError) << json.toStdString();
        QStringList keys;
        // Keys are taken from the raw text because QJsonObject sorts them and would hide the order
        // in which they were written.
        auto it = QRegularExpression("\"([a-z_]+)\":").globalMatch(QString::fromLatin1(json));
        while (it.hasNext())
            keys << it.next().captured(1);
        EXPECT_EQ(keys, QStringList({"app_version", "os_build", "category", "stage", "error_code", "crash_id",
                                     "crash_time", "crash_phase", "crash_stack", "view_kind"}));
        EXPECT_EQ(o.value("app_version").toString(), "2.0.4");
        EXPECT_TRUE(QRegularExpression("^[0-9]+(\\.[0-9]+){1,3}$").match(o.value("os_build").toString()).hasMatch());
        EXPECT_EQ(o.value("category").toString(), "process_crash");
        EXPECT_EQ(o.value("stage").toString(), "runtime");
        // Parsed as 64 bits, so C0000005 is expected as 3221225477 and not as a negative 32-bit
        // number.
        EXPECT_EQ(qint64(o.value("error_code").toDouble()), QByteArray(c.code).toLongLong(nullptr, 16));
        EXPECT_EQ(o.value("crash_id").toString(), QDir(r.run_folder()).dirName());
        const QDateTime when = QDateTime::fromString(o.value("crash_time").toString(), "yyyy-MM-ddTHH:mm:ssZ");
        ASSERT_TRUE(when.isValid()) << o.value("crash_time").toString().toStdString();
        // The Z in the format is matched as a plain letter and the parsed time counts as local, so
        // date and time are put together again as UTC before comparing.
        EXPECT_LT(std::abs(QDateTime(when.date(), when.time(), Qt::UTC).secsTo(QDateTime::currentDateTimeUtc())), 60);
        EXPECT_EQ(o.value("crash_phase").toInt(-1), c.phase);
        EXPECT_EQ(o.value("view_kind").toInt(-1), c.view_kind);
        const QString stack = o.value("crash_stack").toString();
        EXPECT_FALSE(stack.isEmpty());
        for (const QString& frame : stack.split(';'))
            EXPECT_TRUE(kFrame.match(frame).hasMatch()) << frame.toStdString();

        const QString text = crash_text(r);
        const QRegularExpression header(QString("^version=2\\.0\\.4\r\nexception=0x%1\r\naddress=0x[0-9a-f]+\r\n"
                                                "thread=[0-9]+\r\n")
                                            .arg(c.code));
        const auto m = header.match(text);
        ASSERT_TRUE(m.hasMatch()) << text.left(200).toStdString();
        // All that follows the header must equal the stack in the JSON report, without even a
        // trailing line break.
        EXPECT_EQ(text.mid(m.capturedLength()), stack);
        EXPECT_TRUE(leftovers(r).isEmpty()) << leftovers(r).join(',').toStdString();
    }
}

TEST_F(CrashHandlerTest, EachCrashFileIsIndependent)
{
    ProbeRun r = run("existing-upload");
    EXPECT_EQ(r.signal, SIGSEGV);
    // A report that already exists is kept, not overwritten, and the text file is still written.
    EXPECT_EQ(upload(r), QByteArray("first"));
    EXPECT_FALSE(crash_text(r).isEmpty());

    r = run("existing-tmp");
    EXPECT_EQ(r.signal, SIGSEGV);
    // A leftover temporary file blocks the report and keeps its content, but does not stop the
    // text file.
    EXPECT_TRUE(upload(r).isEmpty());
    QFile tmp_file(upload_path(r) + ".tmp");
    ASSERT_TRUE(tmp_file.open(QIODevice::ReadOnly));
    EXPECT_EQ(tmp_file.readAll(), QByteArray("stale"));
    EXPECT_FALSE(crash_text(r).isEmpty());

    r = run("folder-at-text");
    EXPECT_EQ(r.signal, SIGSEGV);
    EXPECT_FALSE(upload(r).isEmpty());

    r = run("long-report");
    EXPECT_EQ(r.signal, SIGSEGV);
    // Here the report is given up without leaving a temporary file, while the text file still gets
    // its header.
    EXPECT_TRUE(upload(r).isEmpty());
    EXPECT_TRUE(QDir(r.run_folder()).entryList({"*.tmp"}).isEmpty());
    EXPECT_TRUE(crash_text(r).startsWith("version=2.0.4\r\n"));
}

QStringList stack_frames(const QByteArray& json)
{
    // Splitting an empty stack gives a list with one empty string, so callers also look at what
    // the first frame says.
    return QJsonDocument::fromJson(json).object().value("crash_stack").toString().split(';');
}

TEST_F(CrashHandlerTest, StackText)
{
    const ProbeRun deep = run("deep");
    const QStringList frames = stack_frames(upload(deep));
    // The walk stops at kMaxFrames, and 32 frames need 31 separators. The count below runs over
    // the whole JSON, so no other field may contain a semicolon.
    EXPECT_EQ(frames.size(), 32);
    EXPECT_EQ(upload(deep).count(';'), 31);
    for (const QString& frame : frames)
        EXPECT_TRUE(kFrame.match(frame).hasMatch()) << frame.toStdString();
    EXPECT_TRUE(frames[0].startsWith("crash_probe@"));

    // A library whose file name holds a space ends the walk before its frame;
    // the same library under a plain name is walked through.
    QTemporaryDir libs;
    const QString spaced = libs.filePath("libcrash probe.so");
    const QString plain = libs.filePath("libcrashprobe.so");
    ASSERT_TRUE(QFile::copy(test_bin_path("libcrash_probe_library.so"), spaced));
    ASSERT_TRUE(QFile::copy(test_bin_path("libcrash_probe_library.so"), plain));

    const ProbeRun through_plain = run("library", plain);
    const QStringList plain_frames = stack_frames(upload(through_plain));
    // Frame 0 is the probe and frame 1 the library; a third frame shows that the walk went on past
    // the library.
    ASSERT_GE(plain_frames.size(), 3);
    EXPECT_TRUE(plain_frames[1].startsWith("libcrashprobe.so@")) << plain_frames.join(';').toStdString();

    const ProbeRun through_spaced = run("library", spaced);
    EXPECT_EQ(through_spaced.signal, SIGSEGV);
    const QStringList spaced_frames = stack_frames(upload(through_spaced));
    // valid_module_name refuses the space, so only the crashing frame in front of the library is
    // left.
    EXPECT_EQ(spaced_frames.size(), 1) << spaced_frames.join(';').toStdString();
    EXPECT_TRUE(spaced_frames[0].startsWith("crash_probe@"));
}

TEST_F(CrashHandlerTest, ACorruptStackStopsTheWalk)
{
    const ProbeRun r = run("corrupt-stack");
    EXPECT_TRUE(r.crashed);
    EXPECT_EQ(r.signal, SIGSEGV);
    const QStringList frames = stack_frames(upload(r));
    ASSERT_FALSE(frames.isEmpty());
    EXPECT_TRUE(frames[0].startsWith("crash_probe@"));
    EXPECT_FALSE(crash_text(r).isEmpty());
}

TEST_F(CrashHandlerTest, AFaultInsideTheFilterEndsTheProcess)
{
    const ProbeRun r = run("fault-in-filter");
    EXPECT_TRUE(r.crashed);
    EXPECT_EQ(r.signal, SIGSEGV);  // the filter's own fault, with the default action
    // Together with the missing text file, this shows that the report is finished before the text
    // is.
    EXPECT_FALSE(upload(r).isEmpty());  // written before the fault
    EXPECT_TRUE(crash_text(r).isEmpty());
}

TEST_F(CrashHandlerTest, TwoCrashingThreadsEndTheProcessOnce)
{
    const ProbeRun r = run("two-threads");
    EXPECT_TRUE(r.crashed);
    EXPECT_EQ(r.signal, SIGSEGV);
    // One report and one text, both of one crash of one thread.
    EXPECT_EQ(QDir(logs).entryList({"crash-*.txt"}, QDir::Files).size(), 1);
    // The wildcard would also catch a temporary file or a second report.
    EXPECT_EQ(QDir(r.run_folder()).entryList({"crash-upload-*"}, QDir::Files).size(), 1);
    const QJsonObject o = QJsonDocument::fromJson(upload(r)).object();
    EXPECT_EQ(qint64(o.value("error_code").toDouble()), 0xC0000005LL);
    const QStringList frames = o.value("crash_stack").toString().split(';');
    ASSERT_FALSE(frames.isEmpty());
    for (const QString& frame : frames)
        EXPECT_TRUE(kFrame.match(frame).hasMatch()) << frame.toStdString();
    const QString text = crash_text(r);
    const auto thread = QRegularExpression("\r\nthread=([0-9]+)\r\n").match(text);
    ASSERT_TRUE(thread.hasMatch()) << text.toStdString();
    // On Linux the main thread's id equals the process id, so a different number means another
    // thread.
    EXPECT_NE(thread.captured(1).toLongLong(), r.pid) << "a worker crashed, not the main thread";
    // Both files carry the same stack, so they describe the same crash.
    EXPECT_TRUE(text.endsWith(o.value("crash_stack").toString()));
    EXPECT_FALSE(text.contains("stack=incomplete"));
    EXPECT_TRUE(leftovers(r).isEmpty());
}

TEST_F(CrashHandlerTest, AWalkThatCannotFinishIsCutOffAfterTheReport)
{
    QElapsedTimer timer;
    timer.start();
    const ProbeRun r = run("blocked-walk");
    // Well below the 30 s limits in run(), so passing means that the probe ended by itself.
    EXPECT_LT(timer.elapsed(), 15000);
    EXPECT_TRUE(r.crashed);
    EXPECT_EQ(r.signal, SIGSEGV) << "ended by the crash, not by the alarm";
    const QJsonObject o = QJsonDocument::fromJson(upload(r)).object();
    ASSERT_FALSE(o.isEmpty()) << "the report was written before the walk";
    EXPECT_EQ(o.value("crash_id").toString(), QDir(r.run_folder()).dirName());
    // The report was stored without frames, and the text file marks the gap with its
    // stack=incomplete line.
    EXPECT_TRUE(o.value("crash_stack").toString().isEmpty());
    const QString text = crash_text(r);
    EXPECT_TRUE(text.startsWith("version=2.0.4\r\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("\r\nstack=incomplete\r\n")) << text.toStdString();
    EXPECT_TRUE(leftovers(r).isEmpty());
}

TEST_F(CrashHandlerTest, ACrashWhileLibrariesComeAndGoLeavesTheReportAtOnce)
{
    QTemporaryDir libs;
    const QString library = libs.filePath("libchurn.so");
    ASSERT_TRUE(QFile::copy(test_bin_path("libcrash_probe_library.so"), library));
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert("ORVANE_FAKE_DORVISH", "signal");
    // Started directly instead of through run(), because the time has to be taken from the moment
    // the probe announces its crash.
    ChildProcess child(test_bin_path("crash_probe"), {logs, "library-churn", library}, e);
    const QString installed = child.wait_for_line("installed ", 30000);
    ASSERT_FALSE(installed.isEmpty());
    const QString folder = installed.section(' ', 2);
    const QString report = QDir(folder).filePath("crash-upload-" + QDir(folder).dirName() + ".json");
    ASSERT_FALSE(child.wait_for_line("crashing", 30000).isEmpty());
    QElapsedTimer timer;
    timer.start();
    // Polls every 5 ms. The 5 s limit only ends the loop; the report has to be there within 1 s.
    while (!QFile::exists(report) && timer.elapsed() < 5000)
        QThread::msleep(5);
    EXPECT_LT(timer.elapsed(), 1000);
    // The report is read only after the process has ended.
    child.wait_exit(30000);
    EXPECT_TRUE(child.crashed());
    EXPECT_EQ(child.process().exitCode(), SIGSEGV);
    QFile f(report);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(QJsonDocument::fromJson(f.readAll()).object().value("category").toString(), "process_crash");
}

TEST_F(CrashHandlerTest, CrashFilesAndTheirFoldersAreForTheUserAlone)
{
    const ProbeRun r = run("segv");
    ASSERT_EQ(r.error(), 0u);
    const QStringList texts = QDir(logs).entryList({"crash-*.txt"}, QDir::Files);
    ASSERT_EQ(texts.size(), 1);
    // Folders are expected with owner read, write and search rights, files with owner read and
    // write, and nothing for group or others.
    const struct {
        QString path;
        QFile::Permissions mode;
    } expected[] = {
        {logs, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner},
        {QDir(logs).filePath("diagnostics"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner},
        {r.run_folder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner},
        {QDir(logs).filePath(texts[0]), QFile::ReadOwner | QFile::WriteOwner},
        {upload_path(r), QFile::ReadOwner | QFile::WriteOwner},
    };
    // Qt also returns the rights of the current user as separate bits. They would repeat the
    // owner's here, so they are masked out before comparing.
    const QFile::Permissions user_bits = QFile::ReadUser | QFile::WriteUser | QFile::ExeUser;
    for (const auto& e : expected)
        EXPECT_EQ(QFileInfo(e.path).permissions() & ~user_bits, e.mode) << e.path.toStdString();
}

}  // namespace
