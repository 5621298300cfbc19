// The client as a real process: start-up order, second starts, refusals,
// teardown and the update fade-in seen from outside.
#include "sys/named_event.h"
#include "sys/named_mutex.h"
#include "sys/runtime_dir.h"
#include "tests/support/child_process.h"
#include "tests/support/file_tree.h"
#include "tests/support/test_env.h"
#include "tests/support/wait.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QUuid>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Runs the built client as a child process and judges it from outside by its printed lines, exit
// code and the files it leaves. Commands go in through its standard input, or through a FIFO in
// the hand-off tests, and replies come back as trace lines once the wanted seams are named in
// ORVANE_TEST_SEAMS. Each test has its own isolated folders, which the children find through the
// environment they inherit, so the fixture must exist before a client starts. Later starts in a
// test meet the named objects and data that earlier ones left there, which the second-start and
// refusal tests rely on.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << s.toStdString();
}
// Googletest finds PrintTo by argument-dependent lookup, so it has to be declared in the namespace
// of QString itself. With a Qt built inside a namespace, a global function would not be found and
// failures would print raw bytes.
QT_END_NAMESPACE

namespace {

using orvane::sys::NamedEvent;

// Creates missing parent folders and replaces existing content. The result of mkpath is not looked
// at, because a folder that could not be made shows up as a failed open.
bool write_file(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// The former brand's updater left its pending record, package and journal
// for `install` in the former data folder.
void write_former_update(const QString& former, const QString& install)
{
    const QString archive = former + "/update/2.0.4/update.vkpk";
    // An ASSERT in a void helper returns from the helper alone; the calling test goes on with
    // whatever was written so far.
    ASSERT_TRUE(write_file(archive, "package"));
    ASSERT_TRUE(write_file(former + "/update/2.0.4/pending.json",
                           QJsonDocument(QJsonObject {{"version", "2.0.4"}, {"archive", archive}}).toJson()));
    // The journal names the install folder, which is what ties the transaction to one particular
    // client. Callers must therefore pass the folder of the very binary they start.
    ASSERT_TRUE(write_file(former + "/update/applied-77.json",
                           QJsonDocument(QJsonObject {{"install", install}}).toJson()));
}

// A client process whose merged output is read line by line.
class Client {
public:
    // `wrapper`: a program and its arguments that end by running the
    // client given as their last argument.
    explicit Client(const QString& seams, const QStringList& args = {}, const QStringList& wrapper = {})
    {
        // The environment is copied here, at construction. A test can set a variable just before
        // creating a Client and restore it right after, and this child alone sees the change.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ORVANE_TEST_SEAMS", seams);
        process_.setProcessEnvironment(env);
        // Both output streams land in one buffer, so log lines and trace lines can be compared by
        // their order whichever stream they were written to.
        process_.setProcessChannelMode(QProcess::MergedChannels);
        if (wrapper.isEmpty())
            process_.start(orvane::test::bin_path("quillmoor-test"), args);
        else
            process_.start(wrapper[0], wrapper.mid(1) + QStringList {orvane::test::bin_path("quillmoor-test")} + args);
        process_.waitForStarted(10000);
    }
    // Ends a client that a failed assertion left running, so that it does not hold its
    // single-instance objects into whatever runs next.
    ~Client()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    // Waits for a line starting with prefix; every line read is kept.
    QString wait_for(const QString& prefix, int timeout_ms = 20000)
    {
        // The deadline is tested only after the lines already held have been searched, so a line
        // that has arrived is found even with no time left. An empty result means timeout, or that
        // the client ended without printing such a line.
        QDeadlineTimer deadline(timeout_ms);
        for (;;) {
            // The search starts behind the previous match, so waiting twice for the same prefix
            // gives two different lines. Lines passed over on the way are used up too: after a
            // match at index 5, consumed_ is 6 and an unmatched line at index 2 can no longer be
            // waited for. A failed wait leaves consumed_ where it was.
            for (int i = consumed_; i < lines_.size(); ++i) {
                if (lines_[i].startsWith(prefix)) {
                    consumed_ = i + 1;
                    return lines_[i];
                }
            }
            if (deadline.hasExpired())
                return {};
            // Once the process has ended, the rest of its output is read and searched, and the
            // wait gives up as soon as nothing new turns up instead of sitting out the timeout.
            if (process_.state() == QProcess::NotRunning) {
                if (!read_more())
                    return {};
                continue;
            }
            // Waiting in slices of at most 100 ms brings the loop back to the deadline and process
            // checks even when the client stays silent.
            process_.waitForReadyRead(100);
            read_more();
        }
    }
    void send(const QString& command) { process_.write((command + "\n").toUtf8()); }
    int wait_exit(int timeout_ms = 20000)
    {
        // waitForFinished also returns false for a process that has already ended, so the state
        // decides whether this was a real timeout. Results are -1 for still running, -2 for a
        // crash, and otherwise the client's own exit code.
        if (!process_.waitForFinished(timeout_ms) && process_.state() != QProcess::NotRunning)
            return -1;
        read_more();
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -2;
    }
    // Gives all lines since the start, including those wait_for has passed, and does not move its
    // position.
    QStringList lines()
    {
        read_more();
        return lines_;
    }
    // Lines of interest in order, test chatter about boxes excluded.
    QStringList lines_starting(const QStringList& prefixes)
    {
        QStringList out;
        for (const QString& l : lines()) {
            for (const QString& p : prefixes) {
                if (l.startsWith(p)) {
                    out << l;
                    // Stops at the first matching prefix, so a line that fits two prefixes is
                    // listed once. The result keeps the order of printing, not that of the
                    // prefixes.
                    break;
                }
            }
        }
        return out;
    }

private:
    bool read_more()
    {
        // Bytes after the last newline stay in buffer_ for the next read: "ab\ncd" yields the line
        // "ab" and keeps "cd". Decoding whole lines only also keeps a multi-byte UTF-8 character
        // intact when it is split between two reads.
        buffer_ += process_.readAll();
        bool any = false;
        int nl;
        while ((nl = buffer_.indexOf('\n')) >= 0) {
            lines_ << QString::fromUtf8(buffer_.left(nl));
            buffer_.remove(0, nl + 1);
            any = true;
        }
        // A last line without a newline is taken only when the process has ended; before that it
        // could still be growing.
        if (process_.state() == QProcess::NotRunning && !buffer_.isEmpty()) {
            lines_ << QString::fromUtf8(buffer_);
            buffer_.clear();
            any = true;
        }
        return any;
    }

    QProcess process_;
    QByteArray buffer_;
    QStringList lines_;
    int consumed_ = 0;
};

// The full teardown in its required order. A normal run must match the whole list, while a refused
// start may show a part of it but must keep the order.
const QStringList kTeardown = {
    "[test-trace] destroy sign-in window",   "[test-trace] destroy preflight result",
    "[test-trace] destroy stage timer",      "[test-trace] destroy application object",
    "[test-trace] destroy hang monitor",     "[test-trace] destroy single-instance control",
};

class ClientProcessTest : public ::testing::Test {
protected:
    // As a fixture member this is set up before the test body and outlives every Client declared
    // there, so no client runs on after its folders are gone.
    orvane::test::IsolatedEnvironment env;

    // Stores a fresh unique name in *name and returns the owned event, so callers hand that name
    // to the client and keep the pointer as long as the event is needed.
    std::unique_ptr<NamedEvent> ready_event(QString* name)
    {
        *name = "Local\\OrvaneClientReady-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
        std::uint32_t error = 0;
        bool existed = false;
        return NamedEvent::create(name->toStdString(), true, false, &existed, &error);
    }

    // A normal start up to the first event-loop turn.
    void expect_primary_start(Client& client)
    {
        // This wait also uses up all earlier lines, so a test that needs them afterwards reads
        // them through lines_starting. A failure here returns to the test, which continues.
        ASSERT_FALSE(client.wait_for("[boot] first event-loop turn").isEmpty()) << client.lines().join('\n').toStdString();
    }
};

TEST_F(ClientProcessTest, NormalStartLogsInOrderAndClosingTheSignInWindowQuits)
{
    Client client("trace,control");
    expect_primary_start(client);
    client.send("close-sign-in");
    EXPECT_EQ(client.wait_exit(), 0);
    // Collected after the exit, so the shutdown line is included. The 17 lines are three before
    // the login page (indexes 0 to 2), ten build phases (3 to 12), three window steps (13 to 15)
    // and the shutdown (16).
    const QStringList lines = client.lines_starting({"[app]", "[media-selection]", "[boot]"});
    // The report publisher beside the client starts and reports ready; on a
    // machine loaded enough to miss its 5 s ready wait the client says so
    // (timeout) and goes on.
    for (const QString& line : client.lines_starting({"[diagnostics]"}))
        EXPECT_EQ(line, "[diagnostics] publisher start failed error= 1460");
    // Without a saved session the login page's ten build phases come right
    // before the sign-in window's constructor returns.
    ASSERT_EQ(lines.size(), 17) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines[0].startsWith("[app] startup version= 2.0.4 log_file= " + env.data_home() +
                                    "/Tarvossa/Tarvossa/logs/quillmoor-"))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith("[media-selection] state= 0 detail= ")) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].endsWith(
        " scope=H264/NV12 API preflight; actual stream checked during decoder initialization"));
    EXPECT_EQ(lines[2], "[app] no saved session -> show login page");
    for (int i = 3; i < 13; ++i)
        EXPECT_TRUE(lines[i].startsWith("[boot] login phase ")) << lines[i].toStdString();
    EXPECT_TRUE(lines[3].startsWith("[boot] login phase loginCard delta_ms= "));
    EXPECT_TRUE(lines[12].startsWith("[boot] login phase afterQss delta_ms= "));
    EXPECT_EQ(lines[13], "[boot] main window ctor returned");
    EXPECT_EQ(lines[14], "[boot] show() returned");
    EXPECT_EQ(lines[15], "[boot] first event-loop turn");
    EXPECT_EQ(lines[16], "[app] shutdown");
    // Equality with the complete list shows that closing the window runs every teardown step once
    // and in order.
    EXPECT_EQ(client.lines_starting({"[test-trace] destroy"}), kTeardown);
}

