// The client program against the stand-in's demo, as scripts/run starts
// them: the test build signs in with the demo account, opens a demo device's
// control window and streams its moving pictures; its route menu offers the
// demo's routes; closing the window ends the stream.
#include "tests/support/child_process.h"
#include "tests/support/seamed_client.h"
#include "tests/support/standin.h"
#include "tests/support/test_env.h"

#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>


namespace {

using orvane::test::ask;
using orvane::test::ChildProcess;

int frames_in(const QString& line)
{
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("frames= (\\d+)")).match(line);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

class QuillmoorControlWindow : public ::testing::Test {
protected:
    // The test build opening demo device 101 at start, its window streaming.
    void SetUp() override
    {
        ASSERT_TRUE(standin.started());
        QProcessEnvironment extra;
        extra.insert("ORVANE_RTC_LOOPBACK", "1");
        extra.insert("ORVANE_TEST_ACCOUNT", "13800000000:demo1234");
        client = orvane::test::start_seamed_client(standin, "control", {"--open-device", "101"}, extra);
        ASSERT_TRUE(client->started());
        ASSERT_FALSE(client->wait_for_line("[test-control] control window opened rent= 101", 60000).isEmpty());
        ASSERT_FALSE(client->wait_for_line("[control] first HD frame received", 60000).isEmpty());
    }
    void TearDown() override
    {
        if (!client || client->process().state() == QProcess::NotRunning)
            return;
        client->write_line("quit");
        EXPECT_EQ(client->wait_exit(20000), 0);
    }

    // The route menu's entries as the window shows them: "text checked".
    QStringList menu_entries(int count)
    {
        QStringList out;
        for (int i = 0; i < count; ++i) {
            const QString line = ask(*client, QStringLiteral("read contextMenuEntry %1").arg(i),
                                     QStringLiteral("[test-trace] read contextMenuEntry %1").arg(i));
            const QRegularExpressionMatch m =
                QRegularExpression(QStringLiteral("visible= (\\w+) .* checked= (\\w+) text= (.*)$")).match(line);
            out << (m.hasMatch() ? m.captured(3) + " " + m.captured(2) + (m.captured(1) == "true" ? "" : " hidden")
                                 : line);
        }
        return out;
    }

    orvane::test::IsolatedEnvironment isolated;
    orvane::test::StandIn standin{QStringList{"--demo"}};
    std::unique_ptr<ChildProcess> client;
};

TEST_F(QuillmoorControlWindow, ADemoDeviceStreamsIntoItsControlWindow)
{
    // The window shows the device and its routes, and its pictures move.
    const QString first = ask(*client, "control-window", "[test-trace] control-window");
    EXPECT_TRUE(first.startsWith("[test-trace] control-window title= 演示一号 visible= true frames= ")) << first.toStdString();
    EXPECT_TRUE(first.endsWith("route= 自动选择 routes= 自动选择,电信线路,移动线路,联通线路")) << first.toStdString();
    EXPECT_GE(frames_in(first), 1);
    // The surface's five-second tally: pictures keep arriving.
    int frames = 0;
    for (int tick = 0; tick < 3 && frames == 0; ++tick)
        frames = frames_in(client->wait_for_line("[control-performance]", 15000));
    EXPECT_GT(frames, 10);

    client->write_line("close-control-window");
    ASSERT_FALSE(client->wait_for_line("[control-window] closing window", 10000).isEmpty());
    ASSERT_FALSE(client->wait_for_line("[test-control] control window closed", 10000).isEmpty());
    EXPECT_EQ(ask(*client, "control-window", "[test-trace] control-window"), "[test-trace] control-window none");
}

// The route button's menu lists the demo's three named routes under the
// automatic entry, which names the route that plays; a route chosen there
// carries the stream, and the automatic entry races all three again.
TEST_F(QuillmoorControlWindow, TheRouteMenuOffersTheDemoRoutes)
{
    client->write_line("click controlRouteButton 0");  // answered once the menu closes
    EXPECT_EQ(menu_entries(4), QStringList({"自动(电信线路) true", "电信线路 false", "移动线路 false", "联通线路 false"}));
    client->write_line("click contextMenuEntry 3");
    EXPECT_FALSE(client->wait_for_line("[test-trace] clicked controlRouteButton 0", 10000).isEmpty());
    EXPECT_FALSE(client->wait_for_line("[control] manual route switch to node= node-2 was= node-1", 10000).isEmpty());
    EXPECT_FALSE(client->wait_for_line("[control] first HD frame received", 90000).isEmpty());
    EXPECT_TRUE(ask(*client, "control-window", "[test-trace] control-window").contains(" route= 联通线路 "));

    client->write_line("click controlRouteButton 0");
    EXPECT_EQ(menu_entries(4), QStringList({"自动(联通线路) false", "电信线路 false", "移动线路 false", "联通线路 true"}));
    client->write_line("click contextMenuEntry 0");
    EXPECT_FALSE(client->wait_for_line("[test-trace] clicked controlRouteButton 0", 10000).isEmpty());
    // The race ends with a winner's picture, the first of its new HD stream,
    // or, when no candidate shows one within its limit (a loaded machine),
    // with the stream that played before.
    EXPECT_FALSE(client->wait_for_line(QStringList{"[control] first HD frame received",
                                                   "[control] route race ended: the current route plays on node= node-2"},
                                       90000)
                     .isEmpty());
    EXPECT_TRUE(ask(*client, "control-window", "[test-trace] control-window").contains(" route= 自动选择 "));
    client->write_line("click controlRouteButton 0");
    const QStringList raced = menu_entries(4);
    EXPECT_FALSE(ask(*client, "click contextMenuEntry 0", "[test-trace] clicked controlRouteButton 0").isEmpty());
    // The demo's 移动线路 does not let its carrier be named.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^自动(\\((电信|联通)线路\\)|\\(未连接\\)) true$")).match(raced.value(0)).hasMatch())
        << raced.value(0).toStdString();
}

// The demo's 移动线路 hands out plans that do not let the client name their
// carrier: while that route plays, the automatic entry reads as if nothing
// played, where the other routes name theirs.
TEST_F(QuillmoorControlWindow, ARouteWhosePlansForbidItIsNotNamed)
{
    client->write_line("click controlRouteButton 0");
    EXPECT_EQ(menu_entries(4), QStringList({"自动(电信线路) true", "电信线路 false", "移动线路 false", "联通线路 false"}));
    client->write_line("click contextMenuEntry 2");
    EXPECT_FALSE(client->wait_for_line("[test-trace] clicked controlRouteButton 0", 10000).isEmpty());
    EXPECT_FALSE(client->wait_for_line("[control] manual route switch to node= node-3 was= node-1", 10000).isEmpty());
    EXPECT_FALSE(client->wait_for_line("[control] first HD frame received", 90000).isEmpty());
    EXPECT_TRUE(ask(*client, "control-window", "[test-trace] control-window").contains(" route= 移动线路 "));

    client->write_line("click controlRouteButton 0");
    EXPECT_EQ(menu_entries(4), QStringList({"自动(未连接) false", "电信线路 false", "移动线路 true", "联通线路 false"}));
    EXPECT_FALSE(ask(*client, "click contextMenuEntry 2", "[test-trace] clicked controlRouteButton 0").isEmpty());
}

}  // namespace
