// The running client's wall on a 1920x1080 X screen (the main window's
// content scaled by 0.75 on its canvas) under openbox, driven by the real X
// pointer as a user would: a rubber band is drawn from the pointer's press to
// where it is and ticks the cards it covers; a card lifted by a long press
// drops into the order the wall showed while it was dragged, without a black
// block behind it; a card held at the wall's left edge, bare and under
// openbox, is cut off there and leaves the device list beside it as it was;
// and a group made from the group selector's popup by right clicks takes a
// device in the "移动分组" dialog and then filters the wall.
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
#include "tests/support/x_screen.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRect>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>

namespace {

using orvane::test::ask;
using orvane::test::ChildProcess;
using orvane::test::read_wall_cells;
using orvane::test::wait_wall_cells;
using orvane::test::WallCells;

// Whether two rectangles' edges lie within `slack` pixels of each other.
bool near(const QRect& a, const QRect& b, int slack = 2)
{
    return std::abs(a.x() - b.x()) <= slack && std::abs(a.y() - b.y()) <= slack &&
           std::abs(a.x() + a.width() - b.x() - b.width()) <= slack &&
           std::abs(a.y() + a.height() - b.y() - b.height()) <= slack;
}

// Strict overlap by edges (right = x + width), as a band ticks.
bool overlaps(const QRect& a, const QRect& b)
{
    return a.x() + a.width() > b.x() && a.x() < b.x() + b.width() && a.y() + a.height() > b.y() &&
           a.y() < b.y() + b.height();
}

std::string text(const QRect& r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
}

// A square of `side` near-black pixels inside `area` of the shot: an opaque
// block, not a frame's hairline or a letter's stroke.
bool black_block_in(const QImage& shot, const QRect& area, int side = 6)
{
    const QRect inside = area.intersected(shot.rect());
    const auto dark = [&](int x, int y) {
        const QRgb p = shot.pixel(x, y);
        return qMax(qRed(p), qMax(qGreen(p), qBlue(p))) <= 32;
    };
    for (int y = inside.top(); y + side - 1 <= inside.bottom(); ++y) {
        for (int x = inside.left(); x + side - 1 <= inside.right(); ++x) {
            bool all = true;
            for (int dy = 0; dy < side && all; ++dy)
                for (int dx = 0; dx < side && all; ++dx)
                    all = dark(x + dx, y + dy);
            if (all)
                return true;
        }
    }
    return false;
}

bool right_click(const QPoint& at)
{
    return orvane::test::click_at(at.x(), at.y(), 3);
}

bool left_click(const QPoint& at)
{
    return orvane::test::click_at(at.x(), at.y(), 1);
}

// The index of the widget named `name` that shows `wanted` within 30 s; -1.
int index_showing(ChildProcess& client, const QString& name, const QString& wanted, int count = 16)
{
    for (QDeadlineTimer deadline(30000); !deadline.hasExpired(); QThread::msleep(100)) {
        const QStringList texts = orvane::test::widget_texts(client, name, count);
        if (texts.contains(wanted))
            return int(texts.indexOf(wanted));
    }
    return -1;
}

// Where the `index`-th widget named `name` shows once it stays in place
// (a list just filled may still be laid out); empty when it does not.
QRect settled_rect_of(ChildProcess& client, const QString& name, int index)
{
    QRect last;
    for (QDeadlineTimer deadline(30000); !deadline.hasExpired(); QThread::msleep(100)) {
        const QRect now = orvane::test::screen_rect_of(client, name, index);
        if (!now.isEmpty() && now == last)
            return now;
        last = now;
    }
    return {};
}

// Right-clicks the `index`-th widget named `name` with the X pointer and
// clicks the opened menu's entry `entry`; false when either does not show.
bool choose_from_menu(ChildProcess& client, const QString& name, int index, const QString& entry)
{
    const QRect on = settled_rect_of(client, name, index);
    if (on.isEmpty() || !right_click(on.center()))
        return false;
    const int at = index_showing(client, "contextMenuEntry", entry);
    const QRect target = at < 0 ? QRect() : orvane::test::shown_rect_of(client, "contextMenuEntry", at);
    return !target.isEmpty() && left_click(target.center());
}

// Opens the group selector's popup with the X pointer; the rectangle of its
// entry showing `group`, empty when none shows.
QRect open_popup_at(ChildProcess& client, const QString& group)
{
    const QRect selector = orvane::test::shown_rect_of(client, "groupSelector", 0);
    if (selector.isEmpty() || !left_click(selector.center()))
        return {};
    const int at = index_showing(client, "homeGroupPopupEntry", group);
    return at < 0 ? QRect() : orvane::test::shown_rect_of(client, "homeGroupPopupEntry", at);
}

// The signed-in demo on the test's X desktop (`Desktop`, bare or under
// openbox), with the X pointer's left button.
template <class Desktop>
class WallPointerTest : public Desktop {
protected:
    void SetUp() override
    {
        Desktop::SetUp();
        if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure())
            return;
        this->demo_ = std::make_unique<orvane::test::SignedInDemo>();
        ASSERT_TRUE(this->demo_->standin.started());
        ASSERT_TRUE(orvane::test::shell_ready(*this->demo_->client));
    }

