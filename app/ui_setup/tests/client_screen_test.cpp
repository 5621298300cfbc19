// The client as a real process on Xvfb screens of chosen sizes: its screen
// factor and application font, and a missing bundled font.
#include "tests/support/child_process.h"
#include "tests/support/demo_session.h"
#include "tests/support/seamed_client.h"
#include "tests/support/standin.h"
#include "tests/support/test_env.h"
#include "tests/support/x_screen.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRect>
#include <QTemporaryDir>
#include <QThread>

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
std::unique_ptr<ChildProcess> start_client_on_screen(const QString& screen, bool trace = false)
{
    QProcessEnvironment env = client_environment();
    if (trace)
        env.insert(QStringLiteral("ORVANE_TEST_SEAMS"), QStringLiteral("control,dismiss-boxes,trace"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    return std::make_unique<ChildProcess>(
        QStringLiteral("/bin/sh"),
        QStringList{QStringLiteral("-c"), QStringLiteral("exec \"$@\" 2>&1"), QStringLiteral("sh"),
                    QStringLiteral("xvfb-run"), QStringLiteral("-a"), QStringLiteral("-s"),
                    QStringLiteral("-screen 0 %1").arg(screen), orvane::test::bin_path(QStringLiteral("quillmoor-test"))},
        env);
}

// Where the n-th widget of that name shows on the client's screen (null when
// it does not), asked until it shows or 30 s passed.
QRect shown_rect(ChildProcess& client, const QString& name, int index = 0)
{
    const QString what = QStringLiteral("%1 %2").arg(name).arg(index);
    for (QDeadlineTimer deadline(30000); !deadline.hasExpired(); QThread::msleep(100)) {
        const QStringList parts =
            orvane::test::ask(client, "screen-rect " + what, "[test-trace] screen-rect " + what).split(' ');
        if (parts.size() == 9)
            return QRect(parts[5].toInt(), parts[6].toInt(), parts[7].toInt(), parts[8].toInt());
    }
    return {};
}

// The rows of `area` in which some pixel is inked (grey below 160): the
// height of the text written there.
int ink_height(const QImage& shot, const QRect& area)
{
    int first = -1;
    int last = -1;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (qGray(shot.pixel(x, y)) < 160) {
                if (first < 0)
                    first = y;
                last = y;
                break;
            }
        }
    }
    return first < 0 ? 0 : last - first + 1;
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

// The sign-in window as the X server shows it: on a screen whose fit factor
// is below 1 the window and everything in it, down to its 53 px title bar,
// come out scaled by that factor, exactly as at factors of 1 and above.
TEST(ClientScreen, SignInWindowRendersScaledByTheFitFactor)
{
    struct Case {
        const char* screen;
        double scale;
    };
    const Case cases[] = {
        {"1920x1080x24", 0.75},
        {"2560x1440x24", 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.screen);
        orvane::test::IsolatedEnvironment env;
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("screen.png"));
        auto client = start_client_on_screen(QString::fromLatin1(c.screen), true);
        ASSERT_FALSE(client->wait_for_line(QStringLiteral("[test-trace] first paint of the sign-in window"), 60000)
                         .isEmpty());
        client->write_line(QStringLiteral("grab-screen ") + path);
        const QString line = client->wait_for_line(QStringLiteral("[test-trace] grab-screen "), 30000);
        client->write_line(QStringLiteral("quit"));
        EXPECT_EQ(client->wait_exit(30000), 0);

        const QStringList parts = line.split(QLatin1Char(' '));
        ASSERT_EQ(parts.size(), 9) << line.toStdString();
        ASSERT_EQ(parts[3], QStringLiteral("true")) << line.toStdString();
        const QRect window(parts[5].toInt(), parts[6].toInt(), parts[7].toInt(), parts[8].toInt());
        // The window's design size is 1478 x 950 (its content plus a 1 px ring).
        EXPECT_NEAR(window.width(), 1478 * c.scale, 1.0);
        EXPECT_NEAR(window.height(), 950 * c.scale, 1.0);

        const QImage shot(path);
        ASSERT_FALSE(shot.isNull());
        ASSERT_TRUE(shot.rect().contains(window)) << shot.width() << "x" << shot.height();
        // The title bar, #fafafa over a #e8e8e8 bottom rule, spans 53 design
        // rows under the ring; the page below it is white. Its middle column
        // holds neither text nor buttons.
        const int x = window.center().x();
        int band = 0;
        for (int y = window.top() + 1; y < window.bottom(); ++y) {
            const QColor color = shot.pixelColor(x, y);
            const bool light = color.red() >= 0xd8 && color.green() >= 0xd8 && color.blue() >= 0xd8;
            if (!light || color == Qt::white)
                break;
            ++band;
        }
        EXPECT_NEAR(band, 53 * c.scale, 1.0);
        EXPECT_EQ(shot.pixelColor(x, window.top() + 1 + band), QColor(Qt::white));

        // The login button (#111111, 462 x 46 px and 508 px in at a factor
        // of 1) is the longest dark run in any row; it sits inside the
        // card's shadow effect, which must scale and not cut it off.
        int longest = 0;
        int longest_left = 0;
        for (int y = window.top(); y <= window.bottom(); ++y) {
            int run = 0;
            for (int px = window.left(); px <= window.right() + 1; ++px) {
                const QColor color = px <= window.right() ? shot.pixelColor(px, y) : QColor(Qt::white);
                if (color.red() < 0x30 && color.green() < 0x30 && color.blue() < 0x30) {
                    ++run;
                    continue;
                }
                if (run > longest) {
                    longest = run;
                    longest_left = px - run - window.left();
                }
                run = 0;
            }
        }
        EXPECT_NEAR(longest, 462 * c.scale, 2.0);
        EXPECT_NEAR(longest_left, 508 * c.scale, 2.0);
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

// The main window and its menus on the X server: the window's design size
// (1742 x 1030) and a menu's text come out scaled by the screen's fit factor
// exactly once, 0.75 on 1920x1080 and 1 on 2560x1440 (not 0.75 x 0.75).
TEST(ClientScreen, MainWindowAndMenuTextScaleOnceByTheFitFactor)
{
    struct Case {
        const char* screen;
        double fit;
    };
    const Case cases[] = {
        {"1920x1080x24", 0.75},
        {"2560x1440x24", 1.0},
    };
    const QByteArray display = qgetenv("DISPLAY");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.screen);
        ChildProcess server(QStringLiteral("/bin/sh"),
                            {QStringLiteral("-c"),
                             QStringLiteral("exec Xvfb -displayfd 1 -nolisten tcp -screen 0 %1").arg(c.screen)});
        const QString number = server.read_line(30000);
        ASSERT_FALSE(number.isEmpty());
        qputenv("DISPLAY", ":" + number.toLatin1());
        orvane::test::IsolatedEnvironment env;
        orvane::test::StandIn standin(QStringList{"--demo"});
        ASSERT_TRUE(standin.started());
        orvane::test::save_demo_session(standin);
        QProcessEnvironment extra = orvane::test::loopback_media();
        extra.insert(QStringLiteral("DISPLAY"), ":" + number);
        extra.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        auto client = orvane::test::start_seamed_client(standin, QStringLiteral("trace,control"), {}, extra);
        ASSERT_TRUE(orvane::test::shell_ready(*client));

        const QRect window = shown_rect(*client, QStringLiteral("applicationWindow"));
        EXPECT_NEAR(window.width(), 1742 * c.fit, 2.0);
        EXPECT_NEAR(window.height(), 1030 * c.fit, 2.0);

        // The wall's device menu on the first list row: its entries' labels
        // are written at 65/6 design px, 14.3 px at a factor of 1; the ink
        // of Chinese text takes most of that.
        const QRect row = shown_rect(*client, QStringLiteral("deviceListRow"));
        ASSERT_FALSE(row.isEmpty());
        ASSERT_TRUE(orvane::test::click_at(row.center().x(), row.center().y(), 3));
        const QRect entry = shown_rect(*client, QStringLiteral("contextMenuEntry"));
        ASSERT_FALSE(entry.isEmpty());
        int ink = 0;
        for (QDeadlineTimer deadline(10000); ink == 0 && !deadline.hasExpired(); QThread::msleep(200))
            ink = ink_height(orvane::test::screenshot(),
                             entry.adjusted(entry.height(), 1, -1, -1));
        const double em = 65.0 / 6.0 * 1.32 * c.fit;
        EXPECT_GE(ink, 0.75 * em) << "menu text " << ink << " px high";
        EXPECT_LE(ink, em + 1.0) << "menu text " << ink << " px high";

        ASSERT_TRUE(orvane::test::press_key(QStringLiteral("Escape")));
        client->write_line(QStringLiteral("tray-quit"));
        EXPECT_EQ(client->wait_exit(30000), 0) << client->exit_report().toStdString();
    }
    qputenv("DISPLAY", display);
}