// Without OpenGL the media check reports that no hardware path exists; the
// client goes on with CPU decoding and shows no failure dialog. (The offscreen
// platform with no display has no OpenGL; the minimal platform cannot add the
// bundled fonts, and the client ends at that by design.)
TEST_F(ClientProcessTest, WithoutOpenGlTheClientStartsOnTheCpuPath)
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    const QByteArray display = qgetenv("DISPLAY");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The changed variables have to last only until the constructor below has copied them; they
    // are put back at once so that later clients get the usual platform and display.
    qunsetenv("DISPLAY");
    Client client("trace,control,dismiss-boxes");
    qputenv("QT_QPA_PLATFORM", platform);
    qputenv("DISPLAY", display);
    expect_primary_start(client);
    client.send("quit");
    EXPECT_EQ(client.wait_exit(), 0);
    const QStringList lines = client.lines_starting({"[media-selection]", "[boot]"});
    // One media line, ten login phases and three window steps make 14, which puts the
    // constructor's line at index 11. The [app] lines are left out of this filter.
    ASSERT_EQ(lines.size(), 14) << client.lines().join('\n').toStdString();
    EXPECT_TRUE(lines[0].startsWith("[media-selection] state= 1 detail= ")) << lines[0].toStdString();
    EXPECT_EQ(lines[11], "[boot] main window ctor returned");
    // With the dismiss-boxes seam a message box would be answered silently, but also reported as a
    // [test-box] line, so the absence of such lines is the proof that no dialog appeared.
    EXPECT_TRUE(client.lines_starting({"[test-box]"}).isEmpty()) << client.lines().join('\n').toStdString();
}

