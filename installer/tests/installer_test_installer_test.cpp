// The makensis-built test installer with the 32-bit plug-in under 32-bit
// wine, on the test's X server: NSIS builds 32-bit installers only, so on a
// kernel that runs no 32-bit programs this test is skipped.

#include "installer/core/geometry.h"
#include "installer/tests/wine_checks.h"
#include "tests/support/wait.h"
#include "tests/support/wine_harness.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace orvane::installer {
namespace {

using namespace orvane::installer::test;

// The makensis-built installer loads the plug-in from its plug-ins folder,
// takes its window over in .onGUIInit, draws the location, installing and
// finish pages, counts three files and reports the finish choice.
TEST(TestInstaller, InstallsThreeFilesAndLaunchesFromTheFinishPage)
{
    orvane::test::announce_wine_build();
    if (const QString reason = orvane::test::wine32_unavailable_reason(); !reason.isEmpty())
        GTEST_SKIP() << reason.toStdString();
    QTemporaryDir dir;
    const QString log = dir.filePath("installer.log");
    const QString install_dir = dir.filePath("Tarvossa");
    QProcessEnvironment env = orvane::test::wine_environment();
    env.insert("ORVANE_INSTALLER_LOG", orvane::test::windows_path(log));
    env.insert("ORVANE_FONTS_DIR", fonts_folder());
    env.insert("ORVANE_INSTALL_DIR", orvane::test::windows_path(install_dir));
    // The files about to be installed, and a stand-in report publisher.
    const QString reference = dir.filePath("reference");
    QDir().mkpath(reference);
    QFile(reference + "/one.txt").open(QIODevice::WriteOnly);
    env.insert("ORVANE_REFERENCE_DIR", orvane::test::windows_path(reference));
    const QString publisher_log = dir.filePath("publisher.log");
    env.insert("ORVANE_PUBLISHER", orvane::test::windows_path(orvane::test::test_bin_path("fake_publisher.exe")));
    env.insert("ORVANE_FAKE_PUBLISHER_LOG", orvane::test::windows_path(publisher_log));
    orvane::test::ChildProcess installer(
        orvane::test::wine_program(),
        {orvane::test::windows_path(orvane::test::test_bin_path("velliant_test_installer.exe"))}, env);
    auto log_text = [&] {
        QFile file(log);
        if (!file.open(QIODevice::ReadOnly))
            return QString();
        const QByteArray bytes = file.readAll();
        return QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2);
    };
    auto logged = [&](const QString& line) {
        return orvane::test::wait_until([&] { return log_text().contains(line); }, 60000);
    };
    struct StopWine {
        ~StopWine() { orvane::test::stop_wine(); }
    } stop;

    // The window is centred on the screen (the work area of a bare X server).
    const QImage first = orvane::test::screenshot();
    const Expected e{installer_scale(96, first.width(), first.height())};
    const QPoint origin((first.width() - e.px(800)) / 2, (first.height() - e.px(540.27)) / 2);
    auto at = [&](double x, double y) { return origin + QPoint(e.px(x), e.px(y)); };
    const QPoint next = at(681.25 + 46, 478.75 + 19.375);

    ASSERT_TRUE(logged("Page1 ")) << log_text().toStdString();
    EXPECT_TRUE(log_text().contains("Init ok"));
    EXPECT_TRUE(log_text().contains("Page1 ok"));
    orvane::test::wait_until([] { return false; }, 500);
    QImage shot = orvane::test::screenshot();
    orvane::test::save_artifact(shot, "test_installer_page1");
    EXPECT_LE(colour_distance(shot.pixel(at(650, 20)), qRgb(0xfa, 0xfa, 0xfa)), 1);

    ASSERT_TRUE(orvane::test::click_at(next.x(), next.y()));
    ASSERT_TRUE(logged("FileDone one.txt ")) << log_text().toStdString();
    orvane::test::save_artifact(orvane::test::screenshot(), "test_installer_page2");

    ASSERT_TRUE(logged("Page3 ")) << log_text().toStdString();
    const QString text = log_text();
    for (const char* line : {"CheckRecovery none", "PrepareUpdate ok", "ResumeReports ok", "Page2 ok",
                             "FileDone one.txt continue", "FileDone two.txt continue",
                             "FileDone three.txt continue", "Commit continue", "Finalize continue", "Page3 ok"})
        EXPECT_TRUE(text.contains(line)) << line << "\n" << text.toStdString();
    for (const char* name : {"one.txt", "two.txt", "three.txt"})
        EXPECT_TRUE(QFile::exists(install_dir + "/" + name)) << name;
    // The checks ran before the first file was copied, and the publisher got
    // the install folder's diagnostics folder.
    EXPECT_LT(text.indexOf("ResumeReports ok"), text.indexOf("FileDone one.txt"));
    EXPECT_TRUE(orvane::test::wait_until([&] {
        QFile f(publisher_log);
        return f.open(QIODevice::ReadOnly) && f.readAll().contains(
                   ("arg " + orvane::test::windows_path(install_dir) + "\\diagnostics\n").toUtf8());
    })) << publisher_log.toStdString();

    // The finish page: "启动" on the primary button at the right.
    ASSERT_TRUE(orvane::test::wait_until(
        [&] { return qGray(orvane::test::screenshot().pixel(at(681.25 + 6, 498))) < 60; }, 20000));
    orvane::test::save_artifact(orvane::test::screenshot(), "test_installer_page3");
    ASSERT_TRUE(orvane::test::click_at(next.x(), next.y()));
    ASSERT_TRUE(logged("Finish ")) << log_text().toStdString();
    EXPECT_TRUE(log_text().contains("Finish launch")) << log_text().toStdString();
}

}  // namespace
}  // namespace orvane::installer