    void TearDown() override
    {
        // A test that stopped with the button down lets it go: the next one
        // shares the X server.
        if (button_down_)
            release();
        Desktop::TearDown();
    }

    ChildProcess& client() { return *this->demo_->client; }

    bool press()
    {
        button_down_ = orvane::test::x_press();
        return button_down_;
    }

    bool release()
    {
        button_down_ = !orvane::test::x_release();
        return !button_down_;
    }

    bool button_down_ = false;
};

using WallPointerScaledProcess = WallPointerTest<orvane::test::DemoDesktopTest>;

// The same, bare and under openbox.
class WallPointerScaledDesktops : public WallPointerTest<orvane::test::DemoDesktopParamTest> {};

TEST_F(WallPointerScaledProcess, BandFollowsThePointerAndADropKeepsTheOrderShown)
{
    WallCells cells = wait_wall_cells(client(), [](const WallCells& c) { return c.order.size() == 5; });
    ASSERT_EQ(cells.order.size(), 5) << cells.order.join(' ').toStdString();
    const QStringList first = cells.order;
    for (const QString& id : first)
        ASSERT_EQ(cells.rects[id].y(), cells.rects[first[0]].y()) << "the demo's cards fill one row";
    const QRect area = orvane::test::shown_rect_of(client(), "deviceScrollArea", 0);

    // A band from empty space right below the last card up and left into
    // the middle one.
    const QRect last = cells.rects[first[4]];
    const QPoint start(last.right() - 12, last.bottom() + 90);
    const QPoint end = cells.rects[first[2]].center();
    ASSERT_TRUE(area.contains(start)) << text(area);
    const QRect pointed(QPoint(end.x(), end.y()), QSize(start.x() - end.x(), start.y() - end.y()));
    ASSERT_TRUE(orvane::test::x_move(start));
    ASSERT_TRUE(press());
    for (int step = 1; step <= 6; ++step)
        ASSERT_TRUE(orvane::test::x_move(start + (end - start) * step / 6));
    QRect drawn;
    for (QDeadlineTimer deadline(30000); !near(drawn, pointed) && !deadline.hasExpired(); QThread::msleep(50))
        drawn = orvane::test::screen_rect_of(client(), "deviceSelectionBox", 0);
    EXPECT_TRUE(near(drawn, pointed)) << "drawn " << text(drawn) << ", pointed " << text(pointed);

    QStringList covered;
    for (const QString& id : first) {
        if (overlaps(cells.rects[id], drawn))
            covered << id;
    }
    EXPECT_EQ(covered, (QStringList{first[2], first[3], first[4]}));
    cells = wait_wall_cells(client(), [&](const WallCells& c) { return c.ticked == covered; });
    EXPECT_EQ(cells.ticked, covered);
    ASSERT_TRUE(release());
    // The band goes with the release; its ticks stay.
    QRect after = drawn;
    for (QDeadlineTimer deadline(30000); !after.isNull() && !deadline.hasExpired(); QThread::msleep(50))
        after = orvane::test::screen_rect_of(client(), "deviceSelectionBox", 0);
    EXPECT_TRUE(after.isNull()) << text(after);
    EXPECT_EQ(read_wall_cells(client()).ticked, covered);

    // A long press lifts 演示四号; dragged onto the first card's place. The
    // devices shared with the account keep their places.
    const QStringList names = orvane::test::widget_texts(client(), "deviceListName", 5);
    ASSERT_EQ(names.size(), 5) << names.join(' ').toStdString();
    const QString four = first[names.indexOf("演示四号")];
    const QString shared = first[names.indexOf("别人的设备")];
    const QPoint lifted = cells.rects[four].center();
    const QPoint goal = cells.rects[first[0]].center();
    ASSERT_TRUE(orvane::test::x_move(lifted));
    ASSERT_TRUE(press());
    cells = wait_wall_cells(client(), [](const WallCells& c) { return c.dragging; });
    ASSERT_TRUE(cells.dragging);
    for (int step = 1; step <= 8; ++step)
        ASSERT_TRUE(orvane::test::x_move(lifted + (goal - lifted) * step / 8));
    cells = wait_wall_cells(client(), [&](const WallCells& c) { return c.order.value(0) == four && !c.held.isNull(); });
    const QStringList shown = cells.order;
    ASSERT_EQ(shown.value(0), four) << shown.join(' ').toStdString();
    EXPECT_EQ(shown.indexOf(shared), first.indexOf(shared)) << shown.join(' ').toStdString();

    // Nothing opaque black beside or below the lifted card, where its shadow
    // falls over its neighbour.
    const QImage shot = orvane::test::framebuffer_screenshot();
    ASSERT_FALSE(shot.isNull());
    const QRect held = read_wall_cells(client()).held;
    ASSERT_FALSE(held.isNull());
    const QRect beside(held.x() + held.width(), held.y(), 28, held.height() + 32);
    const QRect below(held.x(), held.y() + held.height(), held.width() + 28, 32);
    EXPECT_FALSE(black_block_in(shot, beside)) << "beside " << text(beside);
    EXPECT_FALSE(black_block_in(shot, below)) << "below " << text(below);

    auto& standin = demo_->standin;
    const int loads = standin.count("/api/app/rent/allPhone");
    ASSERT_TRUE(release());
    // Saved, and the list read again from the service.
    cells = wait_wall_cells(client(), [&](const WallCells& c) {
        return !c.dragging && !c.saving && standin.count("/api/app/clientUser/update", "POST") == 1 &&
               standin.count("/api/app/rent/allPhone") > loads && c.order.size() == 5;
    });
    EXPECT_EQ(cells.order, shown);
    ASSERT_EQ(standin.count("/api/app/clientUser/update", "POST"), 1);
    const QJsonObject body =
        standin.requests("/api/app/clientUser/update").at(0).toObject().value("json").toObject();
    QStringList sent;
    for (const QJsonValue& id : body.value("preview_order").toObject().value("rent_ids").toArray())
        sent << QString::number(id.toInt());
    QStringList own = shown;
    own.removeAll(shared);
    EXPECT_EQ(sent, own);
}

