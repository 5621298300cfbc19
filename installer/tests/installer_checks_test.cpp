// The checking exports of the plug-in under wine (the 32-bit DLL, or its
// 64-bit build with 64-bit stand-ins where the kernel runs no 32-bit
// programs), called from a worker thread of the harness as the installer's
// install thread calls them: real
// files held by other processes, real companion processes matched by file
// identity, and a stand-in report publisher that records its command line.

#include "tests/support/child_process.h"
#include "tests/support/file_tree.h"
#include "tests/support/wait.h"
#include "tests/support/wine_harness.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>

#include <memory>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

using orvane::test::ChildProcess;
using orvane::test::windows_path;

const QString kOccupied = "安装文件仍被占用或不可写，未覆盖程序文件：";

class InstallerChecks : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const QString reason = orvane::test::wine_unavailable_reason(); !reason.isEmpty())
            GTEST_SKIP() << reason.toStdString();
        ASSERT_TRUE(h.ready()) << h.stderr_text().toStdString();
    }

    // An export called on a worker thread; what the stack holds afterwards.
    QStringList call(const QString& name, const QStringList& args = {}, int timeout_ms = 30000,
                     int string_size = 1024)
    {
        QStringList fields{"thread-call", name, "installer", QString::number(string_size), "stack"};
        fields += args;
        const QJsonObject reply = h.command(fields, timeout_ms);
        QStringList results;
        for (const QJsonValue& v : reply.value("results").toArray())
            results << v.toString();
        return results;
    }
    QString one(const QString& name, const QStringList& args = {}, int timeout_ms = 30000)
    {
        const QStringList results = call(name, args, timeout_ms);
        return results.size() == 1 ? results.front() : "<" + results.join("|") + ">";
    }

    QString path(const QString& relative) const { return dir.filePath(relative); }
    QString win(const QString& relative) const { return windows_path(path(relative)); }
    static bool write(const QString& file, const QByteArray& content = "x")
    {
        return orvane::test::write_tree_file(file, content, 0644);
    }
    // Copies a stand-in program under a name into a folder of the test.
    bool install(const QString& program, const QString& relative)
    {
        QDir().mkpath(QFileInfo(path(relative)).absolutePath());
        return QFile::copy(orvane::test::windows_test_path(program), path(relative));
    }
    // Starts a Windows program of the test folder and waits for its "ready"
    // (or "held") line.
    std::unique_ptr<ChildProcess> start(const QString& relative, const QStringList& args = {},
                                        const QString& ready = "ready")
    {
        QStringList all{win(relative)};
        all += args;
        auto child = std::make_unique<ChildProcess>(orvane::test::wine_program(), all, orvane::test::wine_environment());
        EXPECT_EQ(child->wait_for_line(ready, 60000), ready) << relative.toStdString();
        return child;
    }
    static bool running(ChildProcess& child) { return child.process().state() != QProcess::NotRunning; }

    QTemporaryDir dir;
    orvane::test::WineHarness h;
};

