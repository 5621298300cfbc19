// The client as a real process on Xvfb screens of chosen sizes: its screen
// factor and application font, and a missing bundled font.
#include "tests/support/child_process.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using orvane::test::ChildProcess;

namespace {

QProcessEnvironment client_environment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_FONT_DPI"));
    env.insert(QStringLiteral("ORVANE_TEST_SEAMS"), QStringLiteral("control,dismiss-boxes"));
    return env;
}

// The client on its own Xvfb screen, its stderr merged into stdout.
std::unique_ptr<ChildProcess> start_client_on_screen(const QString& screen)
{
    QProcessEnvironment env = client_environment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    return std::make_unique<ChildProcess>(
        QStringLiteral("/bin/sh"),
        QStringList{QStringLiteral("-c"), QStringLiteral("exec \"$@\" 2>&1"), QStringLiteral("sh"),
                    QStringLiteral("xvfb-run"), QStringLiteral("-a"), QStringLiteral("-s"),
                    QStringLiteral("-screen 0 %1").arg(screen), orvane::test::bin_path(QStringLiteral("quillmoor-test"))},
        env);
}

}  // namespace

TEST(ClientScreen, FactorAndApplicationFontFollowTheWorkArea)
{
    struct Case {
        const char* screen;
        const char* global;
        const char* ratio;
    };
    const Case cases[] = {
        {"2560x1030x24", "1", "1"},
        {"1920x1040x24", "1", "0.75"},
    };
    for (const Case& c : cases) {
        orvane::test::IsolatedEnvironment env;
        auto client = start_client_on_screen(QString::fromLatin1(c.screen));
        ASSERT_FALSE(client->wait_for_line(QStringLiteral("[boot] first event-loop turn"), 60000).isEmpty())
            << c.screen;
        client->write_line(QStringLiteral("screen"));
        const QString line = client->wait_for_line(QStringLiteral("[test-trace] screen "), 30000);
        client->write_line(QStringLiteral("quit"));
        EXPECT_EQ(client->wait_exit(30000), 0);

        const QStringList parts = line.split(QLatin1Char(' '));
        ASSERT_EQ(parts.size(), 14) << line.toStdString();
        EXPECT_EQ(parts[3], QLatin1String(c.global)) << c.screen;
        EXPECT_EQ(parts[5], QLatin1String(c.ratio)) << c.screen;
        const double dpi = parts[7].toDouble();
        ASSERT_GT(dpi, 0);
        EXPECT_EQ(parts[9] + QLatin1Char(' ') + parts[10], QStringLiteral("Orvane UI"));
        EXPECT_NEAR(parts[11].toDouble(), 16.5 * 72 / dpi, 1e-3) << line.toStdString();
        EXPECT_EQ(parts[12], QStringLiteral("50"));
        EXPECT_EQ(parts[13], QStringLiteral("no-hinting"));
    }
}

// What the running client installed at start-up: the global style sheet at
// the screen's DPI, the Chinese Qt translation and one editing-menu filter.
TEST(ClientScreen, StyleSheetTranslationAndEditingMenusAreInstalled)
{
    orvane::test::IsolatedEnvironment env;
    auto client = start_client_on_screen(QStringLiteral("2560x1030x24"));
    ASSERT_FALSE(client->wait_for_line(QStringLiteral("[boot] first event-loop turn"), 60000).isEmpty());
    client->write_line(QStringLiteral("style"));
    const QString line = client->wait_for_line(QStringLiteral("[test-trace] style "), 30000);
    client->write_line(QStringLiteral("quit"));
    EXPECT_EQ(client->wait_exit(30000), 0);

    EXPECT_TRUE(line.contains(QStringLiteral(" sheet-equal= true "))) << line.toStdString();
    EXPECT_FALSE(line.contains(QStringLiteral(" sheet-length= 0 "))) << line.toStdString();
    EXPECT_TRUE(line.contains(QStringLiteral(" holds-13px-font= true "))) << line.toStdString();
    EXPECT_TRUE(line.contains(QStringLiteral(" editing-filters= 1 "))) << line.toStdString();
    EXPECT_TRUE(line.endsWith(QStringLiteral(" copy= 复制(&C)"))) << line.toStdString();
}

// The kit's tooltip controller is installed: a tooltip event on the sign-in
// window is swallowed and Qt's own tooltip stays hidden.
TEST(ClientScreen, KitTooltipControllerSwallowsQtTooltips)
{
    orvane::test::IsolatedEnvironment env;
    auto client = start_client_on_screen(QStringLiteral("2560x1030x24"));
    ASSERT_FALSE(client->wait_for_line(QStringLiteral("[boot] first event-loop turn"), 60000).isEmpty());
    client->write_line(QStringLiteral("tips"));
    const QString line = client->wait_for_line(QStringLiteral("[test-trace] tips "), 30000);
    client->write_line(QStringLiteral("quit"));
    EXPECT_EQ(client->wait_exit(30000), 0);

    EXPECT_EQ(line, QStringLiteral("[test-trace] tips accepted= true qt-tooltip-visible= false controllers= 1"));
}

TEST(ClientScreen, MissingBundledFontEndsTheClient)
{
    orvane::test::IsolatedEnvironment env;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QDir bin(QFileInfo(orvane::test::bin_path(QStringLiteral("quillmoor-test"))).absolutePath());
    // The program itself is copied so that its folder is the temporary one;
    // everything else beside it is linked, the fonts one by one without Medium.
    ASSERT_TRUE(QFile::copy(bin.filePath(QStringLiteral("quillmoor-test")), dir.filePath(QStringLiteral("quillmoor-test"))));
    for (const QString& name : bin.entryList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        if (name == QLatin1String("quillmoor-test") || name == QLatin1String("fonts"))
            continue;
        ASSERT_TRUE(QFile::link(bin.filePath(name), dir.filePath(name))) << name.toStdString();
    }
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("fonts")));
    for (const char* weight : {"Regular", "SemiBold", "Bold"}) {
        const QString name = QStringLiteral("fonts/Vurizorez-%1.ttf").arg(QLatin1String(weight));
        ASSERT_TRUE(QFile::link(bin.filePath(name), dir.filePath(name)));
    }

    // The offscreen platform is enough: the first font request comes before any window.
    ChildProcess client(dir.filePath(QStringLiteral("quillmoor-test")), {}, client_environment());
    EXPECT_EQ(client.wait_exit(60000), -1);
    EXPECT_TRUE(client.crashed());
    const QString err = client.all_stderr();
    const QString expected = QStringLiteral("Cannot load the bundled UI font: %1/fonts/Vurizorez-Medium.ttf")
                                 .arg(QFileInfo(dir.path()).canonicalFilePath());
    EXPECT_TRUE(err.contains(expected + QLatin1Char('\n'))) << err.toStdString();
    EXPECT_FALSE(err.contains(QStringLiteral("[test-box]"))) << "no message box";
    EXPECT_FALSE(err.contains(QStringLiteral("[boot] first event-loop turn")));
}
