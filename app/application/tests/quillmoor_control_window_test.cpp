// The client program against the stand-in's demo, as scripts/run starts
// them: the test build signs in with the demo account, opens a demo device's
// control window and streams its moving pictures; closing the window ends
// the stream.
#include "tests/support/child_process.h"
#include "tests/support/standin.h"
#include "tests/support/test_env.h"

#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

using orvane::test::ChildProcess;

int frames_in(const QString& line)
{
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("frames= (\\d+)")).match(line);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

TEST(QuillmoorControlWindow, ADemoDeviceStreamsIntoItsControlWindow)
{
    orvane::test::IsolatedEnvironment isolated;
    orvane::test::StandIn standin({"--demo"});
    ASSERT_TRUE(standin.started());

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QJsonObject origins = standin.ready_line().value("environment").toObject();
    for (auto it = origins.begin(); it != origins.end(); ++it)
        env.insert(it.key(), it.value().toString());
    env.insert("ORVANE_RTC_LOOPBACK", "1");
    env.insert("ORVANE_TEST_SEAMS", "control");
    env.insert("ORVANE_TEST_ACCOUNT", "13800000000:demo1234");
    // The client's messages go to stderr; read them with its output.
    ChildProcess client("/bin/sh",
                        {"-c", "exec \"$0\" \"$@\" 2>&1", orvane::test::bin_path("quillmoor-test"), "--open-device",
                         "101"},
                        env);
    ASSERT_TRUE(client.started());
    ASSERT_FALSE(client.wait_for_line("[test-control] control window opened rent= 101", 60000).isEmpty());
    ASSERT_FALSE(client.wait_for_line("[control] first HD frame received", 60000).isEmpty());

    // The window shows the device and its routes, and its pictures move.
    client.write_line("control-window");
    const QString first = client.wait_for_line("[test-trace] control-window", 10000);
    EXPECT_TRUE(first.startsWith("[test-trace] control-window title= 演示一号 visible= true frames= ")) << first.toStdString();
    EXPECT_TRUE(first.endsWith("route= 自动选择 routes= 自动选择,电信线路,移动线路,联通线路")) << first.toStdString();
    EXPECT_GE(frames_in(first), 1);
    // The surface's five-second tally: pictures keep arriving.
    int frames = 0;
    for (int tick = 0; tick < 3 && frames == 0; ++tick)
        frames = frames_in(client.wait_for_line("[control-performance]", 15000));
    EXPECT_GT(frames, 10);

    client.write_line("close-control-window");
    ASSERT_FALSE(client.wait_for_line("[control-window] closing window", 10000).isEmpty());
    ASSERT_FALSE(client.wait_for_line("[test-control] control window closed", 10000).isEmpty());
    client.write_line("control-window");
    EXPECT_EQ(client.wait_for_line("[test-trace] control-window", 10000), "[test-trace] control-window none");
    client.write_line("quit");
    EXPECT_EQ(client.wait_exit(20000), 0);
}

}  // namespace
