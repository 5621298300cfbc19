// Group control in the running client against the stand-in's demo, driven by
// real X input under openbox on a 1920x1080 screen as a user would: a second
// device ticked on the wall, the first one's control window opened by a
// double click, "同步" switched on, taps, typing and a key in the picture. What the
// devices received is read from the demo media node's records: the follower's
// sync connection gets the leader's touches, scaled to its own screen, its
// text and its key; switched off, it gets nothing more.
#include "tests/support/child_process.h"
#include "tests/support/client_widgets.h"
#include "tests/support/demo_desktop_test.h"
#include "tests/support/demo_session.h"
#include "tests/support/qstring_print.h"
#include "tests/support/seamed_client.h"
#include "tests/support/wait.h"
#include "tests/support/wall_cells.h"
#include "tests/support/x_desktop.h"
#include "tests/support/x_input.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRect>
#include <QRegularExpression>
#include <QSize>
#include <QThread>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <memory>

namespace {

using orvane::test::ask;
using orvane::test::ChildProcess;
using orvane::test::read_wall_cells;
using orvane::test::WallCells;

struct Touch {
    int action = -1;
    int x = 0;
    int y = 0;
    QSize resolution;
    bool operator==(const Touch& o) const
    {
        return action == o.action && x == o.x && y == o.y && resolution == o.resolution;
    }
};

std::ostream& operator<<(std::ostream& out, const Touch& t)
{
    return out << "(" << t.action << " " << t.x << "," << t.y << " on " << t.resolution.width() << "x"
               << t.resolution.height() << ")";
}

// What the device side of the media node's connections received: their
// touches, keys ("keycode:action") and text, in order.
struct Received {
    int connections = 0;
    bool closed = false;
    std::vector<Touch> touches;
    QStringList keys;
    QString text;
};

// The connections of `device` whose query names `channel` ("channel=sync").
Received received(orvane::test::StandIn& standin, const QString& device, const QString& channel)
{
    Received got;
    const QJsonArray records = QJsonDocument::fromJson(standin.control("GET", "/__control/media/records")).array();
    for (const QJsonValue& value : records) {
        const QJsonObject record = value.toObject();
        if (record.value("device").toString() != device ||
            !record.value("query").toString().split('&').contains(channel))
            continue;
        ++got.connections;
        got.closed = !record.value("closed_by").isNull();
        for (const QJsonValue& sent : record.value("control").toArray()) {
            const QJsonObject message = QJsonDocument::fromJson(sent.toString().toUtf8()).object();
            const int kind = message.value("msg_type").toInt(-1);
            if (kind == 0) {
                got.keys << QStringLiteral("%1:%2").arg(message.value("keycode").toInt()).arg(
                                message.value("action").toInt());
            } else if (kind == 1) {
                got.text += message.value("text").toString();
            } else if (kind == 2) {
                const QJsonArray size = message.value("resolution").toArray();
                got.touches.push_back({message.value("action").toInt(), message.value("x").toInt(),
                                       message.value("y").toInt(), QSize(size.at(0).toInt(), size.at(1).toInt())});
            }
        }
    }
    return got;
}

Received received_until(orvane::test::StandIn& standin, const QString& device, const QString& channel,
                        const std::function<bool(const Received&)>& done)
{
    Received got = received(standin, device, channel);
    for (QDeadlineTimer deadline(30000); !done(got) && !deadline.hasExpired(); QThread::msleep(100))
        got = received(standin, device, channel);
    return got;
}

// The leader's touch as the follower must get it: the same place on the
// follower's own screen.
Touch scaled(const Touch& t, const QSize& to)
{
    return {t.action, int(std::lround(double(to.width()) * t.x / t.resolution.width())),
            int(std::lround(double(to.height()) * t.y / t.resolution.height())), to};
}

using GroupControlProcess = orvane::test::DemoDesktopTest;

TEST_F(GroupControlProcess, TheTickedDeviceFollowsTheLeadersTouchesAndText)
{
    demo_ = std::make_unique<orvane::test::SignedInDemo>("trace,control", orvane::test::loopback_media());
    ASSERT_TRUE(demo_->standin.started());
    orvane::test::StandIn& standin = demo_->standin;
    ChildProcess& client = *demo_->client;
    ASSERT_TRUE(orvane::test::shell_ready(client));

    // 演示一号 (101) ticked by a click, 演示四号 (105) opened by a double click.
    WallCells cells = read_wall_cells(client);
    ASSERT_TRUE(orvane::test::wait_until(
        [&] {
            cells = read_wall_cells(client);
            return cells.rects.count("101") && cells.rects.count("105");
        },
        30000));
    ASSERT_TRUE(orvane::test::x_click(cells.rects["101"].center()));
    ASSERT_TRUE(orvane::test::wait_until([&] { return read_wall_cells(client).ticked.contains("101"); }, 30000));
    ASSERT_TRUE(orvane::test::x_click(cells.rects["105"].center(), 2));
    ASSERT_TRUE(orvane::test::wait_until(
        [&] {
            const QString line = ask(client, "control-windows", "[test-trace] control-windows ");
            return line.contains(" windows= 105:normal:") && !line.endsWith(":0");
        },
        60000))
        << "演示四号's window never showed a picture";
    EXPECT_TRUE(read_wall_cells(client).ticked.contains("101"));

    // "同步" on: the follower's sync connection comes up.
    const QRect sync_switch = orvane::test::shown_rect_of(client, "controlSyncSwitch");
    ASSERT_FALSE(sync_switch.isEmpty());
    ASSERT_TRUE(orvane::test::x_click(sync_switch.center()));
    EXPECT_EQ(orvane::test::text_until(client, "controlSyncSwitch 0", "同步中"), "同步中");
    EXPECT_EQ(orvane::test::text_until(client, "controlSyncToast 0", "同步已开启：操作会同步到其它在线云机"),
              "同步已开启：操作会同步到其它在线云机");

    // Input reaches a follower once its connection is ready (its first
    // heartbeat goes out then) and, for touches, once the device reported
    // its screen size; the report's log line gives that size.
    const QString report_line = QStringLiteral("path= /rtc/full/secure/dev-101 payload= {\"msg_type\":999,");
    const auto reported = [&] { return !client.transcript().filter(report_line).isEmpty(); };
    for (QDeadlineTimer deadline(60000); !reported() && !deadline.hasExpired();)
        client.read_line(1000);
    ASSERT_TRUE(reported()) << "the follower's sync connection never delivered its screen size";
    static const QRegularExpression size_pattern(QStringLiteral("\"resolution\":\\[(\\d+),(\\d+)\\]"));
    const QRegularExpressionMatch size_match = size_pattern.match(client.transcript().filter(report_line).first());
    const QSize follower_size(size_match.captured(1).toInt(), size_match.captured(2).toInt());
    ASSERT_FALSE(follower_size.isEmpty());
    const QString heartbeat = QStringLiteral("{\"msg_type\":1001,");
    ASSERT_TRUE(orvane::test::wait_until(
        [&] {
            const QJsonArray records =
                QJsonDocument::fromJson(standin.control("GET", "/__control/media/records")).array();
            for (const QJsonValue& value : records) {
                const QJsonObject record = value.toObject();
                if (record.value("device").toString() == "dev-101" &&
                    record.value("query").toString().contains("channel=sync") &&
                    !record.value("control").toVariant().toStringList().filter(heartbeat).isEmpty())
                    return true;
            }
            return false;
        },
        60000))
        << "the follower's sync connection never got ready";

    // Two taps, "xyz" and a backspace in the picture.
    const QRect surface = orvane::test::shown_rect_of(client, "controlSurface");
    ASSERT_FALSE(surface.isEmpty());
    ASSERT_TRUE(orvane::test::x_click(surface.center()));
    ASSERT_TRUE(orvane::test::x_click(surface.center() + QPoint(surface.width() / 8, surface.height() / 4)));
    ASSERT_TRUE(orvane::test::xdotool({"type", "--delay", "80", "xyz"}));
    ASSERT_TRUE(orvane::test::x_key("BackSpace"));

    const Received leader = received_until(standin, "dev-105", "channel=control", [](const Received& r) {
        return r.touches.size() >= 4 && r.text == "xyz" && r.keys.size() >= 2;
    });
    ASSERT_EQ(leader.touches.size(), 4u);
    EXPECT_EQ(leader.text, "xyz");
    EXPECT_EQ(leader.keys, (QStringList{"67:0", "67:1"}));
    ASSERT_NE(leader.touches[0].resolution, follower_size) << "the demo's two screens should differ";
    const Received follower = received_until(standin, "dev-101", "channel=sync", [&](const Received& r) {
        return r.touches.size() >= 4 && r.text == "xyz" && r.keys.size() >= leader.keys.size();
    });
    EXPECT_EQ(follower.connections, 1);
    ASSERT_EQ(follower.touches.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(follower.touches[i], scaled(leader.touches[i], follower_size)) << "touch " << i;
    EXPECT_EQ(follower.text, "xyz");
    EXPECT_EQ(follower.keys, leader.keys);

    // "同步" off: the follower's connection ends and a tap reaches the
    // leader alone.
    ASSERT_TRUE(orvane::test::x_click(sync_switch.center()));
    EXPECT_EQ(orvane::test::text_until(client, "controlSyncSwitch 0", "同步"), "同步");
    EXPECT_TRUE(received_until(standin, "dev-101", "channel=sync", [](const Received& r) { return r.closed; }).closed);
    ASSERT_TRUE(orvane::test::x_click(surface.center()));
    EXPECT_EQ(received_until(standin, "dev-105", "channel=control", [](const Received& r) {
                  return r.touches.size() >= 6;
              }).touches.size(),
              6u);
    EXPECT_EQ(received(standin, "dev-101", "channel=sync").touches.size(), 4u);
}

}  // namespace
