// The running client's wall searched by a user: the search text typed into
// the wall's search field through X key input after a real click. The one
// card left shows its own device's live picture on the X screen, not the
// picture of the device whose place it took.
#include "tests/support/child_process.h"
#include "tests/support/demo_session.h"
#include "tests/support/qstring_print.h"
#include "tests/support/seamed_client.h"
#include "tests/support/wall_cells.h"
#include "tests/support/x_input.h"
#include "tests/support/x_screen.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QImage>
#include <QRect>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>

namespace {

using orvane::test::ask;
using orvane::test::ChildProcess;

struct Tile {
    bool live = false;
    int frames = 0;
    QRect rect;
};

// "[test-trace] wall-tiles page= P media= M tiles= id:state:frames:x,y,w,h …"
std::map<QString, Tile> read_tiles(ChildProcess& client)
{
    const QString line = ask(client, "wall-tiles", "[test-trace] wall-tiles ");
    std::map<QString, Tile> tiles;
    const QRegularExpression row(QStringLiteral("(\\d+):(\\w+):(\\d+):(-?\\d+),(-?\\d+),(\\d+),(\\d+)"));
    for (auto it = row.globalMatch(line); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        tiles[m.captured(1)] = {m.captured(2) == "live", m.captured(3).toInt(),
                                QRect(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(),
                                      m.captured(7).toInt())};
    }
    return tiles;
}

bool wait_for(const std::function<bool()>& done, int timeout_ms = 60000)
{
    for (QDeadlineTimer deadline(timeout_ms); !deadline.hasExpired();) {
        if (done())
            return true;
        QThread::msleep(100);
    }
    return done();
}

// The mean colour of a region of the screen.
struct Mean {
    double r = 0, g = 0, b = 0;
    double distance(const Mean& o) const { return std::sqrt((r - o.r) * (r - o.r) + (g - o.g) * (g - o.g) + (b - o.b) * (b - o.b)); }
};

Mean mean_of(const QImage& image, const QRect& region)
{
    Mean m;
    int n = 0;
    for (int y = region.top(); y <= region.bottom(); y += 2)
        for (int x = region.left(); x <= region.right(); x += 2) {
            const QRgb p = image.pixel(x, y);
            m.r += qRed(p);
            m.g += qGreen(p);
            m.b += qBlue(p);
            ++n;
        }
    if (n > 0) {
        m.r /= n;
        m.g /= n;
        m.b /= n;
    }
    return m;
}

// Pixels (every second one) that differ between two shots in a region.
int changed_pixels(const QImage& a, const QImage& b, const QRect& region)
{
    int changed = 0;
    for (int y = region.top(); y <= region.bottom(); y += 2)
        for (int x = region.left(); x <= region.right(); x += 2)
            changed += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
    return changed;
}

TEST(WallSearchProcess, TheSearchedCardShowsItsOwnLivePicture)
{
    orvane::test::SignedInDemo demo("trace,control", orvane::test::loopback_media());
    ASSERT_TRUE(demo.standin.started());
    auto& client = demo.client;
    ASSERT_TRUE(orvane::test::shell_ready(*client));

    // Every online demo device streams on the wall first.
    const QStringList online{"101", "102", "104", "105"};
    std::map<QString, Tile> tiles;
    ASSERT_TRUE(wait_for([&] {
        tiles = read_tiles(*client);
        for (const QString& id : online)
            if (!tiles.count(id) || !tiles[id].live || tiles[id].frames < 10)
                return false;
        return true;
    }));
    auto cells = orvane::test::read_wall_cells(*client);
    ASSERT_EQ(cells.order.size(), 5);
    ASSERT_EQ(cells.order[0], "101");
    const QRect first_card = cells.rects[cells.order[0]];
    // Device 101's picture in the first card's place.
    const QRect first_place = tiles["101"].rect.adjusted(6, 6, -6, -6);
    const QImage before = orvane::test::screenshot();
    ASSERT_FALSE(before.isNull());
    ASSERT_TRUE(before.rect().contains(first_place));
    const Mean picture_101 = mean_of(before, first_place);

    const QString field = ask(*client, "screen-rect sidebarSearchInput 0", "[test-trace] screen-rect ");
    const QRegularExpressionMatch at = QRegularExpression("rect= (\\d+) (\\d+) (\\d+) (\\d+)").match(field);
    ASSERT_TRUE(at.hasMatch()) << field.toStdString();
    const QRect search(at.captured(1).toInt(), at.captured(2).toInt(), at.captured(3).toInt(), at.captured(4).toInt());

    for (const QString& wanted : {QStringLiteral("104"), QStringLiteral("105")}) {
        SCOPED_TRACE(wanted.toStdString());
        // A click into the field, everything in it selected, the id typed over it.
        ASSERT_TRUE(orvane::test::click_at(search.center().x(), search.center().y()));
        ASSERT_TRUE(orvane::test::xdotool_detached({"key", "--clearmodifiers", "ctrl+a"}));
        ASSERT_TRUE(orvane::test::xdotool_detached({"type", "--delay", "40", wanted}));
        ASSERT_TRUE(wait_for([&] {
            cells = orvane::test::read_wall_cells(*client);
            return cells.order.size() == 1 && cells.order[0] == wanted;
        })) << ask(*client, "read sidebarSearchInput 0", "[test-trace] read ").toStdString();
        // The card took the first place, and its tile streams there.
        EXPECT_EQ(cells.rects[cells.order[0]], first_card);
        ASSERT_TRUE(wait_for([&] {
            tiles = read_tiles(*client);
            return tiles[wanted].live && tiles[wanted].rect.adjusted(6, 6, -6, -6) == first_place;
        })) << tiles[wanted].rect.x() << "," << tiles[wanted].rect.y();

        // What the screen shows there moves, and it is not 101's picture.
        const QImage first = orvane::test::screenshot();
        ASSERT_FALSE(first.isNull());
        QImage later;
        const bool moves = wait_for(
            [&] {
                later = orvane::test::screenshot();
                return !later.isNull() && changed_pixels(first, later, first_place) > 30;
            },
            10000);
        EXPECT_TRUE(moves) << "changed pixels: " << changed_pixels(first, later, first_place);
        const Mean shown = mean_of(later, first_place);
        EXPECT_GT(shown.distance(picture_101), 15.0)
            << "shown " << shown.r << "," << shown.g << "," << shown.b << " device 101 " << picture_101.r << ","
            << picture_101.g << "," << picture_101.b;
        if (HasFailure()) {
            first.save(QDir::temp().filePath(QStringLiteral("wall-search-%1-first.png").arg(wanted)));
            later.save(QDir::temp().filePath(QStringLiteral("wall-search-%1-later.png").arg(wanted)));
        }
    }

    client->write_line("quit");
    EXPECT_EQ(client->wait_exit(30000), 0) << client->exit_report(80).toStdString();
}

}  // namespace