TEST_F(WallPointerScaledProcess, GroupMadeFromThePopupTakesADevice)
{
    ASSERT_EQ(orvane::test::text_until(client(), "deviceListName 1", "演示二号"), "演示二号");
    const WallCells before = wait_wall_cells(client(), [](const WallCells& c) { return c.order.size() == 5; });
    ASSERT_EQ(before.order.size(), 5);
    const QString two = before.order[1];

    // The popup's right-click menu on "全部分组" offers only a new group.
    const QRect all = open_popup_at(client(), "全部分组");
    ASSERT_FALSE(all.isEmpty());
    ASSERT_TRUE(right_click(all.center()));
    const int create = index_showing(client(), "contextMenuEntry", "新建分组");
    ASSERT_EQ(create, 0);
    // The menu opens at the pointer, not pushed inside the small popup.
    const QRect plate = orvane::test::shown_rect_of(client(), "contextMenuBody", 0);
    EXPECT_LE((plate.topLeft() - all.center()).manhattanLength(), 3)
        << "menu at " << text(plate) << ", clicked at " << all.center().x() << "," << all.center().y();
    const QStringList offered = orvane::test::widget_texts(client(), "contextMenuEntry", 6);
    EXPECT_FALSE(offered.contains("重命名分组") || offered.contains("删除分组")) << offered.join(' ').toStdString();
    const QRect create_entry = orvane::test::shown_rect_of(client(), "contextMenuEntry", create);
    ASSERT_FALSE(create_entry.isEmpty());
    ASSERT_TRUE(left_click(create_entry.center()));

    // Named by keys, made with the dialog's button: the new group is shown.
    ASSERT_TRUE(orvane::test::is_visible(
        orvane::test::read_widget_until(client(), "deviceInputField 0", orvane::test::is_visible)));
    ASSERT_TRUE(orvane::test::xdotool_detached({"type", "--delay", "40", "Lab7"}));
    ASSERT_EQ(orvane::test::text_until(client(), "deviceInputField 0", "Lab7"), "Lab7");
    ASSERT_TRUE(orvane::test::x_click_widget(client(), "deviceInputSubmit 0"));
    EXPECT_EQ(orvane::test::text_until(client(), "groupSelector 0", "Lab7"), "Lab7");
    auto& standin = demo_->standin;
    ASSERT_EQ(standin.count("/api/app/group/add", "POST"), 1);
    // The sidebar's group notice pushes the list down while it shows: the
    // rows are pointed at once it has gone.
    const QString notice = orvane::test::read_widget_until(
        client(), "groupOperationToast 0", [](const QString& reply) { return !orvane::test::is_visible(reply); });
    ASSERT_FALSE(orvane::test::is_visible(notice)) << notice.toStdString();

    // Back to all devices; 演示二号 moved into the new group through its menu.
    const QRect everything = open_popup_at(client(), "全部分组");
    ASSERT_FALSE(everything.isEmpty());
    ASSERT_TRUE(left_click(everything.center()));
    ASSERT_EQ(orvane::test::text_until(client(), "groupSelector 0", "全部分组"), "全部分组");
    ASSERT_EQ(orvane::test::text_until(client(), "deviceListName 1", "演示二号"), "演示二号");
    const int two_name = index_showing(client(), "deviceListName", "演示二号");
    ASSERT_GE(two_name, 0);
    ASSERT_TRUE(choose_from_menu(client(), "deviceListName", two_name, "移动分组"));
    const auto for_two = [](const QString& reply) { return orvane::test::text_of(reply).startsWith("演示二号"); };
    const QString device = orvane::test::read_widget_until(client(), "deviceGroupDevice 0", for_two);
    ASSERT_TRUE(for_two(device)) << device.toStdString();
    QString rows;
    for (QDeadlineTimer deadline(30000); !rows.contains("|Lab7|0 台") && !deadline.hasExpired(); QThread::msleep(100))
        rows = orvane::test::text_of(client(), "deviceGroupList 0");
    const QStringList listed = rows.mid(rows.indexOf(": ") + 2).split(" / ");
    int row = -1;
    for (int i = 0; i < listed.size(); ++i) {
        if (listed[i].contains("|Lab7|"))
            row = i;
    }
    ASSERT_GE(row, 1) << rows.toStdString();
    const QRect pick = orvane::test::shown_rect_of(client(), "listTablePick", row);
    ASSERT_FALSE(pick.isEmpty());
    ASSERT_TRUE(left_click(pick.center()));
    for (QDeadlineTimer deadline(30000); !rows.contains("[x]" + QString::number(row + 1) + "|Lab7|") &&
                                         !deadline.hasExpired();
         QThread::msleep(100))
        rows = orvane::test::text_of(client(), "deviceGroupList 0");
    ASSERT_TRUE(rows.contains("[x]" + QString::number(row + 1) + "|Lab7|")) << rows.toStdString();
    const int updates = standin.count("/api/app/group/update", "PUT");
    ASSERT_TRUE(orvane::test::x_click_widget(client(), "deviceGroupSubmit 0"));

    // The service holds 演示二号 in the group, and the group shows it alone.
    for (QDeadlineTimer deadline(30000); standin.count("/api/app/group/update", "PUT") == updates &&
                                         !deadline.hasExpired();
         QThread::msleep(100)) {
    }
    bool moved = false;
    for (const QJsonValue& update : standin.requests("/api/app/group/update", "PUT")) {
        const QJsonObject group = update.toObject().value("json").toObject();
        moved = moved || (group.value("group_name").toString() == "Lab7" &&
                          group.value("group_phone").toObject().size() == 1);
    }
    EXPECT_TRUE(moved) << QJsonDocument(standin.requests("/api/app/group/update", "PUT")).toJson().toStdString();
    const QRect lab = open_popup_at(client(), "Lab7");
    ASSERT_FALSE(lab.isEmpty());
    ASSERT_TRUE(left_click(lab.center()));
    const WallCells shown = wait_wall_cells(client(), [&](const WallCells& c) { return c.order == QStringList{two}; });
    EXPECT_EQ(shown.order, QStringList{two});
}