// The client's own message box is described and answered by the test seam
// like a system message box: confirmed, or closed.
TEST_F(ClientProcessTest, AppMessageIsDescribedAndAnsweredByTheBoxSeam)
{
    for (const bool by_close : {false, true}) {
        if (by_close)
            qputenv("ORVANE_TEST_BOX_CLOSE", "close");
        Client client("trace,control,dismiss-boxes");
        // Removed as soon as the child has its copy, so the variable cannot reach clients started
        // later.
        qunsetenv("ORVANE_TEST_BOX_CLOSE");
        expect_primary_start(client);
        client.send("app-message");
        const QString box = client.wait_for("[test-box]");
        EXPECT_EQ(box, "[test-box] title=删除设备 icon=critical buttons=2 parent=signInWindow text=<b>x</b> 确定删除吗？")
            << client.lines().join('\n').toStdString();
        // The result is the answer the caller of the box received: true when it was confirmed,
        // false when it was closed.
        EXPECT_EQ(client.wait_for("[test-trace] app-message"),
                  by_close ? "[test-trace] app-message result= false" : "[test-trace] app-message result= true");
        client.send("quit");
        EXPECT_EQ(client.wait_exit(), 0);
    }
}

TEST_F(ClientProcessTest, SecondStartBringsThePrimaryForwardAndLeavesNothingBehind)
{
    Client primary("trace,control");
    expect_primary_start(primary);
    primary.send("minimize-sign-in");
    // The state is read before the second start to prove that the window really was minimized;
    // otherwise the later minimized= false would say nothing about activation.
    primary.send("state");
    const QString minimized = primary.wait_for("[test-trace] sign-in");
    ASSERT_TRUE(minimized.startsWith("[test-trace] sign-in visible= true minimized= true opacity= 1 windows= signInWindow "))
        << minimized.toStdString();

    // Only the top-level names are compared, taken while the primary is already running, so any
    // new entry must come from the second start.
    const QStringList before = QDir(env.data_home()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
    Client second("");
    EXPECT_EQ(second.wait_exit(), 0);
    EXPECT_EQ(second.lines_starting({"["}),
              QStringList({"[single-instance] secondary startup, activation requested= true"}));
    EXPECT_EQ(QDir(env.data_home()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), before);
    EXPECT_TRUE(QDir(env.data_home()).entryList({"*.log", "diagnostics"}, QDir::AllEntries).isEmpty());

    // This line has to be awaited before asking for the state again, because the second process
    // can exit before the primary has acted on its request.
    ASSERT_FALSE(primary.wait_for("[single-instance] activated existing window").isEmpty());
    primary.send("state");
    EXPECT_EQ(primary.wait_for("[test-trace] sign-in"),
              "[test-trace] sign-in visible= true minimized= false opacity= 1 windows= signInWindow "
              "active= signInWindow api-clients= 1");
    primary.send("close-sign-in");
    EXPECT_EQ(primary.wait_exit(), 0);
    EXPECT_EQ(primary.lines_starting({"[single-instance] activated"}).size(), 1);
}

// One start that must be refused. The rows below fill the fields by position, so a new field
// belongs at the end with a default, as former_update has, or every row must change.
struct Refusal {
    const char* name;
    QString seams;
    bool with_ready_event;  // give a ready event (created unless `missing`)
    // Counts only together with with_ready_event: the client is given a name that nobody has
    // created.
    bool ready_missing;
    // Needs an event that was really created, so it must not be combined with ready_missing; the
    // test dereferences the event to set it.
    bool ready_signalled;
    bool former_brand_running;
    bool former_data;
    QString box_title;
    // The marker "<logged error>" stands for an error text that is not known in advance; it is
    // then taken from the log line.
    QString box_text;  // empty: no box expected
    QString box_parent;
    // A prefix that must begin exactly one printed line; when empty, no log line is checked.
    QString log_line;
    bool former_update = false;  // a former updater's transaction for this install
};

class RefusalTest : public ClientProcessTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusalTest, RefusesWithItsMessageAndTearsDown)
{
    const Refusal& r = GetParam();
    QStringList args;
    std::unique_ptr<NamedEvent> ready;
    // The name is generated in any case, so that the missing-event row can still pass a
    // well-formed one.
    QString name = "Local\\OrvaneClientReady-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (r.with_ready_event) {
        if (!r.ready_missing)
            ready = ready_event(&name);
        if (r.ready_signalled)
            ready->set();
        args << "--update-ready-event" << name;
    }
    // Declared outside the branch so that this process holds the mutex for the whole refused
    // start; it is released before the follow-up start.
    std::unique_ptr<orvane::sys::NamedMutex> former;
    if (r.former_brand_running) {
        std::uint32_t error = 0;
        bool existed = false;
        former = orvane::sys::NamedMutex::create("Local\\Kestrane.Orvane.Main", &existed, &error);
        ASSERT_TRUE(former);
    }
    if (r.former_data) {  // both brands' data folders: the migration refuses
        QDir().mkpath(env.data_home() + "/Kestrane/Tarvossa");
        QDir().mkpath(env.data_home() + "/Tarvossa/Tarvossa");
    }
    const QString former_folder = env.data_home() + "/Kestrane/Tarvossa";
    if (r.former_update) {
        // The journal has to name the folder the client really runs from, since the row is about a
        // transaction for this very install.
        const QString install = QFileInfo(orvane::test::bin_path("quillmoor-test")).absolutePath();
        write_former_update(former_folder, install);
    }
    // Taken after all former data is in place and before the client runs, so any difference found
    // later is the client's doing.
    const orvane::test::FileTree former_before = orvane::test::snapshot_tree(former_folder);

    {
        Client client(r.seams + ",trace,dismiss-boxes", args);
        // No control seam is given here, so no command can end the client; it has to leave by
        // itself with code 1.
        const int code = client.wait_exit(30000);
        const QStringList lines = client.lines();
        const QString dump = lines.join('\n');
        EXPECT_EQ(code, 1) << dump.toStdString();
        const QStringList boxes = client.lines_starting({"[test-box]"});
        if (r.box_text.isEmpty()) {
            EXPECT_TRUE(boxes.isEmpty()) << dump.toStdString();
        } else {
            ASSERT_EQ(boxes.size(), 1) << dump.toStdString();
            QString text = r.box_text;
            if (text == "<logged error>") {
                const QStringList logged = client.lines_starting({r.log_line});
                ASSERT_EQ(logged.size(), 1) << dump.toStdString();
                // What follows the prefix in the log must be the exact box text: for a line
                // "<prefix>abc" the box has to say "abc". This ties dialog and log together
                // without fixing a message that comes from a library.
                text = logged[0].mid(r.log_line.size());
                EXPECT_FALSE(text.isEmpty());
            }
            // The three values go in through a single arg call, which replaces them in one pass,
            // so a percent sign followed by a digit in an error text is not taken for a
            // placeholder.
            EXPECT_EQ(boxes[0], QString("[test-box] title=%1 icon=critical buttons=1 parent=%2 text=%3")
                                    .arg(r.box_title, r.box_parent.isEmpty() ? "none" : r.box_parent, text));
        }
        if (!r.log_line.isEmpty()) {
            EXPECT_EQ(client.lines_starting({r.log_line}).size(), 1) << dump.toStdString();
        }
        EXPECT_TRUE(client.lines_starting({"[boot] first event-loop turn"}).isEmpty());
        if (r.former_update) {
            EXPECT_EQ(orvane::test::tree_difference(former_before, orvane::test::snapshot_tree(former_folder)), "");
        }
        // Teardown ran, single-instance control last.
        const QStringList teardown = client.lines_starting({"[test-trace] destroy"});
        ASSERT_FALSE(teardown.isEmpty()) << dump.toStdString();
        EXPECT_EQ(teardown.last(), "[test-trace] destroy single-instance control");
        EXPECT_GE(teardown.indexOf("[test-trace] destroy application object"), 0);
        // What existed went in the fixed order.
        int last = -1;
        // Positions in the full list must strictly rise: 0, 3, 5 passes, while 3, 0 or a repeated
        // step fails. An unknown step gives -1, which is never greater than last and fails as
        // well.
        for (const QString& step : teardown) {
            const int at = kTeardown.indexOf(step);
            EXPECT_GT(at, last) << step.toStdString();
            last = at;
        }
    }

    // The next start is primary again.
    former.reset();
    // The former brand's folder has to go, or the follow-up start would find both brands' data
    // again and refuse. Its success then shows that the refused client left nothing that blocks a
    // new one.
    QDir(env.data_home() + "/Kestrane").removeRecursively();
    Client next("control");
    expect_primary_start(next);
    next.send("quit");
    EXPECT_EQ(next.wait_exit(), 0);
}

