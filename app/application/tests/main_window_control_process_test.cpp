// The running client opens control windows from its main window: a demo
// device opened from the wall streams into its own window, opening it again
// brings that window back instead of building another, and closing it ends
// the opening. Under a window manager a minimised window pauses its media
// and resumes when it comes back, and a stream the device drops is retried.
#include "tests/support/child_process.h"
#include "tests/support/demo_session.h"
#include "tests/support/qstring_print.h"
#include "tests/support/seamed_client.h"
#include "tests/support/standin.h"
#include "tests/support/test_env.h"

#include <QDeadlineTimer>
#include <QJsonObject>
#include <QRegularExpression>

#include <functional>

#include <gtest/gtest.h>

namespace {

using orvane::test::ask;
using orvane::test::ChildProcess;

// "count= N windows= id:state:frames,…" until `done` accepts it.
QString windows_until(ChildProcess& client, const std::function<bool(const QString&)>& done)
{
    return orvane::test::ask_until(client, "control-windows", "[test-trace] control-windows ", done, 60000);
}

// Opens 101 from the wall until its window is the one control window (the
// wall lists the demo devices a little after the first paint); the lines
// read on the way.
QStringList open_device_101(ChildProcess& client)
{
    QStringList seen;
    for (QDeadlineTimer deadline(60000); !deadline.hasExpired();) {
        client.write_line("open-device 101");
        client.write_line("control-windows");
        seen << orvane::test::lines_until(client, "[test-trace] control-windows ");
        if (seen.isEmpty() || seen.last().contains("count= 1"))
            break;
    }
    return seen;
}

int frames_of(const QString& line)
{
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral(":(\\d+)$")).match(line);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

TEST(MainWindowControlProcess, TheWallOpensRaisesAndClosesADevicesWindow)
{
    orvane::test::SignedInDemo demo("trace,control", orvane::test::loopback_media());
    ASSERT_TRUE(demo.standin.started());
    auto& client = demo.client;
    ASSERT_TRUE(client->started());
    ASSERT_FALSE(client->wait_for_line("[boot] application window first paint done", 60000).isEmpty());

    // The wall lists the demo devices before one can be opened.
    const QStringList seen = open_device_101(*client);
    const QString opened = seen.value(seen.size() - 1);
    ASSERT_TRUE(opened.startsWith("[test-trace] control-windows count= 1 windows= 101:")) << seen.join('\n').toStdString();

    // Its window presents the device peer's frames.
    const QString streaming = windows_until(*client, [](const QString& l) { return frames_of(l) > 0; });
    EXPECT_TRUE(streaming.startsWith("[test-trace] control-windows count= 1 windows= 101:normal:"))
        << streaming.toStdString();
    EXPECT_GT(frames_of(streaming), 0);

    // Opened again, also from minimised: the same window comes back, no
    // second one, and the second attempt's done never runs.
    client->write_line("minimize-control-window");
    const QString minimised = windows_until(*client, [](const QString& l) { return l.contains(":minimized:"); });
    EXPECT_TRUE(minimised.contains("count= 1 windows= 101:minimized:")) << minimised.toStdString();
    client->write_line("open-device 101");
    const QString raised = windows_until(*client, [](const QString& l) { return l.contains(":normal:"); });
    EXPECT_TRUE(raised.contains("count= 1 windows= 101:normal:")) << raised.toStdString();

    // Closing it runs the first opening's done, once.
    client->write_line("close-control-window");
    ASSERT_FALSE(client->wait_for_line("[test-trace] open-device done= 101", 30000).isEmpty());
    EXPECT_EQ(ask(*client, "control-windows", "[test-trace] control-windows "),
              "[test-trace] control-windows count= 0 windows=");
    client->write_line("quit");
    const QStringList rest = orvane::test::lines_until(*client, "[no such line]");
    EXPECT_TRUE(rest.filter("[test-trace] open-device done=").isEmpty()) << rest.join('\n').toStdString();
    EXPECT_TRUE(rest.filter("[control] control window opened").isEmpty());
}

// The window manager the test display runs, ready once its start-up
// command has run.
std::unique_ptr<ChildProcess> start_window_manager()
{
    auto wm = std::make_unique<ChildProcess>("openbox", QStringList{"--sm-disable", "--startup", "echo openbox-ready"});
    if (!wm->started() || wm->wait_for_line("openbox-ready", 30000).isEmpty())
        return nullptr;
    return wm;
}

// The number after `key= ` in a seam line, -1 when missing.
int field_of(const QString& line, const QString& key)
{
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral(" %1= (\\d+)").arg(QRegularExpression::escape(key))).match(line);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// The pictures a live wall tile showed ("wall-tiles" line), -1 when the
// tile is not live.
int live_tile_frames(const QString& line, const QString& id)
{
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral(" %1:live:(\\d+):").arg(id)).match(line);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// "control-window" lines until `done` accepts one.
QString control_window_until(ChildProcess& client, const std::function<bool(const QString&)>& done)
{
    return orvane::test::ask_until(client, "control-window", "[test-trace] control-window ", done, 60000);
}

TEST(MainWindowControlProcess, AWindowTakesItsTilesPictureOverPausesWhenMinimisedAndRetriesADroppedStream)
{
    orvane::test::IsolatedEnvironment isolated;
    std::unique_ptr<ChildProcess> wm = start_window_manager();
    ASSERT_TRUE(wm) << "openbox did not start";
    orvane::test::StandIn standin{QStringList{"--demo"}};
    ASSERT_TRUE(standin.started());
    orvane::test::save_demo_session(standin);
    auto client = orvane::test::start_seamed_client(standin, "trace,control", {}, orvane::test::loopback_media());
    ASSERT_TRUE(client->started());
    ASSERT_FALSE(client->wait_for_line("[boot] application window first paint done", 60000).isEmpty());
    // The wall's tile of 101 streams first: the window takes its picture
    // over, and its own session is then the device's latest one at the
    // node, the one the device drops below.
    const QString tiles = orvane::test::ask_until(
        *client, "wall-tiles", "[test-trace] wall-tiles ",
        [](const QString& l) { return live_tile_frames(l, "101") > 0; }, 60000);
    ASSERT_GT(live_tile_frames(tiles, "101"), 0) << tiles.toStdString();
    const QStringList seen = open_device_101(*client);
    const QString opened = seen.value(seen.size() - 1);
    ASSERT_TRUE(opened.contains("count= 1 windows= 101:")) << seen.join('\n').toStdString();
    EXPECT_EQ(seen.filter("[control-window] preview handoff attached device= dev-101").size(), 1)
        << seen.join('\n').toStdString();

    // The tile's picture showed at once; the window's own first picture
    // ends the tile's retention, the tile stays attached.
    const QString own = control_window_until(*client, [](const QString& l) { return l.contains(" awaiting= false "); });
    EXPECT_TRUE(own.contains(" handoff= attached retained= false ")) << own.toStdString();
    EXPECT_TRUE(own.contains(" awaiting= false ")) << own.toStdString();
    const int taken_over = field_of(own, "handoff-pictures");
    EXPECT_GE(taken_over, 1) << own.toStdString();

    // Minimised: the window manager unmaps it, nothing of it can be seen and
    // its media pauses; the connection stays.
    client->write_line("minimize-control-window");
    ASSERT_FALSE(client->wait_for_line("[control] media paused, RTC and last frame retained", 30000).isEmpty());
    const int paused_at = frames_of(windows_until(*client, [](const QString& l) { return l.contains(":minimized:"); }));

    // Opened again: back on screen, the tile is given back and taken over
    // anew (its last picture shows again), the media resumes and pictures
    // come.
    client->write_line("open-device 101");
    const QString returned = client->wait_for_line("[control-window] returned to preview device= dev-101", 30000);
    EXPECT_EQ(returned, "[control-window] returned to preview device= dev-101 preview_stream= true");
    ASSERT_FALSE(client->wait_for_line("[control-window] preview handoff attached device= dev-101", 30000).isEmpty());
    const QString resumed = windows_until(*client, [&](const QString& l) {
        return l.contains(":normal:") && frames_of(l) > paused_at;
    });
    EXPECT_GT(frames_of(resumed), paused_at) << resumed.toStdString();
    const QString again = control_window_until(*client, [](const QString& l) { return l.contains(" awaiting= false "); });
    EXPECT_GT(field_of(again, "handoff-pictures"), taken_over) << again.toStdString();
    EXPECT_TRUE(again.contains(" handoff= attached retained= false ")) << again.toStdString();

    // The device drops the stream: the window retries after a second and
    // streams again.
    const QByteArray dropped = standin.control("POST", "/__control/media/peer/dev-101", "[{\"close_peer\": true}]");
    ASSERT_TRUE(dropped.contains("true")) << dropped.toStdString();
    const QString retry = client->wait_for_line("[control-window] stream retry attempt= 1 delay_ms= 1000 mode=prepare", 60000);
    ASSERT_FALSE(retry.isEmpty());
    ASSERT_FALSE(client->wait_for_line("[control] first HD frame received", 60000).isEmpty());
    const int after_retry = frames_of(ask(*client, "control-windows", "[test-trace] control-windows "));
    EXPECT_GT(frames_of(windows_until(*client, [&](const QString& l) { return frames_of(l) > after_retry; })),
              after_retry);

    // Closed: the tile goes back to the wall once and streams on there.
    client->write_line("close-control-window");
    const QStringList closing = orvane::test::lines_until(*client, "[test-trace] open-device done= 101");
    EXPECT_EQ(closing.filter("[control-window] returned to preview device= dev-101 preview_stream= true").size(), 1)
        << closing.join('\n').toStdString();
    const int wall_frames = live_tile_frames(ask(*client, "wall-tiles", "[test-trace] wall-tiles "), "101");
    const QString later = orvane::test::ask_until(
        *client, "wall-tiles", "[test-trace] wall-tiles ",
        [&](const QString& l) { return live_tile_frames(l, "101") > wall_frames; }, 60000);
    EXPECT_GT(live_tile_frames(later, "101"), wall_frames) << later.toStdString();

    client->write_line("quit");
    const QStringList rest = orvane::test::lines_until(*client, "[no such line]");
    EXPECT_TRUE(rest.filter("[control-window] returned to preview").isEmpty()) << rest.join('\n').toStdString();
    EXPECT_EQ(client->wait_exit(30000), 0);
}

// One view of a "video-views" line ("control" or a tile's device id):
// "jobs:N,batched:N,on-video-thread:B,overlays:a+b"; empty when missing.
QString view_of(const QString& line, const QString& who)
{
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("[ ]%1[=] ?(\\S+)").arg(QRegularExpression::escape(who))).match(line);
    return m.hasMatch() ? m.captured(1) : QString();
}