// 演示四号, the last card, lifted by a long press and held with the pointer
// just inside the wall's left edge, so that most of it hangs over the device
// list: the card and its shadowed frame are cut off at the wall's edge, and
// no dark block covers the list, on the bare server and under openbox.
TEST_P(WallPointerScaledDesktops, ACardHeldAtTheWallsEdgeLeavesTheListBesideIt)
{
    WallCells cells = wait_wall_cells(client(), [](const WallCells& c) { return c.order.size() == 5; });
    ASSERT_EQ(cells.order.size(), 5) << cells.order.join(' ').toStdString();
    const QStringList names = orvane::test::widget_texts(client(), "deviceListName", 5);
    ASSERT_EQ(names.size(), 5) << names.join(' ').toStdString();
    const QString four = cells.order.value(names.indexOf("演示四号"));
    ASSERT_EQ(four, cells.order.last()) << cells.order.join(' ').toStdString();
    const QRect area = orvane::test::shown_rect_of(client(), "deviceScrollArea", 0);
    const QRect list = orvane::test::shown_rect_of(client(), "deviceSidebar", 0);
    ASSERT_LT(list.left(), area.left()) << "list " << text(list) << ", wall " << text(area);
    const QImage before = orvane::test::framebuffer_screenshot();
    ASSERT_FALSE(before.isNull());

    const QPoint lifted = cells.rects[four].center();
    const QPoint edge(area.left() + 4, lifted.y());
    ASSERT_TRUE(orvane::test::x_move(lifted));
    ASSERT_TRUE(press());
    cells = wait_wall_cells(client(), [](const WallCells& c) { return c.dragging; });
    ASSERT_TRUE(cells.dragging);
    for (int step = 1; step <= 8; ++step)
        ASSERT_TRUE(orvane::test::x_move(lifted + (edge - lifted) * step / 8));
    cells = wait_wall_cells(client(), [&](const WallCells& c) {
        return !c.held.isNull() && std::abs(c.held.center().x() - edge.x()) <= 2;
    });
    const QRect held = cells.held;
    ASSERT_LE(std::abs(held.center().x() - edge.x()), 2) << text(held);
    // Where the card hangs over the list, clear of its edges.
    const QRect hanging = held.intersected(list).adjusted(2, 2, -2, -2);
    ASSERT_GE(hanging.width(), 24) << "held " << text(held) << ", list " << text(list);
    ASSERT_FALSE(black_block_in(before, hanging, 12)) << "the list alone " << text(hanging);

    // The screen once it shows the held card: its shadow falls on the wall
    // below the part of it inside the wall.
    const QPoint under((area.left() + held.right()) / 2, held.bottom() + 4);
    QImage shot;
    const bool shown = orvane::test::wait_until(
        [&] {
            shot = orvane::test::framebuffer_screenshot();
            return !shot.isNull() && shot.rect().contains(under) && qGray(shot.pixel(under)) < 245;
        },
        10000);
    if (!shown || black_block_in(shot, hanging, 12))
        shot.save(QDir::temp().filePath(
            QStringLiteral("wall-edge-hold-%1.png").arg(GetParam() ? "openbox" : "bare")));
    ASSERT_TRUE(shown) << "no shadow under the held card at " << under.x() << "," << under.y();
    EXPECT_FALSE(black_block_in(shot, hanging, 12)) << "over the list " << text(hanging);

    ASSERT_TRUE(release());
    cells = wait_wall_cells(client(), [](const WallCells& c) { return !c.dragging && !c.saving; });
    EXPECT_FALSE(cells.dragging || cells.saving);
}

INSTANTIATE_TEST_SUITE_P(Desktops, WallPointerScaledDesktops, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "UnderOpenbox" : "BareServer";
                         });

}  // namespace
