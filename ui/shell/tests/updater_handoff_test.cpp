// The hand-off to the updater with a fixture program in the updater's
// place: what is copied where, how the updater is started, and how the
// client answers its signal or its early end.
#include "ui/shell/updater_handoff.h"

#include "tests/support/log_capture.h"
#include "tests/support/qstring_print.h"
#include "tests/support/test_env.h"
#include "tests/support/wait.h"
#include "update/restart_event.h"
#include "tests/support/file_environment.h"

#include <QAnimationDriver>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QEasingCurve>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QPropertyAnimation>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace {

using namespace orvane;
using orvane::test::logged;
using orvane::test::wait_until;

// Holds the isolated environment from before the first test until after the last one.
class IsolatedFolders : public ::testing::Environment {
public:
    void SetUp() override { env_ = std::make_unique<test::IsolatedEnvironment>(); }
    void TearDown() override { env_.reset(); }

private:
    // Created in SetUp rather than with the object, because the object itself is built during
    // static initialisation.
    std::unique_ptr<test::IsolatedEnvironment> env_;
};
// Initialising this constant is what registers the environment, which therefore happens before
// main runs the tests.
const auto* const folders = orvane::test::add_file_environment(__FILE__, new IsolatedFolders);

// Wildcards for the libraries copied beside the updater. msvcp140*.dll takes both msvcp140.dll and
// msvcp140_1.dll.
const QStringList kPatterns = {"api-ms-win-*.dll", "msvcp140*.dll", "vcruntime140*.dll", "ucrtbase.dll",
                               "concrt140.dll"};

// A status that start accepts: state 3 together with a non-empty pending path. Tests spoil one of
// the two to get a refusal.
core::DesktopUpdateStatus ready_status(const QString& pending = QStringLiteral("/data/update/2.1.0/pending.json"))
{
    core::DesktopUpdateStatus status;
    status.state = 3;
    status.version = "2.1.0";
    status.progress = 100;
    status.pending_path = pending.toStdString();
    return status;
}

// Relative paths of the files under root. Folders are not listed, so an empty or absent root gives
// an empty list.
QStringList tree(const QString& root)
{
    QStringList out;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(root).relativeFilePath(it.next());
    // Directory iteration has no fixed order; sorting makes the list comparable.
    out.sort();
    return out;
}

// Animation time that moves only when the test says so, so a loaded
// machine cannot run the fade past the moment the test looks at.
class ManualAnimationTime : public QAnimationDriver {
public:
    qint64 elapsed() const override { return now_; }
    void step(qint64 ms)
    {
        // Moved on before advance, which makes the running animations read elapsed.
        now_ += ms;
        advance();
    }

private:
    qint64 now_ = 0;
};