TEST_F(InstallerChecks, CheckTarget)
{
    ASSERT_TRUE(write(path("t/free.dll")));
    ASSERT_TRUE(write(path("t/held.dll")));
    ASSERT_TRUE(install("file_holder.exe", "file_holder.exe"));
    auto holder = start("file_holder.exe", {win("t/held.dll")}, "held");

    const struct {
        QStringList args;
        QString expected;
    } cases[] = {
        {{win("t/free.dll")}, "ok"},
        {{win("t/missing.dll")}, "ok"},
        {{win("nowhere/missing.dll")}, "ok"},
        {{win("t/held.dll")}, kOccupied + win("t/held.dll") + "（系统错误 32）"},
        {{""}, "安装文件检查缺少路径"},
        {{}, "安装文件检查缺少路径"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(one("CheckTarget", c.args), c.expected) << c.args.join(",").toStdString();
    holder->close_stdin();
    EXPECT_EQ(holder->wait_exit(20000), 0);
    EXPECT_EQ(one("CheckTarget", {win("t/held.dll")}), "ok");

    // A path longer than the 32768-character buffer is cut, not overrun:
    // still one answer, naming at most the path's first 32767 characters.
    const QString long_path = win("t") + "\\" + QString(40000, 'a');
    const QStringList results = call("CheckTarget", {long_path}, 30000, 50000);
    ASSERT_EQ(results.size(), 1);
    EXPECT_TRUE(results.front() == "ok" || results.front().startsWith(kOccupied))
        << results.front().left(200).toStdString();
    EXPECT_FALSE(results.front().contains(QString(33000, 'a')));
}

TEST_F(InstallerChecks, CheckTargetOnAReadOnlyFile)
{
    const QString file = path("readonly.dll");
    ASSERT_TRUE(orvane::test::write_tree_file(file, "x", 0444));
    // Root writes to files whatever their mode; an immutable file is refused
    // to root as well, so that is what stands for read-only then.
    const bool immutable = ::geteuid() == 0;
    if (immutable) {
        ASSERT_EQ(QProcess::execute("chattr", {"+i", file}), 0);
    }
    EXPECT_EQ(one("CheckTarget", {win("readonly.dll")}), kOccupied + win("readonly.dll") + "（系统错误 5）");
    if (immutable)
        QProcess::execute("chattr", {"-i", file});
}

TEST_F(InstallerChecks, CheckRecovery)
{
    ASSERT_TRUE(write(path("numbered/applied-3.json")));
    ASSERT_TRUE(write(path("plain/applied.json")));
    ASSERT_TRUE(write(path("other/applied.txt")));
    ASSERT_TRUE(write(path("other/journal.json")));
    const struct {
        QStringList args;
        QString expected;
    } cases[] = {
        {{win("numbered")}, "needed"},
        {{win("plain")}, "needed"},
        {{win("other")}, "none"},
        {{win("missing")}, "none"},
        {{""}, "更新恢复检查缺少目录"},
        {{}, "更新恢复检查缺少目录"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(one("CheckRecovery", c.args), c.expected) << c.args.join(",").toStdString();
}

const QStringList kRecoveryFiles{"fennrow.exe",  "Qt5Core.dll",    "Qt5Gui.dll",       "Qt5Widgets.dll",
                                 "msvcp140.dll", "msvcp140_1.dll", "vcruntime140.dll", "vcruntime140_1.dll"};

TEST_F(InstallerChecks, CleanupRecovery)
{
    for (const QString& name : kRecoveryFiles)
        ASSERT_TRUE(write(path("full/" + name)));
    EXPECT_EQ(one("CleanupRecovery", {win("full")}), "ok");
    EXPECT_FALSE(QFileInfo::exists(path("full")));

    for (const QString& name : kRecoveryFiles.mid(0, 3))
        ASSERT_TRUE(write(path("partial/" + name)));
    EXPECT_EQ(one("CleanupRecovery", {win("partial")}), "ok");
    EXPECT_FALSE(QFileInfo::exists(path("partial")));

    for (const QString& name : kRecoveryFiles)
        ASSERT_TRUE(write(path("extra/" + name)));
    ASSERT_TRUE(write(path("extra/notes.txt")));
    EXPECT_EQ(one("CleanupRecovery", {win("extra")}),
              "恢复程序临时目录清理失败，安装未开始：" + win("extra") + "（系统错误 145）");
    EXPECT_EQ(QDir(path("extra")).entryList(QDir::Files), QStringList{"notes.txt"});

    EXPECT_EQ(one("CleanupRecovery", {""}), "恢复程序清理缺少目录");
    EXPECT_EQ(one("CleanupRecovery"), "恢复程序清理缺少目录");
}

// The copied updater is still running from the recovery copy: its image
// cannot be deleted until it has ended, and the cleanup waits for that.
TEST_F(InstallerChecks, CleanupRecoveryWaitsForTheRunningImage)
{
    for (const QString& name : kRecoveryFiles.mid(1))
        ASSERT_TRUE(write(path("copy/" + name)));
    ASSERT_TRUE(install("tamsel.exe", "copy/fennrow.exe"));
    auto updater = start("copy/fennrow.exe", {"2"});  // ends by itself after 2 s
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(one("CleanupRecovery", {win("copy")}), "ok");
    EXPECT_GE(timer.elapsed(), 500);
    EXPECT_FALSE(QFileInfo::exists(path("copy")));
    EXPECT_EQ(updater->wait_exit(20000), 0);
}

TEST_F(InstallerChecks, PrepareUpdateStopsThePublisherOfTheInstallFolder)
{
    EXPECT_EQ(one("PrepareUpdate", {win("ref")}), "安装进程检查缺少目录参数");
    EXPECT_EQ(one("PrepareUpdate"), "安装进程检查缺少目录参数");

    // Neither companion installed: nothing to stop, even with one running
    // from elsewhere.
    ASSERT_TRUE(install("dorvish.exe", "elsewhere/dorvish.exe"));
    auto foreign = start("elsewhere/dorvish.exe");
    QDir().mkpath(path("install"));
    EXPECT_EQ(one("PrepareUpdate", {"", win("install")}), "ok");

    // The install folder's own copy gets WM_QUIT and ends; the copy of the
    // same name from another folder is not the same file and keeps running.
    ASSERT_TRUE(install("dorvish.exe", "install/dorvish.exe"));
    auto own = start("install/dorvish.exe");
    EXPECT_EQ(one("PrepareUpdate", {"", win("install")}), "ok");
    EXPECT_EQ(own->wait_exit(10000), 0);
    EXPECT_TRUE(running(*foreign));

    // Its message queue appears only after the request was first posted.
    auto late = start("install/dorvish.exe", {"--late-queue", "1500"});
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(one("PrepareUpdate", {"", win("install")}), "ok");
    EXPECT_GE(timer.elapsed(), 700);
    EXPECT_EQ(late->wait_for_line("queue", 1000), "queue");
    EXPECT_EQ(late->wait_exit(10000), 0);
    EXPECT_TRUE(running(*foreign));
}

TEST_F(InstallerChecks, PrepareUpdateGivesUpOnASamplerThatStaysAndDoesNotScan)
{
    ASSERT_TRUE(install("tamsel.exe", "install/tamsel.exe"));
    ASSERT_TRUE(write(path("ref/a.dll")));
    auto sampler = start("install/tamsel.exe", {"60"});
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(one("PrepareUpdate", {win("missing-ref"), win("install")}),
              "辅助进程尚未退出，未覆盖程序文件：" + win("install") + "\\tamsel.exe（系统错误 1460）");
    EXPECT_GE(timer.elapsed(), 4500);
    EXPECT_LE(timer.elapsed(), 15000);
    EXPECT_TRUE(running(*sampler));
}

TEST_F(InstallerChecks, PrepareUpdateScansTheFilesAboutToBeReplaced)
{
    ASSERT_TRUE(write(path("ref/a.dll")));
    ASSERT_TRUE(write(path("ref/sub/b.dll")));
    QDir().mkpath(path("fresh"));
    EXPECT_EQ(one("PrepareUpdate", {win("ref"), win("fresh")}), "ok");

    ASSERT_TRUE(write(path("install/a.dll")));
    ASSERT_TRUE(write(path("install/sub/b.dll")));
    EXPECT_EQ(one("PrepareUpdate", {win("ref"), win("install")}), "ok");
    ASSERT_TRUE(install("file_holder.exe", "file_holder.exe"));
    auto holder = start("file_holder.exe", {win("install/sub/b.dll")}, "held");
    EXPECT_EQ(one("PrepareUpdate", {win("ref"), win("install")}),
              kOccupied + win("install") + "\\sub\\b.dll（系统错误 32）");
    // No reference: only the companions are looked at.
    EXPECT_EQ(one("PrepareUpdate", {"", win("install")}), "ok");
    EXPECT_EQ(one("PrepareUpdate", {win("no-ref"), win("install")}),
              "无法检查安装文件：" + win("no-ref") + "（系统错误 3）");
    holder->close_stdin();
    EXPECT_EQ(holder->wait_exit(20000), 0);
}

TEST_F(InstallerChecks, ResumeReportsStartsThePublisherWithItsFolderIntact)
{
    const QString log = path("publisher.log");
    ASSERT_TRUE(write(path("probe.bin"), "orvane-probe and more"));
    h.command({"setenv", "ORVANE_FAKE_PUBLISHER_LOG", windows_path(log)});
    EXPECT_TRUE(h.command({"inheritable", win("probe.bin")}).value("opened").toBool());
    ASSERT_TRUE(install("fake_publisher.exe", "Program Files/Tar vossa/dorvish.exe"));
    const QString exe = win("Program Files/Tar vossa/dorvish.exe");

    auto run = [&](const QString& folder) {
        QFile::remove(log);
        const QString result = one("ResumeReports", {folder, exe});
        orvane::test::wait_until([&] {
            QFile f(log);
            return f.open(QIODevice::ReadOnly) && f.readAll().contains("end\n");
        });
        QFile f(log);
        f.open(QIODevice::ReadOnly);
        return std::make_pair(result, QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts));
    };

    const QString folder = win("diag nostics");
    auto [result, lines] = run(folder);
    EXPECT_EQ(result, "ok");
    EXPECT_EQ(lines, (QStringList{"cmd \"" + exe + "\" --resume-pending \"" + folder + "\"", "arg --resume-pending",
                                  "arg " + folder, "inherited no", "end"}));

    // A trailing backslash stays part of the folder.
    auto [result2, lines2] = run(folder + "\\");
    EXPECT_EQ(result2, "ok");
    EXPECT_TRUE(lines2.contains("arg " + folder + "\\")) << lines2.join("\n").toStdString();
    EXPECT_TRUE(lines2.contains("arg --resume-pending"));

    EXPECT_EQ(one("ResumeReports", {folder, win("missing.exe")}),
              "无法启动报告续传：" + win("missing.exe") + "（系统错误 2）");
    EXPECT_EQ(one("ResumeReports", {folder}), "缺少报告续传参数");
    EXPECT_EQ(one("ResumeReports"), "缺少报告续传参数");
}

// The Windows build's error texts, where the code is a 32-bit DWORD whatever
// the pointer size.
TEST(InstallerCheckTexts, ErrorTextsPrintCodesUnsigned)
{
    orvane::test::announce_wine_build();
    if (const QString reason = orvane::test::wine_unavailable_reason(); !reason.isEmpty())
        GTEST_SKIP() << reason.toStdString();
    ChildProcess check(orvane::test::wine_program(),
                       {windows_path(orvane::test::windows_test_path("error_text_check.exe"))},
                       orvane::test::wine_environment());
    EXPECT_EQ(check.read_line(60000), "无法检查辅助进程：X（系统错误 4294967295）");
    EXPECT_EQ(check.wait_exit(20000), 0);
    orvane::test::stop_wine();
}

}  // namespace
