/*
 * Runs the probe program as a child process and checks what it prints and how it ends. One probe
 * mode is started per check, either on Qt's offscreen platform or, where the screen size matters,
 * under a virtual X server of that size. The expected strings have to match the probe's printf
 * formats character for character. The last test runs a copy of the probe beside an incomplete
 * fonts folder and expects it to abort.
 */
#include "tests/support/child_process.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using orvane::test::ChildProcess;
using orvane::test::test_bin_path;

namespace {

QString probe() { return test_bin_path(QStringLiteral("ui_setup_probe")); }

QProcessEnvironment offscreen()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // An inherited value could hide whether the probe sets the variable itself; the configure test
    // expects 96.
    env.remove(QStringLiteral("QT_FONT_DPI"));
    return env;
}

// Runs the probe on its own Xvfb screen of the given size.
QString track_under_xvfb(const QString& screen)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // An inherited platform such as offscreen would make Qt ignore the virtual X screen.
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("QT_FONT_DPI"));
    // The -a option picks a free display number, so that parallel runs do not collide; -s hands
    // the screen size to the server, for example "-screen 0 1920x1040x24".
    ChildProcess child(QStringLiteral("xvfb-run"),
                       {QStringLiteral("-a"), QStringLiteral("-s"), QStringLiteral("-screen 0 %1").arg(screen), probe(),
                        QStringLiteral("track")},
                       env);
    const QString line = child.wait_for_line(QStringLiteral("global "), 60000);
    // EXPECT rather than ASSERT, because an ASSERT can only be used in a function that returns
    // void.
    EXPECT_EQ(child.wait_exit(60000), 0) << child.all_stderr().toStdString();
    return line;
}

}  // namespace

TEST(UiSetupProcess, ConfigureHighDpiBeforeTheApplication)
{
    ChildProcess child(probe(), {QStringLiteral("configure")}, offscreen());
    EXPECT_EQ(child.read_line(), QStringLiteral("font_dpi 96 scaling 1 pixmaps 1 pass_through 1"));
    EXPECT_EQ(child.wait_exit(), 0);
}

TEST(UiSetupProcess, ScreenFactorFitsTheDesignWorkArea)
{
    struct Case {
        const char* screen;
        const char* expected;
    };
    // For 1920 wide the fit is 1920 / 2560 = 0.75, with Qt at 1 and the content at 0.75. For 3840
    // it is 1.5, which Qt takes over whole, leaving 1 for the content.
    const Case cases[] = {
        {"2560x1030x24", "global 1 primary 1 ratio 1 content 1"},
        // Qt paints nothing below a ratio of 1: the windows scale the rest.
        {"1920x1040x24", "global 1 primary 0.75 ratio 1 content 0.75"},
        {"3840x2100x24", "global 1 primary 1.5 ratio 1.5 content 1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(track_under_xvfb(QString::fromLatin1(c.screen)), QString::fromLatin1(c.expected)) << c.screen;
}

TEST(UiSetupProcess, ConcurrentFirstFontRequestsLoadOnce)
{
    ChildProcess child(probe(), {QStringLiteral("concurrent")}, offscreen());
    // One load although eight threads ask at once, and four styles, one for each bundled file.
    EXPECT_EQ(child.read_line(), QStringLiteral("loads 1 styles 4 wrong 0"));
    EXPECT_EQ(child.wait_exit(), 0);
}

// A copy of the probe in a folder with only some of the font files: the first
// font request is fatal and names the first missing file, which also shows the
// order the files register in.
TEST(UiSetupProcess, MissingFontFileIsFatal)
{
    const char* const all[] = {"Regular", "Medium", "SemiBold", "Bold"};
    struct Case {
        QStringList missing;
        const char* named;
    };
    // With Medium and SemiBold missing, Regular registers, Medium fails and the process ends
    // before SemiBold is tried, so only Medium is named.
    const Case cases[] = {
        {{"Medium"}, "Medium"},
        {{"Regular", "Medium"}, "Regular"},
        {{"Medium", "SemiBold"}, "Medium"},
        {{"SemiBold", "Bold"}, "SemiBold"},
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString program = dir.filePath(QStringLiteral("ui_setup_probe"));
        // The program is copied, not linked: it looks for fonts beside its own resolved path, so a
        // link would lead it back to the complete folder.
        ASSERT_TRUE(QFile::copy(probe(), program));
        ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("fonts")));
        for (const char* weight : all) {
            const QString name = QStringLiteral("Vurizorez-%1.ttf").arg(QLatin1String(weight));
            if (c.missing.contains(QLatin1String(weight)))
                continue;
            // Links are enough for the fonts, but they need an absolute target, as a relative one
            // would be looked up from the temporary folder.
            ASSERT_TRUE(QFile::link(QFileInfo(test_bin_path(QStringLiteral("fonts/") + name)).canonicalFilePath(),
                                    dir.filePath(QStringLiteral("fonts/") + name)));
        }
        ChildProcess child(program, {QStringLiteral("font")}, offscreen());
        EXPECT_EQ(child.wait_exit(30000), -1) << "the process must end abnormally";
        EXPECT_TRUE(child.crashed());
        // The probe reports its resolved folder, so the expected path has to be canonical too in
        // case the temporary folder lies behind a symbolic link.
        const QString expected = QStringLiteral("Cannot load the bundled UI font: %1/fonts/Vurizorez-%2.ttf")
                                     .arg(QFileInfo(dir.path()).canonicalFilePath(), QLatin1String(c.named));
        const QString err = child.all_stderr();
        EXPECT_TRUE(err.contains(expected)) << err.toStdString();
        EXPECT_FALSE(child.read_line(1000).startsWith(QStringLiteral("font "))) << "no fallback font";
    }
}