// Two temporary folders keep the sides apart: program_ plays the installed client, with the
// fixture under the updater's name, and copies_ is the root under which the hand-off makes its own
// folder.
class UpdaterHandoffTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(program_.isValid() && copies_.isValid());
        const QString fixture = qEnvironmentVariable("ORVANE_TEST_BIN_DIR") + QStringLiteral("/updater_fixture");
        ASSERT_TRUE(QFile::copy(fixture, program_.filePath("fennrow")));
        QDir(program_.path()).mkpath("fonts");
        for (const char* weight : {"Regular", "Medium", "SemiBold", "Bold"})
            touch(program_.filePath(QStringLiteral("fonts/Vurizorez-%1.ttf").arg(weight)));
        // Lies beside the hand-off's folder, not in it, so it does not show up in tree(folder()).
        record_ = copies_.filePath("record.txt");
        // Set in this process and inherited by the fixture when it is started.
        qputenv("ORVANE_UPDATER_FIXTURE_RECORD", record_.toUtf8());
        // The default for each test: the fixture ends without signalling. A test that wants the
        // signal overrides this before start.
        qputenv("ORVANE_UPDATER_FIXTURE_MODE", "exit");
        window_.resize(300, 200);
        window_.show();
        // Emptied before the capture begins, so that counts of log lines cover this test alone.
        test::clear_log();
        qInstallMessageHandler(test::capture_log_message);
    }
    void TearDown() override
    {
        // Destroyed while the capture handler is still installed, and before the windows it was
        // given.
        handoff_.reset();
        qInstallMessageHandler(nullptr);
    }

    // Creates or overwrites a one-byte file; the folder must exist already.
    static void touch(const QString& path)
    {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write("x");
    }

    // The defaults with both folders redirected, so that a test replaces just the hook it is
    // about.
    ui::UpdaterHandoffSetup setup()
    {
        ui::UpdaterHandoffSetup s = ui::UpdaterHandoffSetup::defaults();
        s.program_folder = program_.path();
        s.copy_root = copies_.path();
        return s;
    }

    // The new object is built before the old one is destroyed. A reference from an earlier call is
    // invalid afterwards.
    ui::UpdaterHandoff& make(ui::UpdaterHandoffSetup s)
    {
        handoff_ = std::make_unique<ui::UpdaterHandoff>(std::move(s));
        return *handoff_;
    }

    // Named after this process: with pid 4321 the folder is fennrow-4321 under the copy root.
    QString folder() const { return copies_.filePath(QStringLiteral("fennrow-%1").arg(QCoreApplication::applicationPid())); }

    QStringList update_lines() const { return logged("[update]"); }

    // Waits for the fixture's record and returns its lines, or nothing if it never appears. The
    // fixture renames the finished file into place, so existing means complete. A record from an
    // earlier run would satisfy the wait at once, so a test that starts the updater again removes
    // it first.
    QStringList record_lines()
    {
        if (!wait_until([&] { return QFileInfo::exists(record_); }))
            return {};
        QFile file(record_);
        file.open(QIODevice::ReadOnly);
        return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }

    QTemporaryDir program_;
    QTemporaryDir copies_;
    QString record_;
    QWidget window_;
    // Disabled while the hand-off waits for the updater, and enabled again if that fails.
    QWidget dialog_;
    std::unique_ptr<ui::UpdaterHandoff> handoff_;
};

TEST_F(UpdaterHandoffTest, NothingHappensBeforeTheUpdateIsReady)
{
    auto& handoff = make(setup());
    core::DesktopUpdateStatus downloading = ready_status();
    // State 2 is the one thing wrong here; the next call has the right state but no pending path.
    // Both give the same log line.
    downloading.state = 2;
    EXPECT_FALSE(handoff.start(downloading, &dialog_, &window_));
    EXPECT_FALSE(handoff.start(ready_status(QString()), &dialog_, &window_));
    EXPECT_EQ(update_lines(), (QStringList{"[update] restart requested before the update is ready",
                               "[update] restart requested before the update is ready"}));
    EXPECT_FALSE(QFileInfo::exists(folder()));

    // The status is now good, so start gets past that check and fails on the absent program. The
    // folder is still not created, since these checks come before any copying.
    QFile::remove(program_.filePath("fennrow"));
    EXPECT_FALSE(handoff.start(ready_status(), &dialog_, &window_));
    EXPECT_EQ(logged("[update] updater is missing:"),
              QStringList{"[update] updater is missing: " + program_.filePath("fennrow")});
    EXPECT_FALSE(QFileInfo::exists(folder()));
}

TEST_F(UpdaterHandoffTest, CopiesTheRuntimeAndStaysWhenTheUpdaterEndsFirst)
{
    // A missing font is logged but does not stop the hand-off, unlike a missing updater.
    QFile::remove(program_.filePath("fonts/Vurizorez-Bold.ttf"));
    for (const char* name : {"msvcp140.dll", "msvcp140_1.dll", "other.dll"})
        touch(program_.filePath(name));
    ui::UpdaterHandoffSetup s = setup();
    s.runtime_patterns = kPatterns;
    auto& handoff = make(s);
    ASSERT_TRUE(handoff.start(ready_status(), &dialog_, &window_));
    EXPECT_EQ(logged("[update] cannot prepare updater runtime:"),
              QStringList{"[update] cannot prepare updater runtime: fonts/Vurizorez-Bold.ttf"});
    // other.dll matches no pattern and stays behind.
    EXPECT_EQ(tree(folder()), (QStringList{"fennrow", "fonts/Vurizorez-Medium.ttf", "fonts/Vurizorez-Regular.ttf",
                                           "fonts/Vurizorez-SemiBold.ttf", "msvcp140.dll", "msvcp140_1.dll"}));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(folder()).constData(), &info), 0);
    // The owner alone may enter the folder; group and others have no rights.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // The fixture ended without signalling, so the client stops waiting and gives the dialog back.
    ASSERT_TRUE(wait_until([&] { return !logged("[update] updater exited before").isEmpty(); }));
    EXPECT_TRUE(dialog_.isEnabled());
    EXPECT_FALSE(handoff.waiting());
    // The name is still readable after the wait has ended, which allows the comparison with the
    // second run.
    const QString first_event = handoff.event_name();

    // Again: a new event, the same folder.
    QFile::remove(record_);
    ASSERT_TRUE(handoff.start(ready_status(), &dialog_, &window_));
    EXPECT_NE(handoff.event_name(), first_event);
    EXPECT_TRUE(handoff.event_name().startsWith("Local\\OrvaneRestart-"));
    const QStringList args = record_lines();
    ASSERT_FALSE(args.isEmpty());
    // In exit mode the working folder is the last line recorded, and it must be the copy's folder,
    // not the program's.
    EXPECT_EQ(args.last(), "cwd " + folder());
    // Two lines in all, one for each run; waiting for the second lets this run finish before the
    // teardown.
    ASSERT_TRUE(wait_until([&] { return logged("[update] updater exited before").size() == 2; }));
}

