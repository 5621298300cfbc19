// The running client against the stand-in's release: a verified package
// is recorded in "pending.json" and shown by the rail's indicator and the
// update dialog; a corrupted one leaves nothing behind.
#include "app/platform/session_store.h"
#include "tests/support/child_process.h"
#include "tests/support/client_widgets.h"
#include "tests/support/demo_session.h"
#include "tests/support/file_tree.h"
#include "tests/support/qstring_print.h"
#include "tests/support/seamed_client.h"
#include "tests/support/standin.h"
#include "tests/support/test_env.h"
#include "tests/support/file_environment.h"
#include "updater/transaction_journal.h"

#include <QCryptographicHash>
#include "tests/support/wait.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include <csignal>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

using orvane::test::ask;
using orvane::test::ChildProcess;

class IsolatedFolders : public ::testing::Environment {
public:
    void SetUp() override { env = std::make_unique<orvane::test::IsolatedEnvironment>(); }
    void TearDown() override { env.reset(); }
    std::unique_ptr<orvane::test::IsolatedEnvironment> env;
};
auto* const folders = static_cast<IsolatedFolders*>(orvane::test::add_file_environment(__FILE__, new IsolatedFolders));

class UpdateProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        standin_ = std::make_unique<orvane::test::StandIn>();
        ASSERT_TRUE(standin_->started());
        orvane::platform::save_saved_session({"10001", "13800000000", "demo-token"});
        update_folder_ = folders->env->data_home() + "/Tarvossa/Tarvossa/update";
        QDir(update_folder_).removeRecursively();
    }

    // Announces 2.1.0 with a package whose bytes are `served`; the digest
    // and size announced are those of `announced`.
    void publish(const QByteArray& announced, const QByteArray& served)
    {
        const QString url = standin_->https_origin() + "/packages/quillmoor-2.1.0.vkpk";
        const QString digest = QCryptographicHash::hash(announced, QCryptographicHash::Sha256).toHex();
        standin_->set_data(QJsonObject{
            {"tokens", QJsonObject{{"demo-token", "10001"}}},
            {"packages", QJsonObject{{"quillmoor-2.1.0.vkpk",
                                      QJsonObject{{"b64", QString::fromLatin1(served.toBase64())}, {"chunk", 8192}}}}},
            {"release", QJsonObject{{"version", "2.1.0"},
                                    {"notes", "更快的设备墙"},
                                    {"force_update", false},
                                    {"package", QJsonObject{{"kind", "full"}, {"base_version", ""}, {"url", url},
                                                            {"sha256", digest}, {"size", double(announced.size())}}}}}});
    }

    std::unique_ptr<orvane::test::StandIn> standin_;
    QString update_folder_;
};

QByteArray package()
{
    QByteArray bytes;
    for (int i = 0; i < 20000; ++i)
        bytes += QByteArray::number(i * 7919 % 10007) + '\n';
    return bytes;
}

