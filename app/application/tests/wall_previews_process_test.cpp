// The running client after sign-in (a saved demo session) against the
// stand-in's demo, as scripts/run starts them: the wall on page 0 builds a
// tile per demo device, the online ones stream live pictures that the screen
// shows, and the media node's peers hold their preview sessions. Built twice:
// on a screen that fits the window and on one that scales it down.
#include "tests/support/child_process.h"
#include "tests/support/demo_session.h"
#include "tests/support/qstring_print.h"
#include "tests/support/seamed_client.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace {

using orvane::test::ask;
using orvane::test::ChildProcess;

struct TileRow {
    QString state;
    int frames = 0;
    QRect rect;
};

// "[test-trace] wall-tiles page= P media= M tiles= id:state:frames:x,y,w,h …"
std::map<QString, TileRow> parse_tiles(const QString& line)
{
    std::map<QString, TileRow> rows;
    const QRegularExpression row(QStringLiteral("(\\d+):(\\w+):(\\d+):(-?\\d+),(-?\\d+),(\\d+),(\\d+)"));
    for (auto it = row.globalMatch(line); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        rows[m.captured(1)] = {m.captured(2), m.captured(3).toInt(),
                               QRect(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(),
                                     m.captured(7).toInt())};
    }
    return rows;
}

// The client's lines up to the first that starts with `last`, or all of
// them once `timeout_ms` passed.
QStringList lines_until(ChildProcess& client, const QString& last, int timeout_ms)
{
    QStringList lines;
    for (QDeadlineTimer deadline(timeout_ms); !deadline.hasExpired();) {
        const QString line = client.read_line(int(std::max<qint64>(1, deadline.remainingTime())));
        if (line.isEmpty() && client.process().state() == QProcess::NotRunning)
            break;
        if (line.isEmpty())
            continue;
        lines << line;
        if (line.startsWith(last))
            break;
    }
    return lines;
}

QImage grab(ChildProcess& client, const QString& path)
{
    const QString reply = ask(client, "grab-screen " + path, "[test-trace] grab-screen ");
    EXPECT_TRUE(reply.contains("saved= true")) << reply.toStdString();
    return QImage(path).convertToFormat(QImage::Format_RGB32);
}

TEST(WallPreviewsProcess, TheWallStreamsTheDemoDevicesAfterSignIn)
{
    orvane::test::SignedInDemo demo("trace,control", orvane::test::loopback_media());
    ASSERT_TRUE(demo.standin.started());
    auto& client = demo.client;
    ASSERT_TRUE(client->started());
    QStringList log = lines_until(*client, "[boot] application window first paint done", 60000);
    ASSERT_FALSE(log.isEmpty());
    ASSERT_TRUE(log.last().startsWith("[boot] application window first paint done")) << log.join('\n').toStdString();

    // Page 0 shows the wall; the four online demo devices stream.
    const QStringList online{"101", "102", "104", "105"};
    QString line;
    std::map<QString, TileRow> tiles;
    auto all_streaming = [&] {
        for (const QString& id : online)
            if (!tiles.count(id) || tiles[id].state != "live" || tiles[id].frames < 10)
                return false;
        return true;
    };
    for (QDeadlineTimer deadline(90000); !deadline.hasExpired();) {
        client->write_line("wall-tiles");
        const QStringList lines = lines_until(*client, "[test-trace] wall-tiles ", 30000);
        log += lines;
        line = lines.value(lines.size() - 1);
        tiles = parse_tiles(line);
        if (all_streaming())
            break;
        QThread::msleep(300);
    }
    ASSERT_TRUE(all_streaming()) << line.toStdString();
    EXPECT_TRUE(line.startsWith("[test-trace] wall-tiles page= 0 media= active ")) << line.toStdString();
    EXPECT_EQ(tiles.size(), 5u);
    const QStringList built = log.filter("[wall] preview built on demand slot=");
    EXPECT_EQ(built.size(), 5) << log.filter("[wall]").join('\n').toStdString();
    for (const QString& id : online)
        EXPECT_EQ(built.filter(QStringLiteral("device= dev-%1 ").arg(id)).size(), 1) << id.toStdString();

    // The WebRTC stack was set up once, off the user-interface thread,
    // before the first session made its peer connection.
    const QStringList stack = log.filter("[transport] WebRTC stack ready ");
    ASSERT_EQ(stack.size(), 1) << log.filter("[transport]").join('\n').toStdString();
    EXPECT_TRUE(stack[0].endsWith(" ui-thread= false")) << stack[0].toStdString();

    // The node's peers hold one open preview session per online device.
    const QJsonArray records = QJsonDocument::fromJson(demo.standin.control("GET", "/__control/media/records")).array();
    for (const QString& id : online) {
        int open = 0;
        for (const QJsonValue r : records)
            if (r["device"].toString() == "dev-" + id && r["query"].toString().contains("channel=preview") &&
                r["closed_by"].isNull())
                ++open;
        EXPECT_EQ(open, 1) << id.toStdString();
    }

    if (qEnvironmentVariableIsSet("ORVANE_WALL_SCALED_SCREEN")) {
        // The screen is too small for the window's design size: the window's
        // content is scaled down on its canvas.
        const QString screen = ask(*client, "screen", "[test-trace] screen ");
        const QRegularExpressionMatch fit = QRegularExpression("primary-fit= ([0-9.]+)").match(screen);
        ASSERT_TRUE(fit.hasMatch()) << screen.toStdString();
        EXPECT_LT(fit.captured(1).toDouble(), 1.0) << screen.toStdString();
    }

    // What the screen shows inside each online tile moves and is no flat
    // fill. The screen is grabbed again until every tile has moved on: the
    // pictures change in their clock and a bar that sweeps once a second, so
    // a grab a fixed second later finds the bar where it was.
    QTemporaryDir grabs;
    ASSERT_TRUE(grabs.isValid());
    const QString folder = grabs.path();
    const QImage first = grab(*client, folder + "/wall-previews-1.png");
    std::map<QString, QRect> inside;
    for (const QString& id : online) {
        const QRect r = tiles[id].rect.adjusted(4, 4, -4, -4).intersected(first.rect());
        ASSERT_FALSE(r.isEmpty()) << id.toStdString();
        inside[id] = r;
        QSet<QRgb> colours;
        for (int y = r.top(); y <= r.bottom(); y += 2)
            for (int x = r.left(); x <= r.right(); x += 2)
                colours.insert(first.pixel(x, y));
        EXPECT_GT(colours.size(), 20) << id.toStdString();
    }
    std::map<QString, int> changed;
    auto all_moved = [&](const QImage& later) {
        bool moved = true;
        for (const auto& [id, r] : inside) {
            int count = 0;
            for (int y = r.top(); y <= r.bottom(); y += 2)
                for (int x = r.left(); x <= r.right(); x += 2)
                    count += first.pixel(x, y) != later.pixel(x, y) ? 1 : 0;
            changed[id] = count;
            moved = moved && count > 50;
        }
        return moved;
    };
    for (QDeadlineTimer deadline(30000); !deadline.hasExpired();) {
        QThread::msleep(200);
        if (all_moved(grab(*client, folder + "/wall-previews-2.png")))
            break;
    }
    for (const QString& id : online)
        EXPECT_GT(changed[id], 50) << id.toStdString();

    client->write_line("quit");
    EXPECT_EQ(client->wait_exit(30000), 0);
}

}  // namespace