const QString kTitle = "Tarvossa";

// The five flags read, in order: event given, event missing, event already signalled, former brand
// running, former data present. ReadyEventAlreadySignalled, with true, false, true, false, false,
// thus creates an event and sets it before the start. ListenFailed expects the constructor's line
// and the window as parent, since that refusal comes after the window exists.
INSTANTIATE_TEST_SUITE_P(
    Client, RefusalTest,
    ::testing::Values(
        Refusal {"ReadyEventMissing", "", true, true, false, false, false, kTitle,
                 "无法确认主程序实例，启动已停止。错误码：2", "", ""},
        Refusal {"ReadyEventAlreadySignalled", "", true, false, true, false, false, kTitle,
                 "无法确认主程序实例，启动已停止。错误码：87", "", ""},
        Refusal {"FormerBrandRunning", "", false, false, false, true, false, kTitle,
                 "旧品牌客户端或更新器仍在运行，请退出后使用完整安装程序完成品牌迁移。", "", ""},
        Refusal {"BrandMigrationFailed", "", false, false, false, false, true, kTitle,
                 "新旧品牌数据目录同时存在，迁移已停止", "", ""},
        Refusal {"OldWindows", "old-windows", false, false, false, false, false, kTitle,
                 "此版本需要 Windows 10 或 Windows 11。", "", "[app] startup version="},
        Refusal {"PreflightFailed", "preflight-failed", false, false, false, false, false, "媒体能力检测失败",
                 "H.264 720x1280 NV12 preflight failed (forced)", "", "[media-selection] state= 2 detail= "},
        Refusal {"FfmpegFailed", "ffmpeg-failed", false, false, false, false, false, "媒体模块初始化失败",
                 "<logged error>", "", "[media-selection] FFmpeg initialization error= "},
        Refusal {"DecoderFailed", "decoder-failed", false, false, false, false, false, "媒体模块初始化失败",
                 "<logged error>", "", "[media-selection] D3D11 decoder initialization error= "},
        Refusal {"ListenFailed", "listen-failed", false, false, false, false, false, kTitle,
                 "无法接收重复启动通知，启动已停止。错误码：6", "signInWindow", "[boot] main window ctor returned"},
        // Not started by the former updater: the former data stays as it is.
        Refusal {"HandoffFailed", "", true, false, false, false, false, "", "", "",
                 "[update] legacy handoff failed: 无法确认发起本次更新的旧更新器，交接未开始", true}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

TEST_F(ClientProcessTest, FadeInSignalsTheUpdaterAcrossProcesses)
{
    // The test takes the updater's part: it owns the event, the client knows only the name, and
    // is_set is asked once the client has logged that the fade-in was presented.
    QString name;
    auto ready = ready_event(&name);
    ASSERT_TRUE(ready);
    Client client("control", {"--update-ready-event", name});
    ASSERT_FALSE(client.wait_for("[update] new client first paint done, fading in main window").isEmpty())
        << client.lines().join('\n').toStdString();
    ASSERT_FALSE(client.wait_for("[update] new client fade-in presented, closing restart animation").isEmpty());
    EXPECT_TRUE(ready->is_set());
    client.send("quit");
    EXPECT_EQ(client.wait_exit(), 0);
}

TEST_F(ClientProcessTest, OddReadyEventNamesNeverCrashOrEscapeTheRuntimeFolder)
{
    // Seen from a folder two levels below the root, "../../escaped" would land exactly here.
    const QString outside = env.root() + "/escaped";
    for (const QString& name : {QString(300, 'x'), QString("/"), QString(".."), QString("../../escaped"),
                                QString("Local\\..\\..\\escaped")}) {
        Client client("dismiss-boxes,control", {"--update-ready-event", name});
        const int code = client.wait_exit(30000);
        EXPECT_EQ(code, 1) << name.toStdString();
        EXPECT_EQ(client.lines_starting({"[test-box]"}).size(), 1) << name.toStdString();
        EXPECT_FALSE(QFileInfo::exists(outside));
        // The exact listing also catches a stray file under some other name than "escaped".
        const QStringList stray = QDir(env.root()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
        EXPECT_EQ(stray, QStringList({"config", "data", "runtime"})) << name.toStdString();
    }
}

// The runtime folder of named objects on a 64 KiB file system of its own (a
// tmpfs in a private mount namespace) with no room left. Single-instance
// control's objects are there from an earlier run and reuse their space;
// the hang monitor's section cannot get any: the client logs that it runs
// without it and reaches its sign-in window (no SIGBUS).
TEST_F(ClientProcessTest, AFullRuntimeFolderStartsTheClientWithoutItsHangSection)
{
    if (QStandardPaths::findExecutable("unshare").isEmpty())
        GTEST_SKIP() << "no unshare";
    const QString folder = QString::fromStdString(orvane::sys::runtime_dir());
    ASSERT_FALSE(folder.isEmpty());
    const std::string instance = "Local\\Tarvossa.Orvane.Main";
    // The paths are worked out in this process with the same functions and environment the client
    // uses, so the files made by the script are those the client will open. They must exist before
    // the space is filled up.
    const QStringList earlier = {
        QString::fromStdString(orvane::sys::object_path(instance, ".mutex")),
        QString::fromStdString(orvane::sys::object_path(instance + ".Activate", ".event")),
        QString::fromStdString(orvane::sys::object_path(instance + ".Window", ".window")) + ".tmp",
    };
    // In the script, $1 is the runtime folder. Exit code 77 means that the mount is not permitted
    // and turns into a skip; 78 means that the preparation failed and stays a test failure.
    QString script = "mount -t tmpfs -o size=64k,mode=0700 tmpfs \"$1\" || exit 77\n";
    for (const QString& path : earlier)
        script += "head -c 4096 /dev/zero > '" + path + "' || exit 78\n";
    // Asks for 1 MiB on a 64 KiB file system, sixteen times its size, so the write must run out of
    // space. That failure is wanted, hence the discarded message and the missing exit check. The
    // shift then drops the folder and leaves the client's command line in "$@".
    script += "head -c 1048576 /dev/zero > \"$1/fill\" 2>/dev/null\n"
              "shift\n"
              "exec \"$@\"\n";
    // The second "sh" becomes $0 and the folder $1; Client appends the binary behind them. Because
    // the script ends in exec, the client takes the shell's place, so its input, output and exit
    // code reach this test directly.
    Client client("trace,control", {}, {"unshare", "-rm", "sh", "-c", script, "sh", folder});
    const QString shown = client.wait_for("[boot] show() returned", 30000);
    if (shown.isEmpty() && client.wait_exit(1000) == 77)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    ASSERT_FALSE(shown.isEmpty()) << client.lines().join('\n').toStdString();
    ASSERT_FALSE(client.wait_for("[boot] first event-loop turn").isEmpty());
    client.send("state");
    EXPECT_TRUE(client.wait_for("[test-trace] sign-in").startsWith("[test-trace] sign-in visible= true"));
    EXPECT_EQ(client.lines_starting({"[hang]"}), QStringList({"[hang] shared state creation failed error= 112"}))
        << client.lines().join('\n').toStdString();
    client.send("close-sign-in");
    EXPECT_EQ(client.wait_exit(), 0) << client.lines().join('\n').toStdString();
}

// The client started by the former brand's updater (a fake, the client's
// real parent) from an install folder of its own: the program linked in, its
// libraries and fonts beside it, and a report publisher that only notes how
// it was started. The client's output and input go through files.
class LegacyHandoffClientTest : public ClientProcessTest {
protected:
    // These paths are built from env, which is ready by now because base class members are
    // initialised first.
    QString install = env.root() + "/install";
    QString former = env.data_home() + "/Kestrane/Tarvossa";
    QString current = env.data_home() + "/Tarvossa/Tarvossa";
    QString output = env.root() + "/client-output";
    QString input = env.root() + "/client-input";
    QString report = env.root() + "/report";
    QString resumed = env.root() + "/resumed";
    // Stays -1 until the FIFO is open, so TearDown closes nothing when SetUp stopped early.
    int input_fd = -1;
    // Number of state commands sent so far, which tells state() which reply is its own.
    int sign_in_states = 0;

    void SetUp() override
    {
        const QDir bin(QFileInfo(orvane::test::bin_path("quillmoor-test")).absolutePath());
        // The client is hard-linked into this folder below, which works only when the test root
        // and the build folder are on the same file system.
        ASSERT_TRUE(QDir().mkpath(install));
        const QStringList own = {"quillmoor", "quillmoor-test", "dorvish", "tamsel", "fennrow"};
        for (const QString& entry : bin.entryList(QDir::NoDotAndDotDot | QDir::AllEntries)) {
            // The programs named in own are not linked: the client and the publisher get files of
            // their own here, and the others stay out of the install folder.
            if (!own.contains(entry)) {
                ASSERT_TRUE(QFile::link(bin.filePath(entry), install + "/" + entry));
            }
        }
        // Its own file (a link would report the build folder as its home).
        ASSERT_EQ(::link(QFile::encodeName(bin.filePath("quillmoor-test")).constData(),
                         QFile::encodeName(install + "/quillmoor-test").constData()), 0);
        // Sets the publisher's ready event (the second handle) when started
        // at start-up; notes the resume form.
        ASSERT_TRUE(write_file(install + "/dorvish",
                               "#!/bin/sh\n"
                               "if [ \"$1\" = --resume-pending ]; then echo \"$*\" >> '" + resumed.toUtf8() + "'; exit 0; fi\n"
                               "eval \"printf '\\001\\000\\000\\000\\000\\000\\000\\000' >&$2\"\n"));
        // A script needs the read permission besides the execute one, because its interpreter has
        // to open the file.
        QFile::setPermissions(install + "/dorvish", QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        ASSERT_TRUE(QFile::copy(orvane::test::test_bin_path("legacy_updater_fake"), env.root() + "/fennrow"));
        QFile::setPermissions(env.root() + "/fennrow", QFileDevice::ReadOwner | QFileDevice::ExeOwner);

        // A marker for the migration: it must turn up in the current brand's folder after a
        // completed hand-off and stay here after a failed one.
        ASSERT_TRUE(write_file(former + "/kept.txt", "former data"));
        write_former_update(former, install);
        ASSERT_EQ(::mkfifo(QFile::encodeName(input).constData(), 0600), 0);
        // Held open for writing so that the client never reads an end.
        input_fd = ::open(QFile::encodeName(input).constData(), O_RDWR | O_CLOEXEC);
        // Opening a FIFO for reading and writing returns at once on Linux, where opening it just
        // for writing would block until the client opens its end.
        ASSERT_GE(input_fd, 0);
    }
    void TearDown() override
    {
        if (input_fd >= 0)
            ::close(input_fd);
    }

    // Starts the fake updater, which in turn starts the client, so the returned process and its
    // exit code are the updater's. The mode picks its behaviour: the tests use "commit" and
    // "exit3".
    std::unique_ptr<orvane::test::ChildProcess> start(const QString& mode)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("ORVANE_TEST_SEAMS", "trace,control,dismiss-boxes");
        environment.insert("ORVANE_TEST_REPORT", report);
        environment.insert("ORVANE_TEST_CHILD_INPUT", input);
        environment.insert("ORVANE_TEST_CHILD_OUTPUT", output);
        const QString name = "Local\\KestraneUpdateReady-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
        return std::make_unique<orvane::test::ChildProcess>(
            env.root() + "/fennrow",
            QStringList {mode, name, former + "/update/applied-77.json", former + "/update/2.0.4/pending.json",
                         install + "/quillmoor-test"},
            environment);
    }

    // Reads the whole file anew on each call, so the last entry can be a line still being written.
    // A file that does not exist yet gives an empty list, which lets the waits below begin before
    // the client runs.
    QStringList output_lines()
    {
        QFile f(output);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).split('\n') : QStringList();
    }
    QString wait_output(const QString& prefix, int timeout_ms = 30000)
    {
        QString found;
        orvane::test::wait_until(
            [&] {
                // The prefixes contain square brackets, so they are escaped, and the anchor keeps
                // a match at the start of the line. Unlike Client::wait_for, nothing is used up: a
                // repeated call finds the same first line again.
                const QStringList hits = output_lines().filter(QRegularExpression("^" + QRegularExpression::escape(prefix)));
                found = hits.value(0);
                return !hits.isEmpty();
            },
            timeout_ms);
        return found;
    }
    void send(const QString& command)
    {
        const QByteArray line = (command + "\n").toUtf8();
        ASSERT_EQ(::write(input_fd, line.constData(), line.size()), line.size());
    }
    QString state()
    {
        send("state");
        ++sign_in_states;
        QString line;
        orvane::test::wait_until([&] {
            const QStringList hits = output_lines().filter(QRegularExpression("^\\[test-trace\\] sign-in "));
            // Replies are told apart by their count: the third call waits until three sign-in
            // lines exist and returns the one at index 2. This holds as long as every state
            // command goes through this method.
            line = hits.value(sign_in_states - 1);
            return hits.size() >= sign_in_states;
        }, 20000);
        return line;
    }
    QStringList log_messages(const QString& folder)
    {
        QStringList out;
        QFile f(folder + "/logs/update.log");
        if (f.open(QIODevice::ReadOnly)) {
            // Cuts off everything up to and including the tag, which is 18 characters long with
            // its two spaces, so the messages compare without what precedes it.
            for (const QString& line : QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts))
                out << line.mid(line.indexOf(" [update-handoff] ") + 18);
        }
        return out;
    }
    // The exit code the client left in its exit record.
    int client_exit_code()
    {
        const QString dir = env.runtime_dir() + "/orvane/exit";
        QString code;
        orvane::test::wait_until([&] {
            const QStringList records = QDir(dir).entryList({"*.status"}, QDir::Files);
            // The updater leaves a record as well, and with two present it would be unclear whose
            // code this is. The wait goes on until one non-empty record remains; -1 means that
            // this did not happen in time.
            if (records.size() != 1)
                return false;
            QFile f(dir + "/" + records[0]);
            code = f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
            return !code.isEmpty();
        }, 30000);
        return code.isEmpty() ? -1 : code.toInt();
    }
};

TEST_F(LegacyHandoffClientTest, TakesOverThenMigratesAndFadesTheSplashOnTheSignInWindow)
{
    // Here the former data already has a logs folder, which the failure test below leaves out; the
    // hand-off log is later read from the place it has moved to.
    ASSERT_TRUE(QDir().mkpath(former + "/logs"));
    auto fake = start("commit");
    ASSERT_FALSE(wait_output("[boot] first event-loop turn").isEmpty()) << output_lines().join('\n').toStdString();
    EXPECT_EQ(fake->wait_exit(20000), 0);
    // The splash goes once the sign-in window has painted.
    QString line;
    // Asks again until the sign-in window is listed directly after "windows=", because the first
    // event-loop turn can come before the splash is gone.
    ASSERT_TRUE(orvane::test::wait_until([&] {
        line = state();
        return line.contains("windows= signInWindow ");
    }, 30000)) << line.toStdString();
    EXPECT_TRUE(output_lines().filter("[update] legacy handoff failed").isEmpty());
    // Those lines belong to the fade-in started by --update-ready-event; a legacy hand-off must
    // not go down that path too.
    EXPECT_TRUE(output_lines().filter("[update] new client").isEmpty());

    // The former data moved after the hand-off: its log holds both lines.
    EXPECT_FALSE(QFile::exists(former));
    EXPECT_TRUE(QFile::exists(current + "/kept.txt"));
    EXPECT_EQ(log_messages(current), QStringList({"交接首帧已呈现，等待旧更新器提交原事务并退出",
                                                  "旧更新器和辅助进程已退出，原事务已提交，可以迁移数据"}));
    QFile notes(resumed);
    ASSERT_TRUE(orvane::test::wait_until([&] { return notes.exists() && notes.size() > 0; }, 10000));
    ASSERT_TRUE(notes.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(notes.readAll()), "--resume-pending " + current + "/logs/diagnostics\n");

    send("quit");
    EXPECT_EQ(client_exit_code(), 0) << output_lines().join('\n').toStdString();
}

TEST_F(LegacyHandoffClientTest, AFailedHandoffEndsTheClientAndLeavesTheFormerDataAsItWas)
{
    const orvane::test::FileTree before = orvane::test::snapshot_tree(former);
    auto fake = start("exit3");
    // The fake ends with code 3, the same number the client must quote in its failure line below.
    EXPECT_EQ(fake->wait_exit(30000), 3);
    // The client has read (and removed) the updater's exit record by then.
    ASSERT_FALSE(wait_output("[update] legacy handoff failed: ").isEmpty()) << output_lines().join('\n').toStdString();
    EXPECT_EQ(client_exit_code(), 1) << output_lines().join('\n').toStdString();
    // Read after the client's exit code is known, so the checks for absent boxes and boot lines
    // cover its entire run.
    const QStringList lines = output_lines();
    EXPECT_EQ(lines.filter(QRegularExpression("^\\[update\\] legacy handoff failed: ")),
              QStringList({"[update] legacy handoff failed: 旧更新器未正常完成原事务（退出码 3），尚未迁移数据"}));
    EXPECT_TRUE(lines.filter("[test-box]").isEmpty());
    EXPECT_TRUE(lines.filter("[boot]").isEmpty());
    EXPECT_EQ(orvane::test::tree_difference(before, orvane::test::snapshot_tree(former)), "");
    EXPECT_FALSE(QFile::exists(current));
}

}  // namespace