TEST_F(UpdateProcessTest, AVerifiedDownloadIsRecordedAndOffered)
{
    const QByteArray bytes = package();
    publish(bytes, bytes);
    auto client = orvane::test::start_seamed_client(*standin_);
    const QString downloaded = client->wait_for_line("[update] downloaded version=", 60000);
    const QString folder = update_folder_ + "/2.1.0";
    ASSERT_EQ(downloaded, "[update] downloaded version= 2.1.0 archive= " + folder +
                              QStringLiteral("/quillmoor-2.1.0.vkpk bytes= %1").arg(bytes.size()));
    EXPECT_EQ(QDir(folder).entryList(QDir::Files, QDir::Name), (QStringList{"pending.json", "quillmoor-2.1.0.vkpk"}));
    QFile record_file(folder + "/pending.json");
    ASSERT_TRUE(record_file.open(QIODevice::ReadOnly));
    const QJsonObject record = QJsonDocument::fromJson(record_file.readAll()).object();
    EXPECT_EQ(record["sha256"].toString(),
              QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
    EXPECT_EQ(record["archive"].toString(), folder + "/quillmoor-2.1.0.vkpk");

    EXPECT_EQ(ask(*client, "read updateIndicator 0", "[test-trace] read updateIndicator"),
              "[test-trace] read updateIndicator 0 visible= true enabled= true checked= false text=");
    EXPECT_EQ(ask(*client, "click updateIndicator 0", "[test-trace] clicked"), "[test-trace] clicked updateIndicator 0");
    EXPECT_FALSE(client->wait_for_line("[update] verified pending release metadata calibrated version= 2.1.0", 30000)
                     .isEmpty());
    EXPECT_EQ(ask(*client, "read updateState 0", "[test-trace] read updateState"),
              "[test-trace] read updateState 0 visible= true enabled= true checked= false text= "
              "新版本已下载完成，重启后生效");
    EXPECT_EQ(ask(*client, "read updateReadySubmit 0", "[test-trace] read updateReadySubmit"),
              "[test-trace] read updateReadySubmit 0 visible= true enabled= true checked= false text= 立即更新");
    // "立即更新" would update the build's own program folder: the road test
    // below takes it on a copy.
    client->write_line("quit");
    EXPECT_EQ(client->wait_exit(30000), 0);
}

TEST_F(UpdateProcessTest, ACorruptedDownloadLeavesNothing)
{
    QByteArray served = package();
    served[served.size() / 2] = '#';
    publish(package(), served);
    auto client = orvane::test::start_seamed_client(*standin_);
    EXPECT_EQ(client->wait_for_line("[update] download failed:", 60000), "[update] download failed: 更新包校验失败");
    EXPECT_EQ(QDir(update_folder_ + "/2.1.0").entryList(QDir::Files), QStringList{});
    EXPECT_EQ(ask(*client, "read updateIndicator 0", "[test-trace] read updateIndicator"),
              "[test-trace] read updateIndicator 0 visible= false enabled= true checked= false text=");
    client->write_line("quit");
    EXPECT_EQ(client->wait_exit(30000), 0);
}

// The demo's release as scripts/run --demo-update serves it.
TEST(UpdateDemoTest, TheDemoOffersItsNewerRelease)
{
    orvane::test::StandIn standin({"--demo", "--demo-update"});
    ASSERT_TRUE(standin.started());
    orvane::test::save_demo_session(standin);
    auto client = orvane::test::start_seamed_client(standin);
    EXPECT_TRUE(client->wait_for_line("[update] downloaded version= 2.0.5 ", 60000)
                    .contains("/quillmoor-2.0.5.vkpk bytes= "));
    ask(*client, "click updateIndicator 0", "[test-trace] clicked");
    EXPECT_EQ(ask(*client, "read updateReadyTitle 0", "[test-trace] read updateReadyTitle"),
              "[test-trace] read updateReadyTitle 0 visible= true enabled= true checked= false text= 发现新版本 v2.0.5");
    client->write_line("quit");
    EXPECT_EQ(client->wait_exit(30000), 0);
}

// The demo's release made mandatory and downloaded; its package damaged on
// disk before the user presses "立即更新" in the dialog (opened from the
// rail's indicator, both by the X pointer): the dialog says the package is
// fetched again, keeps the release and its being mandatory, the service
// checks at once and the package comes again, ready to install.
TEST(UpdateDemoTest, ADamagedPackageIsFetchedAgainAtTheRestart)
{
    orvane::test::StandIn standin({"--demo", "--demo-update"});
    ASSERT_TRUE(standin.started());
    QJsonObject release = QJsonDocument::fromJson(standin.control("GET", "/__control/data")).object()["release"].toObject();
    ASSERT_EQ(release["version"].toString(), "2.0.5");
    release["force_update"] = true;
    standin.set_data(QJsonObject{{"release", release}});
    orvane::test::save_demo_session(standin);
    const QString folder = folders->env->data_home() + "/Tarvossa/Tarvossa/update/2.0.5";
    QDir(folder).removeRecursively();
    auto client = orvane::test::start_seamed_client(standin);
    ASSERT_FALSE(client->wait_for_line("[update] downloaded version= 2.0.5 ", 60000).isEmpty());

    ASSERT_TRUE(orvane::test::x_click_widget(*client, "updateIndicator 0"));
    EXPECT_FALSE(client->wait_for_line("[update] verified pending release metadata calibrated version= 2.0.5", 30000)
                     .isEmpty());
    const QString ready = "本次为强制更新，重启后生效";
    ASSERT_EQ(orvane::test::text_until(*client, "updateState 0", ready), ready);
    EXPECT_FALSE(orvane::test::is_visible(orvane::test::read_widget(*client, "updateReadyCancel 0")));

    // The next release check waits until the test has seen the dialog.
    standin.script("GET", "/api/clientRelease/latest", QJsonObject{{"pass", true}, {"hold", "recheck"}});
    QFile package(folder + "/quillmoor-2.0.5.vkpk");
    ASSERT_TRUE(package.open(QIODevice::ReadWrite));
    const QByteArray intact = package.readAll();
    ASSERT_GT(intact.size(), 20);
    ASSERT_TRUE(package.seek(20));
    ASSERT_EQ(package.write(QByteArray(1, char(intact[20] ^ 0x5a))), 1);
    package.close();
    const int checks = standin.count("/api/clientRelease/latest");
    ASSERT_TRUE(orvane::test::x_click_widget(*client, "updateReadySubmit 0"));

    const QString notice = "更新包已损坏，正在重新下载";
    EXPECT_EQ(orvane::test::text_until(*client, "updateState 0", notice), notice);
    EXPECT_EQ(orvane::test::text_of(*client, "updateReadyTitle 0"), "发现新版本 v2.0.5");
    EXPECT_FALSE(orvane::test::is_visible(orvane::test::read_widget(*client, "updateReadyCancel 0")));
    EXPECT_TRUE(orvane::test::read_widget(*client, "updateReadySubmit 0").contains(" enabled= false "));
    EXPECT_TRUE(orvane::test::wait_until([&] { return standin.count("/api/clientRelease/latest") == checks + 1; },
                                         30000));
    EXPECT_FALSE(QFile::exists(folder + "/pending.json"));

    standin.release("recheck");
    EXPECT_FALSE(client->wait_for_line("[update] downloaded version= 2.0.5 ", 60000).isEmpty());
    EXPECT_EQ(orvane::test::text_until(*client, "updateState 0", ready), ready);
    EXPECT_TRUE(orvane::test::read_widget(*client, "updateReadySubmit 0").contains(" enabled= true "));
    ASSERT_TRUE(package.open(QIODevice::ReadOnly));
    EXPECT_EQ(package.readAll(), intact);
    client->write_line("quit");
    EXPECT_EQ(client->wait_exit(30000), 0);
}

// The whole road on a copy of the program folder: the demo's release is
// downloaded, "立即更新" hands over to the updater, which shows its splash,
// waits for this client to quit, installs the package's file and starts the
// real client, whose first frame lets the update commit.
TEST(UpdateRoadTest, TheDemoReleaseIsInstalledAndTheClientRestarts)
{
    QTemporaryDir install;
    QProcess copy;
    copy.start("cp", {"-a", orvane::test::bin_path(".") + "/.", install.path()});
    ASSERT_TRUE(copy.waitForFinished(120000) && copy.exitCode() == 0) << copy.readAllStandardError().toStdString();
    // A demo update run from the build folder (scripts/run --demo-update)
    // leaves the release's file there: the copy starts without it.
    const QString notes = install.filePath("release-notes-2.0.5.txt");
    QFile::remove(notes);
    ASSERT_FALSE(QFile::exists(notes));

    orvane::test::StandIn standin({"--demo", "--demo-update"});
    ASSERT_TRUE(standin.started());
    orvane::test::save_demo_session(standin);
    const QString data = folders->env->data_home() + "/Tarvossa/Tarvossa";
    QDir(data + "/update").removeRecursively();
    QFile::remove(data + "/logs/update.log");

    auto client = orvane::test::start_seamed_client(standin, "trace,control", {}, {},
                                                    install.filePath("quillmoor-test"));
    ASSERT_FALSE(client->wait_for_line("[update] downloaded version= 2.0.5 ", 60000).isEmpty());
    ask(*client, "click updateIndicator 0", "[test-trace] clicked");
    EXPECT_TRUE(ask(*client, "click updateReadySubmit 0", "[update] updater started")
                    .startsWith("[update] updater started, waiting for animation version= 2.0.5 pid="));
    EXPECT_FALSE(client->wait_for_line("[update] updater animation presented, fading out old client", 60000).isEmpty());
    EXPECT_EQ(client->wait_exit(60000), 0);

    QStringList log;
    const auto read_log = [&] {
        QFile file(data + "/logs/update.log");
        log.clear();
        if (file.open(QIODevice::ReadOnly))
            log = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
        return log.filter(QRegularExpression(" \\[updater\\] (更新完成|更新未完成)")).size() > 0;
    };
    ASSERT_TRUE(orvane::test::wait_until(read_log, 180000)) << log.join('\n').toStdString();
    const QString joined = log.join('\n');
    EXPECT_TRUE(joined.contains(" [updater] 更新完成 version=2.0.5")) << joined.toStdString();
    EXPECT_TRUE(joined.contains(" [updater] 重启动画首帧已呈现，通知旧客户端退出"));

    QFile added(notes);
    ASSERT_TRUE(added.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(added.readAll()).startsWith("Tarvossa 2.0.5\n"));
    EXPECT_FALSE(QDir(data + "/update/2.0.5").exists("pending.json"));

    // The restarted client is the real program of the copy.
    const QRegularExpressionMatch started =
        QRegularExpression(" \\[updater\\] new-client start=ok pid=(\\d+)").match(joined);
    ASSERT_TRUE(started.hasMatch());
    const pid_t pid = started.captured(1).toInt();
    EXPECT_EQ(QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget(), install.filePath("quillmoor"));
    const int fd = int(::syscall(SYS_pidfd_open, pid, 0));
    ::kill(pid, SIGTERM);
    if (fd >= 0) {
        EXPECT_EQ(orvane::test::wait_until([fd] {
                      pollfd p{fd, POLLIN, 0};
                      return ::poll(&p, 1, 0) > 0;
                  }, 30000), true);
        ::close(fd);
    }
}

// An update whose rollback could not finish left old and new files side by
// side and its journal: the client's next start runs the updater's recovery
// from its own folder before it goes on, and then starts as usual on the old
// files again.
TEST(UnsettledUpdateTest, TheClientsNextStartSettlesItFirst)
{
    QTemporaryDir install;
    QProcess copy;
    copy.start("cp", {"-a", orvane::test::bin_path(".") + "/.", install.path()});
    ASSERT_TRUE(copy.waitForFinished(120000) && copy.exitCode() == 0) << copy.readAllStandardError().toStdString();
    const QString release = install.filePath("release");
    ASSERT_TRUE(orvane::test::write_tree_file(release + "/notes.txt", "notes of 2.0.4\n", 0644));
    const orvane::test::FileTree old_release = orvane::test::snapshot_tree(release);
    const QStringList old_names = QDir(install.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);

    // What the failed rollback left: notes.txt still the new one with the old
    // one in its backup, a new file added, and the journal naming both.
    const QString data = folders->env->data_home() + "/Tarvossa/Tarvossa";
    const QString update_folder = data + "/update";
    QDir(update_folder).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(update_folder));
    const QString backup = release + "/notes.txt.old-1700000000000";
    ASSERT_TRUE(QFile::rename(release + "/notes.txt", backup));
    ASSERT_TRUE(orvane::test::write_tree_file(release + "/notes.txt", "notes of 2.0.5\n", 0644));
    ASSERT_TRUE(orvane::test::write_tree_file(release + "/added.txt", "only in 2.0.5\n", 0644));
    const QString journal = orvane::update::transaction_journal_path(update_folder, install.path());
    ASSERT_TRUE(orvane::update::write_transaction_journal(
        journal, install.path(),
        {{"replace", "release/notes.txt", backup}, {"add", "release/added.txt", ""}}));

    orvane::test::StandIn standin({"--demo"});
    ASSERT_TRUE(standin.started());
    orvane::test::save_demo_session(standin);
    auto client = orvane::test::start_seamed_client(standin, "trace,control", {}, {},
                                                    install.filePath("quillmoor-test"));
    const QStringList lines = orvane::test::lines_until(*client, "[boot] show() returned");
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.last().startsWith("[boot] show() returned")) << lines.join('\n').toStdString();
    EXPECT_EQ(lines.filter(QRegularExpression("^\\[update\\] (unsettled|recovery)")),
              (QStringList{"[update] unsettled update transaction found, running recovery journal= " + journal,
                           "[update] recovery finished exit_code= 0"}));
    // Settled before the companions start from this folder (the start-up
    // line follows the crash handler and the hang monitor).
    const int settled = lines.indexOf("[update] recovery finished exit_code= 0");
    const int startup = lines.indexOf(QRegularExpression("\\[app\\] startup version= .*"));
    EXPECT_GE(settled, 0);
    EXPECT_GT(startup, settled) << lines.join('\n').toStdString();

    EXPECT_EQ(orvane::test::tree_difference(old_release, orvane::test::snapshot_tree(release)), QString());
    EXPECT_EQ(QDir(install.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name), old_names);
    EXPECT_FALSE(QFile::exists(journal));
    QFile log(data + "/logs/update.log");
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(log.readAll()).contains(" [updater] 辅助进程已退出，检查当前安装目录的遗留更新事务"));

    // Settled: the next start finds nothing to do.
    client->write_line("quit");
    EXPECT_EQ(client->wait_exit(30000), 0);
    auto again = orvane::test::start_seamed_client(standin, "trace,control", {}, {}, install.filePath("quillmoor-test"));
    const QStringList second = orvane::test::lines_until(*again, "[boot] show() returned");
    EXPECT_TRUE(second.filter("[update] unsettled").isEmpty()) << second.join('\n').toStdString();
    again->write_line("quit");
    EXPECT_EQ(again->wait_exit(30000), 0);
}

}  // namespace