TEST_F(UpdaterHandoffTest, TheSignalFadesTheWindowOutAndQuits)
{
    qputenv("ORVANE_UPDATER_FIXTURE_MODE", "signal");
    ManualAnimationTime time;
    // Installed before the hand-off starts, so that the fade runs on this clock from its first
    // moment.
    time.install();
    auto& handoff = make(setup());
    QEventLoop loop;
    // A guard against hanging: exit code 7 tells a timeout from the 0 of a regular quit.
    QTimer::singleShot(20000, &loop, [&] { loop.exit(7); });
    ASSERT_TRUE(handoff.start(ready_status(), &dialog_, &window_));
    EXPECT_FALSE(dialog_.isEnabled());
    const QString name = handoff.event_name();
    // The prefix has 20 characters and is followed by 36 more, 56 in all.
    EXPECT_EQ(name.size(), QStringLiteral("Local\\OrvaneRestart-").size() + 36);

    const QStringList started = logged("[update] updater started");
    ASSERT_EQ(started.size(), 1);
    // Compared by its start only, as the updater's pid is not known beforehand.
    EXPECT_TRUE(started[0].startsWith("[update] updater started, waiting for animation version= 2.1.0 pid= "));
    const QStringList args = record_lines();
    // --install names the program folder although the updater runs from the copy, and --pid is
    // this client's process. The final line shows that the fixture could signal the event by the
    // name it was given.
    EXPECT_EQ(args, (QStringList{"arg --pending", "arg /data/update/2.1.0/pending.json", "arg --install",
                                 "arg " + program_.path(), "arg --exe", "arg quillmoor", "arg --pid",
                                 "arg " + QString::number(QCoreApplication::applicationPid()), "arg --ready-event",
                                 "arg " + name, "cwd " + folder(), "signalled 1"}));

    ASSERT_TRUE(wait_until([] { return !logged("[update] updater animation presented").isEmpty(); }));
    // The fade is found as a child of the window, by the property it animates.
    QPropertyAnimation* fade = nullptr;
    for (auto* animation : window_.findChildren<QPropertyAnimation*>()) {
        if (animation->propertyName() == "windowOpacity")
            fade = animation;
    }
    ASSERT_NE(fade, nullptr);
    EXPECT_EQ(fade->duration(), 180);
    EXPECT_EQ(fade->easingCurve().type(), QEasingCurve::InOutQuad);
    // Half of 180 ms. InOutQuad is symmetric and gives 0.5 at its midpoint, so the opacity is
    // halfway from 1 to 0.
    fade->setCurrentTime(90);
    EXPECT_NEAR(window_.windowOpacity(), 0.5, 0.01);
    EXPECT_TRUE(logged("[update] old client fade-out completed").isEmpty());

    // Posted so that it runs inside exec, where the quit at the end of the fade has a loop to end.
    // From 90 ms, a step of 200 passes the end at 180.
    QTimer::singleShot(0, &loop, [&] { time.step(200); });
    EXPECT_EQ(loop.exec(), 0);  // ended by QCoreApplication::quit
    EXPECT_NEAR(window_.windowOpacity(), 0.0, 0.01);
    const QStringList lines = update_lines();
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.last(), "[update] old client fade-out completed, exiting");
    // After the signal the fixture's own end must not count as an early one.
    EXPECT_TRUE(logged("[update] updater exited before").isEmpty());
    // The driver is a local object, so it is taken out before it goes away.
    time.uninstall();
}