int view_jobs(const QString& view, const char* counter)
{
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("%1:(\\d+)").arg(counter)).match(view);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// The running client presents every hardware frame as its views' owners'
// jobs on the views' video threads: the tiles' through their views'
// dispatchers, with their glass frames registered over them, and a control
// window's through its view's dispatcher, on the device of the streaming
// tile it took over, drawing its widgets with the main window's
// composition device.
TEST(MainWindowControlProcess, TheRunningClientsViewsPresentThroughTheirDispatchers)
{
    orvane::test::SignedInDemo demo("trace,control", orvane::test::loopback_media());
    ASSERT_TRUE(demo.standin.started());
    auto& client = demo.client;
    ASSERT_TRUE(client->started());
    ASSERT_FALSE(client->wait_for_line("[boot] application window first paint done", 60000).isEmpty());
    const auto views_until = [&](const std::function<bool(const QString&)>& done) {
        return orvane::test::ask_until(*client, "video-views", "[test-trace] video-views ", done, 60000);
    };
    const QString tiles = views_until([](const QString& l) {
        return view_jobs(view_of(l, "101"), "batched") > 0 && view_jobs(view_of(l, "101"), "jobs") > 0;
    });
    const QString tile = view_of(tiles, "101");
    EXPECT_GT(view_jobs(tile, "jobs"), 0) << tiles.toStdString();
    EXPECT_TRUE(tile.contains(",on-video-thread:true,")) << tiles.toStdString();
    EXPECT_TRUE(tile.contains("+devicePreviewInfoOverlay+devicePreviewExpiryBadge+devicePreviewSharedBadge+"))
        << tiles.toStdString();

    const QStringList seen = open_device_101(*client);
    ASSERT_TRUE(seen.value(seen.size() - 1).contains("count= 1 windows= 101:")) << seen.join('\n').toStdString();
    const QString opened = views_until([](const QString& l) { return view_jobs(view_of(l, "control"), "batched") > 0; });
    const QString control = view_of(opened, "control");
    EXPECT_GT(view_jobs(control, "jobs"), 0) << opened.toStdString();
    EXPECT_TRUE(control.contains(",on-video-thread:true,")) << opened.toStdString();
    EXPECT_TRUE(opened.contains(" shares-ui-device= true ")) << opened.toStdString();
    EXPECT_TRUE(opened.contains(" tile-device= true ")) << opened.toStdString();
    client->write_line("quit");
    EXPECT_EQ(client->wait_exit(30000), 0);
}

}  // namespace
