// The wall's device menu in the running client, opened by real right clicks
// of the X server on a side-list row and on a live tile: the whole menu is
// drawn on the screen where its geometry says, read back from the screen
// (its plate's right and bottom edges, a white plate inside them, every
// entry's label inked), and Escape closes it.
#include "tests/support/child_process.h"
#include "tests/support/demo_session.h"
#include "tests/support/isolated_suite.h"
#include "tests/support/qstring_print.h"
#include "tests/support/seamed_client.h"
#include "tests/support/standin.h"
#include "tests/support/x_screen.h"
#include "tests/support/file_environment.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

namespace {

using orvane::test::ask;
using orvane::test::ChildProcess;
using orvane::test::lines_until;

const auto* const folders = orvane::test::add_file_environment(__FILE__, new orvane::test::IsolatedSuite);

// Where the n-th widget of that name is on the screen; null when it is not
// shown.
QRect screen_rect(ChildProcess& client, const QString& name, int index)
{
    const QString what = QStringLiteral("%1 %2").arg(name, QString::number(index));
    const QString reply = ask(client, "screen-rect " + what, "[test-trace] screen-rect " + what + " ");
    static const QRegularExpression rect(QStringLiteral(" rect= (-?\\d+) (-?\\d+) (\\d+) (\\d+)$"));
    const QRegularExpressionMatch m = rect.match(reply);
    if (!m.hasMatch())
        return {};
    return QRect(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt());
}

QRect screen_rect_within(ChildProcess& client, const QString& name, int index, int timeout_ms)
{
    QRect rect;
    for (QDeadlineTimer deadline(timeout_ms); rect.isNull() && !deadline.hasExpired();) {
        rect = screen_rect(client, name, index);
        if (rect.isNull())
            QThread::msleep(100);
    }
    return rect;
}

struct ShownMenu {
    QRect body;
    QVector<QRect> entries;
};

// The open menu's plate and entries on the screen (an empty body when none
// shows within the time).
ShownMenu shown_menu(ChildProcess& client)
{
    ShownMenu menu;
    menu.body = screen_rect_within(client, "contextMenuBody", 0, 30000);
    if (menu.body.isNull())
        return menu;
    // The seam finds the popup's entries twice, through the popup as a
    // window and through the window it belongs to.
    for (int i = 0;; ++i) {
        const QRect entry = screen_rect(client, "contextMenuEntry", i);
        if (entry.isNull() || menu.entries.contains(entry))
            break;
        menu.entries << entry;
    }
    return menu;
}

int grey(const QImage& image, int x, int y)
{
    if (x < 0 || y < 0 || x >= image.width() || y >= image.height())
        return -1;
    return qGray(image.pixel(x, y));
}

// The darkest of a few pixels: an edge drawn at a fractional scale spreads
// over two of them.
int darkest(const QImage& image, const QVector<QPoint>& points)
{
    int low = 256;
    for (const QPoint& p : points) {
        const int g = grey(image, p.x(), p.y());
        if (g >= 0)
            low = std::min(low, g);
    }
    return low;
}

// What of the menu's look is missing from the screenshot; empty when the
// whole menu is drawn. The plate is white with a grey hairline edge; the
// labels are dark grey.
QStringList missing_from(const QImage& shot, const ShownMenu& menu)
{
    QStringList missing;
    if (shot.isNull())
        return {"no screenshot"};
    const QRect& b = menu.body;
    // Away from the rounded corners.
    const int corner = 18;
    int right_edge_gaps = 0;
    int right_plate_gaps = 0;
    for (int y = b.top() + corner; y <= b.bottom() - corner; ++y) {
        const int x = b.right();
        if (darkest(shot, {{x - 2, y}, {x - 1, y}, {x, y}, {x + 1, y}}) > 240)
            ++right_edge_gaps;
        if (grey(shot, x - 6, y) < 248)
            ++right_plate_gaps;
    }
    if (right_edge_gaps > 0)
        missing << QStringLiteral("right edge (%1 rows)").arg(right_edge_gaps);
    if (right_plate_gaps > 0)
        missing << QStringLiteral("plate along the right edge (%1 rows)").arg(right_plate_gaps);
    int bottom_edge_gaps = 0;
    int bottom_plate_gaps = 0;
    for (int x = b.left() + corner; x <= b.right() - corner; ++x) {
        const int y = b.bottom();
        if (darkest(shot, {{x, y - 2}, {x, y - 1}, {x, y}, {x, y + 1}}) > 240)
            ++bottom_edge_gaps;
        if (grey(shot, x, y - 4) < 248)
            ++bottom_plate_gaps;
    }
    if (bottom_edge_gaps > 0)
        missing << QStringLiteral("bottom edge (%1 columns)").arg(bottom_edge_gaps);
    if (bottom_plate_gaps > 0)
        missing << QStringLiteral("plate along the bottom edge (%1 columns)").arg(bottom_plate_gaps);
    for (int i = 0; i < menu.entries.size(); ++i) {
        const QRect& e = menu.entries[i];
        if (!b.contains(e))
            missing << QStringLiteral("entry %1 outside the plate").arg(i);
        // The label's strokes, right of the icon.
        bool inked = false;
        for (int y = e.top(); y <= e.bottom() && !inked; ++y) {
            for (int x = e.left() + e.height(); x <= e.right() && !inked; ++x)
                inked = grey(shot, x, y) < 160;
        }
        if (!inked)
            missing << QStringLiteral("label of entry %1").arg(i);
    }
    return missing;
}

// Screenshots until the whole menu shows (10 s); returns what was still
// missing from the last one, saving it for a look.
QStringList missing_after_waiting(const ShownMenu& menu, const QString& name)
{
    QStringList missing;
    QImage shot;
    for (QDeadlineTimer deadline(10000); !deadline.hasExpired();) {
        shot = orvane::test::screenshot();
        missing = missing_from(shot, menu);
        if (missing.isEmpty())
            return {};
        QThread::msleep(200);
    }
    const QString path = QDir::temp().filePath(name + ".png");
    shot.save(path);
    missing << "screenshot " + path;
    return missing;
}

TEST(WallMenuProcess, RealRightClicksShowTheWholeMenu)
{
    orvane::test::StandIn standin(QStringList{"--demo"});
    ASSERT_TRUE(standin.started());
    orvane::test::save_demo_session(standin);
    auto client = orvane::test::start_seamed_client(standin, "trace,control", {}, orvane::test::loopback_media());
    lines_until(*client, "[boot] first event-loop turn");

    // The first device's tile streams.
    const QRegularExpression live(QStringLiteral(" 101:live:[1-9]\\d*:(\\d+),(\\d+),(\\d+),(\\d+)"));
    QRegularExpressionMatch tile;
    for (QDeadlineTimer deadline(60000); !tile.hasMatch() && !deadline.hasExpired();) {
        tile = live.match(ask(*client, "wall-tiles", "[test-trace] wall-tiles "));
        if (!tile.hasMatch())
            QThread::msleep(200);
    }
    ASSERT_TRUE(tile.hasMatch());
    const QRect tile_rect(tile.captured(1).toInt(), tile.captured(2).toInt(), tile.captured(3).toInt(),
                          tile.captured(4).toInt());
    const QRect row = screen_rect_within(*client, "deviceListRow", 0, 30000);
    ASSERT_FALSE(row.isNull());

    const struct {
        const char* name;
        QPoint at;
    } cases[] = {
        {"side-list row", row.center()},
        {"tile", tile_rect.center()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(orvane::test::click_at(c.at.x(), c.at.y(), 3));
        const ShownMenu menu = shown_menu(*client);
        ASSERT_FALSE(menu.body.isNull()) << "no menu";
        ASSERT_GE(menu.entries.size(), 8);
        EXPECT_EQ(missing_after_waiting(menu, QStringLiteral("wall_menu_%1").arg(&c - cases)), QStringList());

        ASSERT_TRUE(orvane::test::press_key("Escape"));
        QRect gone = menu.body;
        for (QDeadlineTimer deadline(30000); !gone.isNull() && !deadline.hasExpired();) {
            gone = screen_rect(*client, "contextMenuBody", 0);
            if (!gone.isNull())
                QThread::msleep(100);
        }
        EXPECT_TRUE(gone.isNull());
    }

    client->write_line("tray-quit");
    EXPECT_EQ(client->wait_exit(30000), 0);
}

}  // namespace