TEST_F(UpdaterHandoffTest, FailuresLeaveTheClientIdle)
{
    // No event: nothing started.
    ui::UpdaterHandoffSetup no_event = setup();
    // The hook hands back an event made from a null name, which start must report as one it could
    // not create.
    no_event.make_event = [](const QString&) { return std::make_shared<update::RestartEvent>(QString()); };
    EXPECT_FALSE(make(no_event).start(ready_status(), &dialog_, &window_));
    EXPECT_EQ(logged("[update] cannot create updater first-paint event").size(), 1);

    // The process cannot be watched: it runs, the client stays as it was.
    ui::UpdaterHandoffSetup blind = setup();
    // A result of -1 says the process could not be opened for watching.
    blind.open_process = [](qint64) { return -1; };
    EXPECT_FALSE(make(blind).start(ready_status(), &dialog_, &window_));
    EXPECT_EQ(logged("[update] cannot observe updater process, client remains open").size(), 1);
    EXPECT_TRUE(dialog_.isEnabled());
    // The record proves that the updater did run, although start returned false.
    EXPECT_FALSE(record_lines().isEmpty());

    // Not executable.
    QFile::remove(record_);
    // Still present, so the check for a missing updater passes. The copy keeps the permissions, so
    // the failure comes when it is launched, and the log names the copy.
    QFile::setPermissions(program_.filePath("fennrow"), QFile::ReadOwner | QFile::WriteOwner);
    EXPECT_FALSE(make(setup()).start(ready_status(), &dialog_, &window_));
    EXPECT_EQ(logged("[update] cannot start updater:"),
              QStringList{"[update] cannot start updater: " + folder() + "/fennrow"});
    EXPECT_TRUE(dialog_.isEnabled());
    // Gives a wrongly started fixture time to write its record before its absence is checked.
    test::spin_for(200);
    EXPECT_FALSE(QFileInfo::exists(record_));
}

TEST_F(UpdaterHandoffTest, OnlyAPrivateFolderAndItsOwnCopyAreUsed)
{
    // A folder others can write into, or someone else's, is refused.
    ASSERT_TRUE(QDir().mkdir(folder()));
    ::chmod(QFile::encodeName(folder()).constData(), 0777);
    // The mode was set with chmod because mkdir is subject to the umask.
    EXPECT_FALSE(make(setup()).start(ready_status(), &dialog_, &window_));
    EXPECT_EQ(logged("[update] cannot create updater directory:"),
              QStringList{"[update] cannot create updater directory: " + folder()});
    EXPECT_TRUE(tree(folder()).isEmpty());

    // Giving a folder to another user takes root, so this part is skipped otherwise. The mode is
    // back to 0700, which leaves the owner as the only reason to refuse.
    if (::geteuid() == 0) {
        ::chmod(QFile::encodeName(folder()).constData(), 0700);
        ASSERT_EQ(::chown(QFile::encodeName(folder()).constData(), 65534, 65534), 0);
        EXPECT_FALSE(make(setup()).start(ready_status(), &dialog_, &window_));
        // The refusal above and this one.
        EXPECT_EQ(logged("[update] cannot create updater directory:").size(), 2);
    }
    // Removed so that the last part is not refused for the folder's owner or mode.
    QDir(folder()).removeRecursively();

    // The updater cannot be copied (here: a folder in its place): nothing
    // that lies at the target is started.
    QFile::remove(program_.filePath("fennrow"));
    // Something by that name exists, but it cannot be copied as a file.
    QDir(program_.path()).mkdir("fennrow");
    EXPECT_FALSE(make(setup()).start(ready_status(), &dialog_, &window_));
    EXPECT_EQ(logged("[update] cannot prepare updater runtime:"),
              QStringList{"[update] cannot prepare updater runtime: fennrow"});
    // Neither the event nor the start is reached once the copy has failed.
    EXPECT_TRUE(logged("[update] cannot create updater first-paint event").isEmpty());
    EXPECT_TRUE(logged("[update] updater started").isEmpty());
    test::spin_for(200);
    EXPECT_FALSE(QFileInfo::exists(record_));
}

}  // namespace
