// The running client's wall against the stand-in's demo, driven by real X
// pointer input as a user would: a click ticks a card, a band ticks the
// cards it covers, and a long press drags a card to a new place, which the
// service saves and the reloaded wall keeps.
#include "tests/support/child_process.h"
#include "tests/support/demo_session.h"
#include "tests/support/qstring_print.h"
#include "tests/support/seamed_client.h"
#include "tests/support/standin.h"
#include "tests/support/wall_cells.h"
#include "tests/support/x_input.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QRect>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using orvane::test::ask;
using orvane::test::ChildProcess;
using orvane::test::read_wall_cells;
using orvane::test::wait_wall_cells;
using orvane::test::WallCells;

bool move(const QPoint& at)
{
    return orvane::test::x_move(at);
}

bool button(bool down)
{
    return down ? orvane::test::x_press() : orvane::test::x_release();
}

TEST(WallGesturesProcess, TickBandAndReorderTheDemoCards)
{
    orvane::test::SignedInDemo demo;
    ASSERT_TRUE(demo.standin.started());
    auto& standin = demo.standin;
    auto& client = demo.client;
    ASSERT_TRUE(orvane::test::shell_ready(*client));

    WallCells cells = wait_wall_cells(*client, [](const WallCells& c) { return c.order.size() == 5; });
    ASSERT_EQ(cells.order.size(), 5) << cells.order.join(' ').toStdString();
    const QStringList first = cells.order;
    QRect card0 = cells.rects[first[0]];
    QRect card1 = cells.rects[first[1]];
    ASSERT_EQ(card0.y(), card1.y());

    // A click ticks the first card.
    ASSERT_TRUE(move(card0.center()));
    ASSERT_TRUE(button(true) && button(false));
    cells = wait_wall_cells(*client, [&](const WallCells& c) { return c.ticked == QStringList{first[0]}; });
    EXPECT_EQ(cells.ticked, QStringList{first[0]});

    // A band from below the cards up into the second: exactly those two.
    const QPoint below(card0.x() + 20, card0.bottom() + 40);
    ASSERT_TRUE(move(below));
    ASSERT_TRUE(button(true));
    ASSERT_TRUE(move(below + QPoint(10, -10)));
    ASSERT_TRUE(move(card1.center()));
    cells = wait_wall_cells(*client, [&](const WallCells& c) { return c.ticked.size() == 2; });
    ASSERT_TRUE(button(false));
    EXPECT_EQ(cells.ticked, (QStringList{first[0], first[1]}));
    cells = read_wall_cells(*client);
    EXPECT_EQ(cells.ticked, (QStringList{first[0], first[1]}));

    // A long press lifts the first card; dropped on the third card's place.
    const QRect card2 = cells.rects[first[2]];
    ASSERT_TRUE(move(card0.center()));
    ASSERT_TRUE(button(true));
    cells = wait_wall_cells(*client, [](const WallCells& c) { return c.dragging; });
    ASSERT_TRUE(cells.dragging);
    for (int step = 1; step <= 4; ++step)
        ASSERT_TRUE(move(card0.center() + (card2.center() - card0.center()) * step / 4));
    ASSERT_TRUE(button(false));
    const QStringList moved{first[1], first[2], first[0], first[3], first[4]};
    cells = wait_wall_cells(*client, [&](const WallCells& c) { return !c.dragging && !c.saving && c.order == moved; });
    EXPECT_EQ(cells.order, moved);
    // A lift ticks nothing: the ticks stay as the band left them.
    EXPECT_EQ(cells.ticked, (QStringList{first[0], first[1]}));
    ASSERT_EQ(standin.count("/api/app/clientUser/update", "POST"), 1);
    const QJsonObject body = standin.requests("/api/app/clientUser/update").at(0).toObject().value("json").toObject();
    QStringList sent;
    for (const QJsonValue& id : body.value("preview_order").toObject().value("rent_ids").toArray())
        sent << QString::number(id.toInt());
    // The account's own devices: the demo's shared one keeps its place.
    EXPECT_EQ(sent, (QStringList{first[1], first[2], first[0], first[4]}));

    // The refresh button reloads the list: the service keeps the new order.
    const int loads = standin.count("/api/app/rent/allPhone");
    EXPECT_EQ(ask(*client, "click wallButton 0", "[test-trace] clicked "), "[test-trace] clicked wallButton 0");
    cells = wait_wall_cells(*client, [&](const WallCells& c) {
        return c.order.size() == 5 && standin.count("/api/app/rent/allPhone") > loads;
    });
    EXPECT_EQ(cells.order, moved);

    client->write_line("tray-quit");
    EXPECT_EQ(client->wait_exit(30000), 0);
}

}  // namespace
