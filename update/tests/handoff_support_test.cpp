/*
 * Tests the update log and the search for a parent updater. The log tests inspect the folder and
 * file directly. The parent tests run a launcher under a chosen name, let it start a probe, and
 * follow the probe through its result file; closing the launcher's standard input makes it exit,
 * so each test first waits for the finding that must come before that.
 */
#include "update/handoff_support.h"

#include "tests/support/child_process.h"
#include "tests/support/wait.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace orvane;
using orvane::test::ChildProcess;

namespace {

QString read_all(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

}  // namespace

TEST(UpdateLog, AppendsOneStampedLinePerCall)
{
    QTemporaryDir temp;
    const QString folder = temp.path() + "/旧 品牌";
    ASSERT_TRUE(QDir().mkpath(folder + "/logs"));
    update::append_update_log(folder, "交接开始");
    update::append_update_log(folder, "second");

    const QStringList lines = read_all(folder + "/logs/update.log").split('\n');
    // Two lines that each end in a newline split into three parts, the last one empty.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[2], "");
    const QRegularExpression stamp(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3} \[update-handoff\] (.*)$)");
    const auto first = stamp.match(lines[0]);
    ASSERT_TRUE(first.hasMatch()) << lines[0].toStdString();
    EXPECT_EQ(first.captured(1), "交接开始");
    EXPECT_EQ(stamp.match(lines[1]).captured(1), "second");
}

TEST(UpdateLog, WithoutALogsFolderNothingIsCreated)
{
    QTemporaryDir temp;
    update::append_update_log(temp.path(), "交接开始");
    EXPECT_TRUE(QDir(temp.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    update::append_update_log(temp.path() + "/missing", "x");
    EXPECT_FALSE(QFile::exists(temp.path() + "/missing"));
}

namespace {

// Starts the probe through a copy of the launcher named `parent_name`; the
// probe notes its findings in a file.
class ParentUpdaterTest : public ::testing::Test {
protected:
    QTemporaryDir temp;
    // Initialised from `temp`, so it must stay declared after it.
    QString result = temp.path() + "/result";

    std::unique_ptr<ChildProcess> start(const QString& parent_name, const QStringList& probe_args)
    {
        const QString folder = temp.path() + "/临时 副本";
        QDir().mkpath(folder);
        const QString launcher = folder + "/" + parent_name;
        EXPECT_TRUE(QFile::copy(test::test_bin_path("update_companion"), launcher));
        QFile::setPermissions(launcher, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        QStringList args {"parent", "-", test::test_bin_path("update_probe"), "find-parent", result};
        auto parent = std::make_unique<ChildProcess>(launcher, args + probe_args);
        // Returning only after this line means the probe has been started before a test can close
        // the launcher's input.
        EXPECT_TRUE(parent->wait_for_line("started ").size() > 0);
        return parent;
    }

    // Polls for up to 10 seconds and compares the whole file, so a later finding has to be given
    // together with the lines before it.
    bool result_is(const QString& text)
    {
        return test::wait_until([&] { return read_all(result) == text; }, 10000);
    }
};

}  // namespace

TEST_F(ParentUpdaterTest, UpdaterParentIsOpenedAndSeenToExit)
{
    // The mixed case, unlike "fennrow" below, shows that the parent's name is matched without
    // regard to case.
    auto parent = start("FennRow", {});
    ASSERT_TRUE(result_is("found\n")) << read_all(result).toStdString();
    parent->close_stdin();
    EXPECT_EQ(parent->wait_exit(), 0);
    EXPECT_TRUE(result_is("found\nparent-exited\n")) << read_all(result).toStdString();
}

TEST_F(ParentUpdaterTest, ParentOfAnotherNameIsNotTheUpdater)
{
    // Begins with the updater's name, so a mere prefix match would fail this test.
    auto parent = start("fennrow-old", {});
    EXPECT_TRUE(result_is("none\n")) << read_all(result).toStdString();
}

TEST_F(ParentUpdaterTest, ParentThatAlreadyExitedIsNotOpened)
{
    auto parent = start("fennrow", {"late"});
    // The probe must be seen waiting before the parent ends; it then has to report none although
    // the parent bore the right name.
    ASSERT_TRUE(result_is("waiting\n"));
    parent->close_stdin();
    EXPECT_EQ(parent->wait_exit(), 0);
    EXPECT_TRUE(result_is("waiting\nnone\n")) << read_all(result).toStdString();
}
