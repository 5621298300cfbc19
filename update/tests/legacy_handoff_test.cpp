// The hand-off from the former brand's updater, run by a host program whose
// real parent is a fake former updater (legacy_updater_fake). Both are
// copied into folders of their own: the host into an install folder, the
// fake under the updater's program name.
#include "sys/named_mutex.h"
#include "tests/support/child_process.h"
#include "tests/support/file_tree.h"
#include "tests/support/test_env.h"
#include "tests/support/wait.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <tuple>

#include <unistd.h>

using namespace orvane;
using orvane::test::ChildProcess;

namespace {

// kWaiting is logged when the wait for the updater begins, kDone only after a complete hand-off. A
// late failure therefore shows kWaiting without kDone, and an early one shows neither.
const QString kWaiting = "交接首帧已呈现，等待旧更新器提交原事务并退出";
const QString kDone = "旧更新器和辅助进程已退出，原事务已提交，可以迁移数据";

// A file that does not exist yet reads as empty, which lets finish() poll the report before the
// host has written to it.
QString read_text(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Creates missing parent folders and replaces old content, so a case can overwrite what SetUp()
// wrote.
bool write_file(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QByteArray json(const QJsonObject& o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// A program placed under another name: a hard link where the file system
// allows it (the host is large), else a copy.
bool place_program(const QString& from, const QString& to)
{
    // A program already in place counts as success, because SetUp() runs several times within one
    // test.
    if (QFile::exists(to))
        return true;
    QDir().mkpath(QFileInfo(to).absolutePath());
    if (::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    // Reached when linking fails, for example across file systems. The copy is given the owner's
    // execute right explicitly.
    return QFile::copy(from, to) &&
           QFile::setPermissions(to, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// The folders and files of one case; the tables' set-up functions change them.
class LegacyHandoffTest : public ::testing::Test {
public:
    // Must stay the first member: members are initialised in the order they are declared, and the
    // paths below are built from env and from one another.
    test::IsolatedEnvironment env;
    QString install = env.root() + "/安装 目录";
    QString host = install + "/legacy_handoff_host";
    QString former = env.data_home() + "/Kestrane/Tarvossa";
    QString journal = former + "/update/applied-4242.json";
    QString pending = former + "/update/2.0.4/pending.json";
    QString archive = former + "/update/2.0.4/update.vkpk";
    QString report = env.root() + "/report";
    QString paints = env.root() + "/paints";
    // The process id keeps test programs that run at the same time from sharing one event.
    QString event_name = "Local\\KestraneUpdateReady-" + QString::number(::getpid());

    // Builds the state in which a hand-off succeeds: one journal naming this install folder, and a
    // record of version 2.0.4 whose archive exists. One test also calls it by hand to restore that
    // state, so every step has to work when its result is already there.
    void SetUp() override
    {
        ASSERT_TRUE(place_program(test::test_bin_path("legacy_handoff_host"), host));
        // The splash's fonts are read from beside the program.
        if (!QFileInfo::exists(install + "/fonts")) {
            // QFile::link fails when the target name exists, hence the check around it.
            ASSERT_TRUE(QFile::link(test::bin_path("fonts"), install + "/fonts"));
        }
        ASSERT_TRUE(QDir().mkpath(former + "/logs"));
        ASSERT_TRUE(write_file(archive, "package"));
        ASSERT_TRUE(write_file(pending, json({{"version", "2.0.4"}, {"archive", archive}, {"sha256", "ab"}})));
        ASSERT_TRUE(write_file(journal, json({{"install", install}, {"entries", QJsonArray()}})));
    }

    QString updater(const QString& file_name = "fennrow")
    {
        const QString path = env.root() + "/临时/" + file_name;
        if (!QFile::exists(path)) {
            // EXPECT, not ASSERT: a fatal assertion can't be used in a function that returns a
            // value.
            EXPECT_TRUE(place_program(test::test_bin_path("legacy_updater_fake"), path));
        }
        return path;
    }

    // Starts the fake former updater with the host as its child.
    std::unique_ptr<ChildProcess> start(const QString& mode, const QProcessEnvironment& extra = {},
                                        const QString& updater_name = "fennrow", QString name = {})
    {
        // Null and empty differ here: a null name stands for the fixture's own event, while any
        // other text, "-" included, is passed on as it is.
        if (name.isNull())
            name = event_name;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("ORVANE_TEST_REPORT", report);
        environment.insert("ORVANE_TEST_PAINTS", paints);
        // Inserted last, so a case's own variables win over the ones set above.
        environment.insert(extra);
        return std::make_unique<ChildProcess>(updater(updater_name), QStringList {mode, name, journal, pending, host},
                                              environment);
    }

    QStringList lines() { return read_text(report).split('\n', Qt::SkipEmptyParts); }

    // Waits for the host's verdict; then the report holds all it noted.
    QStringList finish(ChildProcess& fake)
    {
        // The fake notes a host that ended without a verdict.
        EXPECT_TRUE(test::wait_until([&] { return lines().filter(QRegularExpression("^(slot=|child-ended)")).size() > 0; },
                                     60000))
            << lines().join('\n').toStdString() << fake.all_stderr().toStdString();
        // Also reached after a timeout, since EXPECT does not end the test. The caller's checks
        // then fail on the missing lines.
        return lines();
    }

    // Gives a null string if the host ended before it noted a result.
    static QString result_of(const QStringList& l) { return l.filter(QRegularExpression("^result ")).value(0); }

    QStringList log_messages()
    {
        QStringList out;
        for (const QString& line : read_text(former + "/logs/update.log").split('\n', Qt::SkipEmptyParts)) {
            // Something must stand before the tag, so a position of 0 fails as well as -1. The tag
            // with its two outer spaces is 18 characters long, and what follows is the bare
            // message.
            const int at = line.indexOf(" [update-handoff] ");
            EXPECT_GT(at, 0) << line.toStdString();
            out << line.mid(at + 18);
        }
        return out;
    }
};

struct Quiet {
    const char* name;
    std::function<void(LegacyHandoffTest&)> prepare;
    // Left empty as {}, this is a null string, and start() then uses the fixture's event name.
    QString event;  // "-": no switch at all
};

TEST_F(LegacyHandoffTest, NothingToTakeOverShowsNothingAndLogsNothing)
{
    const Quiet cases[] = {
        {"no event name", [](LegacyHandoffTest&) {}, "-"},
        {"no record of this version", [](LegacyHandoffTest& t) { QFile::remove(t.pending); }, {}},
        {"only another folder's journal",
         [](LegacyHandoffTest& t) { write_file(t.journal, json({{"install", t.env.root() + "/elsewhere"}})); }, {}},
    };
    for (const Quiet& c : cases) {
        SCOPED_TRACE(c.name);
        // Brings back the record or journal that the case before removed or replaced.
        SetUp();
        c.prepare(*this);
        // Taken after prepare(), so only changes made by the hand-off count. A log file would show
        // up here too.
        const test::FileTree before = test::snapshot_tree(former);
        // The old report already holds a "slot=" line, and finish() would return at once with the
        // previous case's result.
        QFile::remove(report);
        // Although the mode is "commit", the fake deletes nothing: the host ends without setting
        // the event, and a child that ends first makes the fake leave the files alone.
        auto fake = start("commit", {}, "fennrow", c.event);
        const QStringList l = finish(*fake);
        EXPECT_EQ(result_of(l), "result 0 failure=");
        EXPECT_FALSE(l.contains("splash-shown"));
        EXPECT_TRUE(l.contains("slot=0 visible=0 text= quit-on-last=1"));
        EXPECT_EQ(test::tree_difference(before, test::snapshot_tree(former)), "");
    }
}

// Checks that fail before the splash: the former data is left as it was.
struct Early {
    // Used as part of the test's name by the generator below, so only letters and digits fit.
    const char* name;
    std::function<void(LegacyHandoffTest&)> prepare;
    QString text;
    // Whether the failure also goes to update.log. In the table, problems with the journals are
    // not logged, while those found later are.
    bool logged;
    QString mode = "commit";
    QString updater = "fennrow";
};

class EarlyFailureTest : public LegacyHandoffTest, public ::testing::WithParamInterface<Early> {};

TEST_P(EarlyFailureTest, FailsBeforeTheSplash)
{
    const Early& c = GetParam();
    c.prepare(*this);
    // Declared out here so that the lock is held until the test ends, beyond the host's whole run.
    std::unique_ptr<sys::NamedMutex> lock;
    if (c.name == std::string("FormerClientHoldsItsLock")) {
        bool existed = false;
        std::uint32_t error = 0;
        lock = sys::NamedMutex::create("Local\\Kestrane.Orvane.Main", &existed, &error);
        ASSERT_TRUE(lock);
        // The test plays the former client itself. Getting the lock with no wait shows that nobody
        // else held it.
        ASSERT_EQ(lock->wait(0), sys::WaitResult::Signaled);
    }
    const test::FileTree before = test::snapshot_tree(former);
    auto fake = start(c.mode, {}, c.updater);
    const QStringList l = finish(*fake);
    EXPECT_EQ(result_of(l), "result 2 failure=" + c.text) << l.join('\n').toStdString();
    EXPECT_FALSE(l.contains("splash-shown"));
    // The host must give up without setting the event, or the updater would go on to commit its
    // transaction.
    EXPECT_TRUE(l.filter("event-seen").isEmpty());
    EXPECT_EQ(log_messages(), c.logged ? QStringList {c.text} : QStringList {});
    // Only the log line changed.
    test::FileTree after = test::snapshot_tree(former);
    // SetUp() creates the logs folder without this file, so it can only be in the later snapshot.
    after.remove("logs/update.log");
    EXPECT_EQ(test::tree_difference(before, after), "");
    // The fake ends with 0 because its child ended first, not because it committed; the tree
    // comparison above shows that the files stayed.
    EXPECT_EQ(fake->wait_exit(20000), 0);
}

const QString kUnreadable = "旧更新事务无法读取，交接未开始";
const QString kMismatch = "旧待更新记录与当前版本不符，交接未开始";

// Adds a second journal beside the good one from SetUp(). One unreadable journal is enough to stop
// the hand-off, even though another clearly names this folder.
void extra_journal(LegacyHandoffTest& t, const QByteArray& content)
{
    write_file(QFileInfo(t.journal).absolutePath() + "/applied-17.json", content);
}

// Replaces the good record from SetUp(); the journal stays valid, so the failure comes from the
// record alone.
void record(LegacyHandoffTest& t, const QByteArray& content)
{
    write_file(t.pending, content);
}

// The rows follow the stages of the check: journals, record and archive, parent process, instance
// lock, event. Each breaks one thing and leaves the rest as SetUp() made it. The parent
// "fennrow-helper" shows that a name merely beginning with the updater's is refused, and
// "set-event" that an event already set is as invalid as a missing one.
INSTANTIATE_TEST_SUITE_P(
    Handoff, EarlyFailureTest,
    ::testing::Values(
        Early {"JournalNotJson", [](LegacyHandoffTest& t) { extra_journal(t, "{\"install\":"); }, kUnreadable, false},
        Early {"JournalNotAnObject", [](LegacyHandoffTest& t) { extra_journal(t, "[\"/x\"]"); }, kUnreadable, false},
        Early {"JournalWithoutInstall", [](LegacyHandoffTest& t) { extra_journal(t, "{}"); }, kUnreadable, false},
        Early {"JournalRelativeInstall",
               [](LegacyHandoffTest& t) { extra_journal(t, json({{"install", "安装 目录"}})); }, kUnreadable, false},
        Early {"JournalInstallNotAString", [](LegacyHandoffTest& t) { extra_journal(t, "{\"install\":5}"); },
               kUnreadable, false},
        Early {"TwoJournalsForThisFolder",
               [](LegacyHandoffTest& t) {
                   // The path in capitals and with a closing slash still means the same folder,
                   // and a journal without a number in its name counts too. Together with
                   // applied-4242.json that makes two.
                   write_file(QFileInfo(t.journal).absolutePath() + "/applied.json",
                              json({{"install", t.install.toUpper() + "/"}}));
               },
               "当前安装目录存在多个旧更新事务，交接未开始", false},
        Early {"RecordOfAnotherVersion",
               [](LegacyHandoffTest& t) { record(t, json({{"version", "2.0.3"}, {"archive", t.archive}})); },
               kMismatch, true},
        Early {"RecordVersionNotAString",
               [](LegacyHandoffTest& t) { record(t, "{\"version\":2.04,\"archive\":\"" + t.archive.toUtf8() + "\"}"); },
               kMismatch, true},
        Early {"RecordNotAnObject", [](LegacyHandoffTest& t) { record(t, "[\"2.0.4\"]"); }, kMismatch, true},
        Early {"ArchiveMissing", [](LegacyHandoffTest& t) { QFile::remove(t.archive); }, kMismatch, true},
        Early {"ParentIsNotTheUpdater", [](LegacyHandoffTest&) {}, "无法确认发起本次更新的旧更新器，交接未开始", true,
               "commit", "fennrow-helper"},
        Early {"FormerClientHoldsItsLock", [](LegacyHandoffTest&) {}, "旧客户端仍拥有实例锁，交接未开始", true},
        Early {"EventMissing", [](LegacyHandoffTest&) {}, "旧更新器首帧事件无效，交接未开始", true, "no-event"},
        Early {"EventAlreadySet", [](LegacyHandoffTest&) {}, "旧更新器首帧事件无效，交接未开始", true, "set-event"}),
    [](const ::testing::TestParamInfo<Early>& info) { return std::string(info.param.name); });

TEST_F(LegacyHandoffTest, OddEventNamesStayInsideTheRuntimeFolder)
{
    // A lone separator, the parent folder, a path that climbs out, and 300 characters, more than
    // the 255 bytes common Linux file systems allow for a file name. The fake creates no event, so
    // the result depends only on how the host treats the name.
    for (const QString& name : {QString("/"), QString(".."), QString("../../escaped"), QString(300, 'x')}) {
        SCOPED_TRACE(name.toStdString());
        QFile::remove(report);
        auto fake = start("no-event", {}, "fennrow", name);
        const QStringList l = finish(*fake);
        EXPECT_EQ(result_of(l), "result 2 failure=旧更新器首帧事件无效，交接未开始");
        EXPECT_EQ(fake->wait_exit(20000), 0);
        EXPECT_FALSE(QFile::exists(env.root() + "/escaped"));
        EXPECT_FALSE(QFile::exists(env.runtime_dir() + "/../escaped"));
    }
}

TEST_F(LegacyHandoffTest, HandsOverAfterTheUpdaterCommittedAndTheCompanionsStopped)
{
    // A report publisher of this install is running: it is asked to quit.
    const QString publisher_record = env.root() + "/publisher";
    ASSERT_TRUE(place_program(test::test_bin_path("update_companion"), install + "/dorvish"));
    ChildProcess publisher(install + "/dorvish", {"publisher", publisher_record});
    // The publisher must be up before the hand-off starts, or its stopping would not be tested.
    ASSERT_FALSE(publisher.wait_for_line("ready ").isEmpty());

    auto fake = start("commit");
    const QStringList l = finish(*fake);
    EXPECT_EQ(result_of(l), "result 1 failure=") << l.join('\n').toStdString();
    EXPECT_TRUE(l.contains("slot=1 visible=1 text=v2.0.4 quit-on-last=1"));
    // The event was set only after the first frame, and the splash kept
    // painting while the client waited for the updater.
    const QString seen = l.filter("event-seen").value(0);
    // Fatal, because the checks below take this line apart.
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_GE(seen.mid(QString("event-seen paints=").size()).toInt(), 1) << seen.toStdString();
    EXPECT_EQ(l.filter("paints-grew").size(), 1);
    // "paints-grew from=1 to=4" splits at spaces and equal signs into paints-grew, from, 1, to, 4,
    // so the two counts are at index 2 and 4.
    const QStringList grew = l.filter("paints-grew").value(0).split(QRegularExpression("[ =]"));
    ASSERT_EQ(grew.size(), 5);
    // The fake stops waiting after 15000 rounds of 2 ms and reports the count it has. A splash
    // that froze during the wait therefore fails here rather than hanging the test.
    EXPECT_GE(grew[4].toInt(), grew[2].toInt() + 3);
    EXPECT_LT(l.indexOf("splash-shown"), l.indexOf(seen));

    EXPECT_EQ(log_messages(), QStringList({kWaiting, kDone}));
    EXPECT_EQ(read_text(publisher_record), "quit\n");
    EXPECT_EQ(publisher.wait_exit(5000), 0);
    // The exit record was read and removed.
    EXPECT_TRUE(QDir(env.runtime_dir() + "/orvane/exit").entryList(QDir::Files).isEmpty());
}

TEST_F(LegacyHandoffTest, WithoutALogsFolderNothingIsWrittenOrCreated)
{
    // Removes what SetUp() made. The hand-off must still succeed, with its messages dropped
    // instead of the folder being created for them.
    ASSERT_TRUE(QDir(former + "/logs").removeRecursively());
    auto fake = start("commit");
    EXPECT_EQ(result_of(finish(*fake)), "result 1 failure=");
    EXPECT_FALSE(QFile::exists(former + "/logs"));
}

// Failures once the event is set: the splash goes, the text is logged by the
// waiting thread and again when the call returns.
struct Late {
    const char* name;
    // Passed to the fake as its mode, except "tamsel", which the fake doesn't know: the test then
    // runs "commit" with a sampler left running.
    QString mode;
    // "<install>" is a placeholder, because the table is built before the fixture and its
    // temporary folder exist.
    QString text;
};

class LateFailureTest : public LegacyHandoffTest, public ::testing::WithParamInterface<Late> {};

TEST_P(LateFailureTest, HidesTheSplashAndLogsTwice)
{
    const Late& c = GetParam();
    QProcessEnvironment extra;
    // This updater does not exit by itself, so the client's wait is cut to 2000 ms.
    if (c.mode == "hang")
        extra.insert("ORVANE_TEST_HANDOFF_WAIT_MS", "2000");
    std::unique_ptr<ChildProcess> sampler;
    if (c.mode == "tamsel") {
        ASSERT_TRUE(place_program(test::test_bin_path("update_companion"), install + "/tamsel"));
        // Started without a running time, so it is still there when the companions are to be
        // stopped. The updater itself commits normally in this case.
        sampler = std::make_unique<ChildProcess>(install + "/tamsel", QStringList {"sampler", env.root() + "/sampler"});
        ASSERT_FALSE(sampler->wait_for_line("ready ").isEmpty());
    }
    auto fake = start(c.mode == "tamsel" ? "commit" : c.mode, extra);
    const QStringList l = finish(*fake);
    const QString text = QString(c.text).replace("<install>", install);
    EXPECT_EQ(result_of(l), "result 2 failure=" + text) << l.join('\n').toStdString();
    EXPECT_TRUE(l.contains("splash-shown"));
    // Shows that the failure came after the event was set, unlike the early failures.
    EXPECT_EQ(l.filter("event-seen").size(), 1);
    EXPECT_TRUE(l.contains("slot=0 visible=0 text= quit-on-last=1"));
    EXPECT_EQ(log_messages(), QStringList({kWaiting, text, text}));
}

// The first two rows differ in how the exit is learnt: exit3 passes on its own code, while a
// killed updater leaves no exit record and is reported as 1. With an exit code of 0 the journal
// and the record must both be gone; either one left behind means the transaction was not
// committed.
INSTANTIATE_TEST_SUITE_P(
    Handoff, LateFailureTest,
    ::testing::Values(Late {"UpdaterExitsWithThree", "exit3", "旧更新器未正常完成原事务（退出码 3），尚未迁移数据"},
                      Late {"UpdaterKilled", "killed", "旧更新器未正常完成原事务（退出码 1），尚未迁移数据"},
                      Late {"JournalLeftBehind", "keep-journal", "旧更新器退出后原事务仍未提交，尚未迁移数据"},
                      Late {"RecordLeftBehind", "keep-record", "旧更新器退出后原事务仍未提交，尚未迁移数据"},
                      Late {"UpdaterNeverExits", "hang", "等待旧更新器退出失败（等待结果 258），尚未迁移数据"},
                      Late {"SamplerKeepsRunning", "tamsel",
                            "辅助进程尚未退出，未覆盖程序文件：<install>/tamsel（系统错误 1460）"}),
    [](const ::testing::TestParamInfo<Late>& info) { return std::string(info.param.name); });

TEST_F(LegacyHandoffTest, WithoutAPaintedAndDeliveredFrameTheEventIsNeverSet)
{
    // The wait for the first frame is short only where no frame ever comes:
    // on a busy machine the first paint itself may take longer than that.
    const std::tuple<QString, QString, QString> cases[] = {
        {"no-paint", "更新交接页未完成首帧绘制", "1500"},
        {"flush-failed", "更新交接首帧无法提交给旧更新器", ""}};
    for (const auto& [fault, text, frame_wait_ms] : cases) {
        SCOPED_TRACE(fault.toStdString());
        QFile::remove(report);
        // log_messages() reads the whole file, so the first case's line would be counted in the
        // second.
        QFile::remove(former + "/logs/update.log");
        QProcessEnvironment extra;
        extra.insert("ORVANE_TEST_HANDOFF_FAULT", fault);
        // An empty value leaves the normal frame wait in force, as the flush case does get its
        // first paint.
        if (!frame_wait_ms.isEmpty())
            extra.insert("ORVANE_TEST_HANDOFF_FRAME_WAIT_MS", frame_wait_ms);
        auto fake = start("commit", extra);
        const QStringList l = finish(*fake);
        EXPECT_EQ(result_of(l), "result 2 failure=" + text);
        EXPECT_TRUE(l.filter("event-seen").isEmpty());
        EXPECT_TRUE(l.contains("slot=0 visible=0 text= quit-on-last=1"));
        // One line only, without kWaiting: the failure comes before the wait for the updater
        // begins.
        EXPECT_EQ(log_messages(), QStringList {text});
        EXPECT_EQ(fake->wait_exit(20000), 0);
        // The fake deletes the journal only after it has seen the event, so the former transaction
        // is still whole. That is also why the second case needs no new SetUp().
        EXPECT_TRUE(QFile::exists(journal));
    }
}

}  // namespace
