// The wall's state against the stand-in: ticks in tick order and every view
// that follows them, the counters on real labels, share markers with real
// delayed and overtaken replies, the status poll and the refresh button.

#include "ui/wall/device_wall.h"

#include "application/group_control_coordinator.h"
#include "core/service_time.h"
#include "tests/support/qstring_print.h"
#include "ui/preview/device_preview.h"
#include "ui/wall/device_wall_rows.h"
#include "ui/wall/home_check_box.h"
#include "ui/wall/home_labels.h"
#include "ui/wall/phone_frame.h"
#include "ui/wall/tests/device_wall_fixture.h"
#include "ui/wall/tests/wall_test_util.h"
#include "tests/support/file_environment.h"

#include <QAbstractButton>
#include <QApplication>
#include <QContextMenuEvent>
#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include <QRegularExpression>

#include <cmath>
#include <limits>

using namespace orvane;
using orvane::test::DeviceWallTest;
using orvane::test::logged;
using orvane::test::standin;
using orvane::test::wait_until;

namespace {

const auto* const env = orvane::test::add_file_environment(__FILE__, new orvane::test::ApiTestEnvironment);

// Builds an own device as the service lists it. One number feeds every identifier: rent_id 2 gives
// phone_id 5102 and identity "dev-2". Tests rely on these derived values, for instance "5101" as
// the route key of device 1.
QJsonObject device_json(int rent_id, const QString& name, bool online = true)
{
    return QJsonObject{{"rent_id", rent_id},
                       {"id", rent_id},
                       {"nick_name", name},
                       {"phone_id", 5100 + rent_id},
                       {"phone_identify", QStringLiteral("dev-%1").arg(rent_id)},
                       {"online_status", online},
                       {"is_shared", false},
                       {"over_time", "2099-01-01 00:00:00"}};
}

// Device 7 was shared with the account by 13900000000 (share 77).
QJsonObject received_json()
{
    // Starts from an own device and turns it into a received one. Share id 77 and rent id 7 must
    // agree with share_json(77, 7, false), since a received device gets its permission only from
    // an active share that matches it.
    QJsonObject d = device_json(7, "别人的");
    d["is_shared"] = true;
    d["share_id"] = 77;
    d["owner_phone"] = "13900000000";
    d["end_at"] = "2099-01-01 00:00:00";
    d["remaining_seconds"] = 86400;
    return d;
}

// Fixes the positions the tests index by: 0, 1, 2 and 3 are rent ids "1", "2", "3" and "7".
// Helpers such as device(i) and row(i) take the position while set_device_ticked takes the id, so
// device(1) is device "2". Device 3 starts offline.
QJsonArray listed_devices()
{
    return QJsonArray{device_json(1, "一号"), device_json(2, "二号"), device_json(3, "三号", false), received_json()};
}

// One entry of the share reply. The owner_list flag only picks the phone of the other side: the
// person granted access in the sent list, the device's owner in the received list.
QJsonObject share_json(int id, int rent_id, bool owner_list, bool online = true)
{
    return QJsonObject{{"id", id},
                       {"rent_id", rent_id},
                       {"device_name", "x"},
                       {"device_identify", QStringLiteral("dev-%1").arg(rent_id)},
                       {"counterparty_phone", owner_list ? "13700000000" : "13900000000"},
                       {"end_at", "2099-01-01 00:00:00"},
                       {"status", 1},
                       {"active", true},
                       {"remaining_seconds", 3600},
                       {"online_status", online},
                       {"control_status", 0},
                       {"grantee_may_operate", true},
                       {"owner_may_operate", false}};
}

// The same kind of share as a core struct, for calls that skip the network. Its end time, and its
// phone for a received share, differ on purpose from received_json(), so a test can tell whether a
// value came from the device list or from the share.
core::DeviceShareSummary share(const std::string& id, const std::string& rent_id, bool owner)
{
    core::DeviceShareSummary s;
    s.id = id;
    s.rent_id = rent_id;
    s.device_identify = "dev-" + rent_id;
    s.counterparty_phone = owner ? "13700000000" : "13900000001";
    s.end_at = "2099-02-02 00:00:00";
    s.status = 1;
    s.active = true;
    s.remaining_seconds = 60;
    s.online_status = true;
    s.is_owner = owner;
    s.grantee_may_operate = true;
    return s;
}

// Wraps both lists in the service's reply envelope, where code 200 means success; the error tests
// send the same envelope with code 500.
QJsonObject active_reply(const QJsonArray& sent, const QJsonArray& received)
{
    return QJsonObject{{"code", 200}, {"data", QJsonObject{{"sent", sent}, {"received", received}}}};
}

// Base for tests on the four-device list. Data is set before a wall is built, so the wall's first
// list and share requests already see it. Tests that need other devices replace the data and then
// call make_wall() themselves, because loaded_wall() waits for the received device at position 3.
class WallStateTest : public DeviceWallTest {
protected:
    void SetUp() override
    {
        DeviceWallTest::SetUp();
        standin().set_data(QJsonObject{{"devices", listed_devices()}, {"groups", QJsonArray{}}, {"new_user", false},
                                       {"shares_sent", QJsonArray{}},
                                       {"shares_received", QJsonArray{share_json(77, 7, false)}}});
    }

    // A shown wall whose first list and share markers have been applied,
    // its timers stopped so that only the test asks.
    ui::DeviceWall* loaded_wall(QSize size = QSize(1400, 860))
    {
        // The timers are stopped straight after construction so that no periodic request disturbs
        // the request counts. The wait tests the size before reading position 3, and it is an
        // EXPECT because an ASSERT cannot return from a function that yields a value.
        ui::DeviceWall* wall = make_wall(size);
        wall->status_timer().stop();
        wall->share_marker_timer().stop();
        // The received device holds its permission once the first markers applied.
        EXPECT_TRUE(wait_until([&] { return wall->devices().size() == 4 && wall->devices()[3].grantee_may_operate; }));
        // Lets whatever still follows from the first replies finish, so that counts read by the
        // test afterwards stay still.
        orvane::test::spin_for(100);
        return wall;
    }

    // Reaches a list row through its tick box, whose parent is the row widget. at() throws on a
    // position out of range instead of reading past the end.
    QWidget* row(std::size_t i) { return wall_->tick_boxes().at(i)->parentWidget(); }
    QLabel* expiry(std::size_t i) { return row(i)->findChild<QLabel*>("deviceListExpiry"); }
    const core::DeviceSummary& device(std::size_t i) { return wall_->devices().at(i); }
    int list_requests() { return standin().count("/api/app/rent/allPhone"); }
    int share_requests() { return standin().count("/api/app/share/active"); }
    int status_requests() { return standin().count("/api/app/rent/statusList"); }

    // Reads the dynamic "selected" property of each frame in list order. A frame on which the
    // property was never set reads as false.
    std::vector<bool> selected(const std::vector<QPointer<ui::PhoneFrame>>& frames)
    {
        std::vector<bool> out;
        for (const auto& f : frames)
            out.push_back(f->property("selected").toBool());
        return out;
    }
    // A row counts as selected only when its property and its tick box both say so, so a true
    // entry proves that the highlight and the box agree.
    std::vector<bool> rows_selected()
    {
        std::vector<bool> out;
        for (std::size_t i = 0; i < wall_->tick_boxes().size(); ++i)
            out.push_back(row(i)->property("selected").toBool() && wall_->tick_boxes()[i]->isChecked());
        return out;
    }
};

using Ids = std::vector<std::string>;

// Ticks are kept in the order they were made. Toggling a, b, c, b leaves a, c, and toggling b once
// more appends it at the end rather than restoring its old place. Assigning a, b, a, c keeps the
// first a and drops the second.
TEST(TickOrder, ToggleAndAssign)
{
    Ids ids;
    for (const char* id : {"a", "b", "c", "b"})
        ui::toggle_checked_id(ids, id);
    EXPECT_EQ(ids, (Ids{"a", "c"}));
    ui::toggle_checked_id(ids, "b");
    EXPECT_EQ(ids, (Ids{"a", "c", "b"}));
    ui::assign_unique_ids(ids, {"a", "b", "a", "c"});
    EXPECT_EQ(ids, (Ids{"a", "b", "c"}));
    ui::assign_unique_ids(ids, {});
    EXPECT_TRUE(ids.empty());
}

// Follows one tick order through the listener, cells, outlines, rows, the tick-all box and the
// outline's painting. The checked ids come in tick order, but the views are in list order: ticks
// 3, 1, 2 with 1 taken back give ids {3, 2} and the flags false, true, true, false.
TEST_F(WallStateTest, EveryViewFollowsTheTicks)
{
    ui::DeviceWall* wall = loaded_wall();
    std::vector<Ids> heard;
    wall->set_selection_listener([&](Ids ids) { heard.push_back(ids); });
    int box_signals = 0;
    // Counts the row boxes' own toggled signals. A box that signalled while the wall was updating
    // it would feed the change back in as a second toggle, so the count must stay zero as long as
    // ticks come through set_device_ticked.
    for (const auto& box : wall->tick_boxes())
        QObject::connect(box.data(), &QCheckBox::toggled, [&] { ++box_signals; });
    auto* tick_all = wall->findChild<QCheckBox*>("currentGroupSelect");

    wall->set_device_ticked("3", true);
    wall->set_device_ticked("1", true);
    wall->set_device_ticked("2", true);
    wall->set_device_ticked("1", false);
    EXPECT_EQ(wall->checked_device_ids(), (Ids{"3", "2"}));
    EXPECT_EQ(heard, (std::vector<Ids>{{"3"}, {"3", "1"}, {"3", "1", "2"}, {"3", "2"}}));
    EXPECT_EQ(selected(wall->cells()), (std::vector<bool>{false, true, true, false}));
    EXPECT_EQ(selected(wall->outlines()), (std::vector<bool>{false, true, true, false}));
    EXPECT_EQ(rows_selected(), (std::vector<bool>{false, true, true, false}));
    // The row boxes were set with their signals blocked.
    EXPECT_EQ(box_signals, 0);
    EXPECT_FALSE(tick_all->isChecked());

    // The outline ring is painted while its cell is ticked.
    ui::PhoneFrame* outline = wall->outlines()[1];
    ASSERT_TRUE(outline->isVisible());
    // The ring shows up as pixels darker than 60 when the outline is rendered. After the untick
    // the darkest value is 255, so nothing of the ring is left.
    EXPECT_LT(test::darkest(test::render_widget(outline, 1.0)), 60);
    wall->set_device_ticked("2", false);
    EXPECT_EQ(test::darkest(test::render_widget(outline, 1.0)), 255);

    // The returned list is a copy.
    Ids copy = wall->checked_device_ids();
    copy.push_back("x");
    EXPECT_EQ(wall->checked_device_ids(), (Ids{"3"}));

    // A row box toggles its device only when the state differs.
    heard.clear();
    // Only "3" is ticked here. Unchecking its box unticks it and notifies once; the following
    // set_device_ticked("3", false) finds nothing to change and must not notify, which leaves one
    // call heard.
    wall->tick_boxes()[2]->setChecked(false);  // "3" unticked by its box
    EXPECT_EQ(wall->checked_device_ids(), Ids{});
    wall->set_device_ticked("3", false);
    EXPECT_EQ(heard.size(), 1u);

    // Tick-all ticks every device, in list order after earlier ticks.
    wall->set_device_ticked("2", true);
    // "2" was ticked earlier and keeps its first place, then the rest follow in list order: 1, 3,
    // 7. The offline device and the received one are included.
    tick_all->setChecked(true);
    EXPECT_EQ(wall->checked_device_ids(), (Ids{"2", "1", "3", "7"}));
    EXPECT_TRUE(tick_all->isChecked());
    tick_all->setChecked(false);
    EXPECT_EQ(wall->checked_device_ids(), Ids{});
}

// Tick-all works on the devices that match the search, and its box shows whether all of those are
// ticked. The padded text matches only device 2, so ticking adds "2" after "3" and the box stays
// checked although 1 and 7 are unticked.
TEST_F(WallStateTest, TickAllWithASearchAndTheBoxState)
{
    ui::DeviceWall* wall = loaded_wall();
    auto* tick_all = wall->findChild<QCheckBox*>("currentGroupSelect");
    auto* search = wall->findChild<QLineEdit*>("sidebarSearchInput");
    wall->set_device_ticked("3", true);
    search->setText("  二  ");
    EXPECT_FALSE(tick_all->isChecked());
    tick_all->setChecked(true);
    EXPECT_EQ(wall->checked_device_ids(), (Ids{"3", "2"}));
    EXPECT_TRUE(tick_all->isChecked());
    // With no device matching the box stays unchecked, ticks or not.
    search->setText("nothing-matches");
    EXPECT_FALSE(tick_all->isChecked());
    // There is nothing to tick, so the box must fall back to unchecked by itself and leave the
    // earlier ticks alone.
    tick_all->setChecked(true);
    EXPECT_EQ(wall->checked_device_ids(), (Ids{"3", "2"}));
    EXPECT_FALSE(tick_all->isChecked());
    search->clear();
    // After the search is cleared the box is already unchecked, because 1 and 7 are not ticked.
    // Setting it to false is therefore no change, Qt emits no toggled signal and the ticks
    // survive. The next call is a real change and appends 1 and 7.
    tick_all->setChecked(false);
    EXPECT_EQ(wall->checked_device_ids(), (Ids{"3", "2"}));
    tick_all->setChecked(true);
    EXPECT_EQ(wall->checked_device_ids(), (Ids{"3", "2", "1", "7"}));
    EXPECT_TRUE(tick_all->isChecked());
}

// Runs the same steps on the card grid and on the sidebar list. Clearing two ticks must reach the
// listener as one call, not one per device, and the counter is reset after the ticks because those
// notify as well.
TEST_F(WallStateTest, RightClickOnEmptySpaceClearsTheTicks)
{
    ui::DeviceWall* wall = loaded_wall();
    int heard = 0;
    wall->set_selection_listener([&](Ids) { ++heard; });
    for (const char* name : {"deviceGrid", "sidebarDeviceList"}) {
        QWidget* area = wall->findChild<QWidget*>(name);
        wall->set_device_ticked("1", true);
        wall->set_device_ticked("2", true);
        heard = 0;
        // The event carries the same point in local and in global coordinates, near the corner of
        // the area. sendEvent delivers it synchronously, so the result can be checked without
        // waiting.
        QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(2, 2), area->mapToGlobal(QPoint(2, 2)));
        QApplication::sendEvent(area, &click);
        EXPECT_EQ(wall->checked_device_ids(), Ids{}) << name;
        EXPECT_EQ(heard, 1) << name;
        // Nothing ticked: nothing happens.
        QContextMenuEvent again(QContextMenuEvent::Mouse, QPoint(2, 2), area->mapToGlobal(QPoint(2, 2)));
        QApplication::sendEvent(area, &again);
        EXPECT_EQ(heard, 1) << name;
    }
}

// The tile sits in slot 1, which belongs to device "2". Its callback calls deselect_device, which
// only removes a tick, so pressing the badge twice ends in the same state as pressing it once.
TEST_F(WallStateTest, ATilesDeselectCallbackUnticksIt)
{
    ui::DeviceWall* wall = loaded_wall();
    auto* tile = new ui::DevicePreview([] {}, nullptr, nullptr, nullptr);
    wall->place_tile(1, tile);
    tile->set_deselect_callback([wall] { wall->deselect_device("2"); });
    wall->set_device_ticked("1", true);
    wall->set_device_ticked("2", true);
    // The badge has no usable position until the tile is shown and laid out, so the click point is
    // read only after this wait.
    ASSERT_TRUE(wait_until([&] { return tile->isVisible() && tile->width() > 10; }));
    // The wall leaves presses on the tile's expiry badge to the tile.
    QWidget* badge = tile->findChild<QWidget*>("devicePreviewExpiryBadge");
    ASSERT_TRUE(badge && badge->isVisible());
    // geometry() is relative to the badge's parent, and the click is sent to the tile itself, so
    // the centre serves directly as a point in the tile.
    const QPoint at = badge->geometry().center();
    QTest::mouseClick(tile, Qt::LeftButton, {}, at);
    EXPECT_EQ(wall->checked_device_ids(), Ids{"1"});
    EXPECT_FALSE(wall->cells()[1]->property("selected").toBool());
    // A second press never ticks it again.
    QTest::mouseClick(tile, Qt::LeftButton, {}, at);
    EXPECT_EQ(wall->checked_device_ids(), Ids{"1"});
}

// The total and online counters follow the search, while the ticked counter does not. "ab" matches
// "Lab" and "xab", one of them online, giving 2 and 1, yet the ticks on the unmatched devices 2
// and 4 still count as 2. "lab 1" finds only device 1, so case is ignored and more than the name
// is searched.
TEST_F(WallStateTest, CountersOnRealLabels)
{
    QJsonArray devices{device_json(1, "Lab"), device_json(2, "二号", false), device_json(3, "xab", false),
                       device_json(4, "四")};
    standin().set_data(QJsonObject{{"devices", devices}, {"shares_received", QJsonArray{}}});
    ui::DeviceWall* wall = make_wall();
    ASSERT_TRUE(wait_until([&] { return wall->devices().size() == 4; }));
    auto* total = wall->findChild<ui::HomeLineLabel*>("totalDeviceCount");
    auto* online = wall->findChild<ui::HomeLineLabel*>("onlineDeviceCount");
    auto* ticked = wall->findChild<ui::HomeLineLabel*>("selectedDeviceCount");

    struct Case {
        QString search;
        std::vector<std::string> ticks;
        QStringList texts;
    } cases[] = {
        {"", {}, {"总设备 4", "在线 2", "选中 0"}},
        {"ab", {"2", "4"}, {"总设备 2", "在线 1", "选中 2"}},
        {"lab 1", {}, {"总设备 1", "在线 1", "选中 0"}},
        {"zzz", {"1"}, {"总设备 0", "在线 0", "选中 1"}},
    };
    for (const Case& c : cases) {
        // Unticking while looping works because checked_device_ids() returns a copy, which the
        // loop keeps alive; the wall's own list shrinks underneath without touching it.
        for (const std::string& id : wall->checked_device_ids())
            wall->set_device_ticked(id, false);
        for (const std::string& id : c.ticks)
            wall->set_device_ticked(id, true);
        wall->findChild<QLineEdit*>("sidebarSearchInput")->setText(c.search);
        EXPECT_EQ((QStringList{total->text(), online->text(), ticked->text()}), c.texts) << c.search.toStdString();

        // Fixed widths of ceil(advance); label k at round(sum of the earlier
        // advances + 23.75 px each), all measured from the first label.
        total->parentWidget()->layout()->activate();
        // The sum stays unrounded so that rounding errors do not add up from label to label. With
        // advances of 60.4 and 45.3, the first label is 61 wide, the second starts at round(84.15)
        // = 84 and not at 61 + 24 = 85, and the third at round(153.2) = 153.
        double sum = 0;
        for (ui::HomeLineLabel* label : {total, online, ticked}) {
            const double advance = test::raw_advance(label->font(), label, label->text());
            EXPECT_EQ(label->width(), int(std::ceil(advance))) << label->text().toStdString();
            EXPECT_EQ(label->x() - total->x(), std::lround(sum)) << label->text().toStdString();
            sum += advance + 23.75;
        }
        EXPECT_LT(total->x(), online->x());
        EXPECT_LT(online->x(), ticked->x());
    }
}

// The first argument of load_share_markers forces a request even while another is out; the second
// lets the reply trigger a list reload. The test sends an unforced request, a blocked one and a
// forced one, then answers them out of order and finally with an error.
TEST_F(WallStateTest, ShareMarkerRequestsInFlightForcedAndFailed)
{
    ui::DeviceWall* wall = loaded_wall();
    // The two replies differ only in share 55 on device 2, so device(1).shared_out tells which of
    // them was applied.
    const QJsonObject granted = active_reply(QJsonArray{share_json(55, 2, true)}, QJsonArray{share_json(77, 7, false)});
    const QJsonObject none = active_reply(QJsonArray{}, QJsonArray{share_json(77, 7, false)});

    // An unforced request while one is out sends nothing.
    standin().script("GET", "/api/app/share/active",
                     QJsonArray{QJsonObject{{"hold", "first"}, {"json", granted}}, QJsonObject{{"json", none}}});
    const int before = share_requests();
    wall->load_share_markers(false, false);
    ASSERT_TRUE(wait_until([&] { return share_requests() == before + 1; }));
    wall->load_share_markers(false, true);
    orvane::test::spin_for(300);
    EXPECT_EQ(share_requests(), before + 1);

    // A forced one supersedes it: its reply applies, the older is dropped.
    wall->load_share_markers(true, false);
    // The forced request gets the second scripted reply, without share 55, at once. Only after it
    // has been applied is the older reply released; if that one were still accepted, device 2
    // would show as shared out.
    ASSERT_TRUE(wait_until([&] { return share_requests() == before + 2; }));
    orvane::test::spin_for(300);
    standin().release("first");
    orvane::test::spin_for(400);
    EXPECT_FALSE(device(1).shared_out);
    EXPECT_EQ(expiry(1)->toolTip(), "");

    // The next unforced request goes out again (the flag was cleared).
    standin().script_json("GET", "/api/app/share/active", granted);
    // Proves that the dropped reply did not leave the wall believing a request is still out, which
    // would block every later unforced request.
    wall->load_share_markers(false, false);
    ASSERT_TRUE(wait_until([&] { return device(1).shared_out; }));
    EXPECT_EQ(expiry(1)->toolTip(), "已授权给 13700000000");
    EXPECT_TRUE(static_cast<ui::HomeExpiryLabel*>(expiry(1))->granted_share());

    // An error only warns; the markers stay.
    standin().script_json("GET", "/api/app/share/active", QJsonObject{{"code", 500}, {"msg", "授权服务不可用"}});
    // The service reports its failure in the reply's code and msg fields. The wall logs that
    // message and keeps the markers it has, so device 2 remains shared out.
    wall->load_share_markers(false, false);
    ASSERT_TRUE(wait_until([] { return !logged("[wall] share markers failed:").isEmpty(); }));
    EXPECT_EQ(logged("[wall] share markers failed:").first(), "[wall] share markers failed: 授权服务不可用");
    EXPECT_TRUE(device(1).shared_out);
}

// Holds a share reply and a list reply at the same time. The share request is sent before the
// reload, so its answer belongs to the old list and must be dropped even though the new list has
// not arrived yet.
TEST_F(WallStateTest, ShareReplyAfterAListReloadIsDropped)
{
    ui::DeviceWall* wall = loaded_wall();
    const QJsonObject granted = active_reply(QJsonArray{share_json(55, 2, true)}, QJsonArray{share_json(77, 7, false)});
    standin().script("GET", "/api/app/share/active", QJsonObject{{"hold", "shares"}, {"json", granted}});
    // The preview order's revision as the list carries it, a SHA-256 hex string of 64 characters.
    // The status poll tests use the same value as the unchanged order.
    const QString revision = QCryptographicHash::hash("order-1", QCryptographicHash::Sha256).toHex();
    standin().script("GET", "/api/app/rent/allPhone",
                     QJsonObject{{"hold", "list"},
                                 {"json", QJsonObject{{"code", 200},
                                                      {"data", QJsonObject{{"group", QJsonArray{}},
                                                                           {"wallData", listed_devices()},
                                                                           {"preview_order_revision", revision}}}}}});
    const int shares_before = share_requests();
    const int lists_before = list_requests();
    wall->load_share_markers(false, false);
    ASSERT_TRUE(wait_until([&] { return share_requests() == shares_before + 1; }));
    wall->reload_devices();
    ASSERT_TRUE(wait_until([&] { return list_requests() == lists_before + 1; }));
    standin().release("shares");
    orvane::test::spin_for(400);
    EXPECT_FALSE(device(1).shared_out);
    standin().unscript("GET", "/api/app/share/active");
    standin().set_data(QJsonObject{{"shares_sent", QJsonArray{share_json(55, 2, true)}}});
    standin().release("list");
    // The list build asks again, and that reply applies.
    ASSERT_TRUE(wait_until([&] { return share_requests() == shares_before + 2; }));
    EXPECT_TRUE(wait_until([&] { return device(1).shared_out; }));
}

// Feeds lists straight into apply_share_list; the flag is true for shares the account gave and
// false for those it received. The two kinds behave differently: a sent list sets and clears an
// own device's share fields, while a received list only switches a received device's permission on
// or off.
TEST_F(WallStateTest, ApplyShareListTable)
{
    ui::DeviceWall* wall = loaded_wall();
    std::vector<std::pair<std::size_t, bool>> heard;
    wall->set_shares_listener([&](std::vector<core::DeviceShareSummary> list, bool owner) {
        heard.emplace_back(list.size(), owner);
    });
    // After the first markers the received device holds its permission.
    ASSERT_TRUE(device(3).share_active);
    ASSERT_TRUE(device(3).grantee_may_operate);
    EXPECT_EQ(expiry(3)->toolTip(), "由 13900000000 授权给我");

    // Own device with an active share of its rent id: applied.
    wall->apply_share_list({share("55", "9", true), share("55", "2", true)}, true);
    EXPECT_TRUE(device(1).shared_out);
    EXPECT_EQ(device(1).share_id, "55");
    EXPECT_EQ(device(1).grantee_phone, "13700000000");
    EXPECT_EQ(expiry(1)->toolTip(), "已授权给 13700000000");
    // Own devices without any share stay as they are.
    EXPECT_EQ(device(0).share_id, "");
    EXPECT_FALSE(device(0).shared_out);
    EXPECT_EQ(expiry(0)->toolTip(), "");
    // The sent list never touches a received device.
    EXPECT_TRUE(device(3).grantee_may_operate);

    // The grant ends: the own device's share is cleared.
    wall->apply_share_list({}, true);
    EXPECT_FALSE(device(1).shared_out);
    EXPECT_EQ(device(1).share_id, "");
    EXPECT_EQ(expiry(1)->toolTip(), "");

    // Each case changes one field of a share that otherwise matches. The share is in force only if
    // its id and device identity match the list entry, it is active with status 1, and it has time
    // left; failing one of these takes the permission away.
    struct Case {
        const char* name;
        std::function<void(core::DeviceShareSummary&)> edit;
        bool matches;
    } cases[] = {
        {"same share", [](core::DeviceShareSummary&) {}, true},
        {"another id", [](core::DeviceShareSummary& s) { s.id = "78"; }, false},
        {"another identity", [](core::DeviceShareSummary& s) { s.device_identify = "dev-8"; }, false},
        {"not active", [](core::DeviceShareSummary& s) { s.active = false; }, false},
        {"status 2", [](core::DeviceShareSummary& s) { s.status = 2; }, false},
        {"no time left", [](core::DeviceShareSummary& s) { s.remaining_seconds = 0; }, false},
    };
    for (const Case& c : cases) {
        // Every case starts from a fresh matching share, and the good share is applied again at
        // the end of each pass, so a case never inherits the lost permission of the one before.
        core::DeviceShareSummary received = share("77", "7", false);
        c.edit(received);
        wall->apply_share_list({received}, false);
        EXPECT_EQ(device(3).share_active, c.matches) << c.name;
        EXPECT_EQ(device(3).grantee_may_operate, c.matches) << c.name;
        // The tile slot exposes a device of its own, so it is checked beside the list entry; a
        // tile would otherwise act on an outdated permission.
        EXPECT_EQ(wall->tile_slots()[3].device.grantee_may_operate, c.matches) << c.name;
        // The share id, owner and end time stay those of the device's list
        // entry either way: the active share (another phone and end time
        // here) decides only whether it is in force and what it allows.
        EXPECT_EQ(device(3).share_id, "77") << c.name;
        EXPECT_EQ(device(3).owner_phone, "13900000000") << c.name;
        EXPECT_EQ(device(3).share_end_at, "2099-01-01 00:00:00") << c.name;
        EXPECT_EQ(wall->tile_slots()[3].device.owner_phone, "13900000000") << c.name;
        EXPECT_TRUE(static_cast<ui::HomeExpiryLabel*>(expiry(3))->received_share()) << c.name;
        wall->apply_share_list({share("77", "7", false)}, false);
    }
    EXPECT_EQ(expiry(3)->toolTip(), "由 13900000000 授权给我");

    // The listener hears each list with its flag.
    heard.clear();
    standin().set_data(QJsonObject{{"shares_sent", QJsonArray{share_json(55, 2, true)}}});
    wall->load_share_markers(true, false);
    ASSERT_TRUE(wait_until([&] { return heard.size() == 2; }));
    // The received list is reported first and the sent list second, with one share in each: 77 and
    // 55.
    EXPECT_EQ(heard, (std::vector<std::pair<std::size_t, bool>>{{1, false}, {1, true}}));
}

// A group session computes its followers from the ticked devices when it starts, so a permission
// that changes later has to reach it. Device 7 is ticked throughout: it is no target without
// permission, becomes one when the share allows operating, and drops out again. The leader "1" is
// never among the targets.
TEST_F(WallStateTest, AChangedMarkerRestartsTheGroupSession)
{
    ui::DeviceWall* wall = loaded_wall();
    core::DeviceShareSummary lost = share("77", "7", false);
    lost.grantee_may_operate = false;
    wall->apply_share_list({lost}, false);
    wall->set_device_ticked("1", true);
    wall->set_device_ticked("7", true);
    wall->start_group_control("1");
    ASSERT_NE(wall->group_control(), nullptr);
    EXPECT_EQ(wall->group_control()->state().targets, Ids{});
    // The received device may operate again: it follows the leader.
    wall->apply_share_list({share("77", "7", false)}, false);
    EXPECT_EQ(wall->group_control()->state().targets, Ids{"7"});
    wall->apply_share_list({lost}, false);
    EXPECT_EQ(wall->group_control()->state().targets, Ids{});
}

// Uses the arguments of the periodic request, unforced and with reload allowed. The wall compares
// the active received shares with the received devices in its list and reloads on a difference in
// share, share id or online state. An inactive share does not count, so the second case changes
// nothing.
TEST_F(WallStateTest, TheTimersRequestsReloadOnlyForChangedReceivedShares)
{
    ui::DeviceWall* wall = loaded_wall();
    struct Case {
        const char* name;
        QJsonArray received;
        bool reloads;
    } cases[] = {
        {"unchanged", QJsonArray{share_json(77, 7, false)}, false},
        {"an inactive extra", QJsonArray{share_json(77, 7, false), [] {
                                             QJsonObject s = share_json(78, 8, false);
                                             s["active"] = false;
                                             return s;
                                         }()},
         false},
        {"a new share", QJsonArray{share_json(77, 7, false), share_json(78, 8, false)}, true},
        {"the share gone", QJsonArray{}, true},
        {"another share id", QJsonArray{share_json(79, 7, false)}, true},
        {"online state differs", QJsonArray{share_json(77, 7, false, false)}, true},
    };
    for (const Case& c : cases) {
        standin().script_json("GET", "/api/app/share/active", active_reply(QJsonArray{}, c.received));
        const int lists = list_requests();
        const int shares = share_requests();
        wall->load_share_markers(false, true);
        // Waits for more than the old count rather than exactly one more, because a reload builds
        // a new list and that asks for the shares again.
        ASSERT_TRUE(wait_until([&] { return share_requests() > shares; })) << c.name;
        orvane::test::spin_for(300);
        EXPECT_EQ(list_requests() > lists, c.reloads) << c.name;
        // Without notify nothing reloads.
        wall->load_share_markers(true, false);
        orvane::test::spin_for(300);
        ASSERT_TRUE(wait_until([&] { return wall->devices().size() == 4; }));
        const int after = list_requests();
        orvane::test::spin_for(200);
        EXPECT_EQ(list_requests(), after) << c.name;
    }
}

// The list still names the received device, but with no seconds left, and the share reply is
// empty. If the ended share were counted as missing, every tick would find a difference and reload
// without end, so two ticks are run and the list count must not move.
TEST_F(WallStateTest, AListedShareThatEndedDoesNotReloadEveryTick)
{
    QJsonObject ended = received_json();
    ended["remaining_seconds"] = 0;
    standin().set_data(QJsonObject{{"devices", QJsonArray{device_json(1, "一号"), ended}},
                                   {"shares_received", QJsonArray{}}});
    ui::DeviceWall* wall = make_wall();
    wall->share_marker_timer().stop();
    ASSERT_TRUE(wait_until([&] { return wall->devices().size() == 2 && share_requests() >= 1; }));
    orvane::test::spin_for(200);
    const int lists = list_requests();
    for (int i = 0; i < 2; ++i) {
        const int shares = share_requests();
        wall->load_share_markers(false, true);
        ASSERT_TRUE(wait_until([&] { return share_requests() > shares; }));
        orvane::test::spin_for(300);
    }
    EXPECT_EQ(list_requests(), lists);
    EXPECT_FALSE(device(1).grantee_may_operate);
}

// The text counts down from the request time plus the validity, which is in milliseconds. A
// request 570 s old with 600 s of validity has 00:30 left, and a refusal 60 s old has 09:00 until
// the next try. Status 2 ignores the times, and statuses 0 and 4 give an empty text.
TEST(TemporaryControlText, Table)
{
    const QDateTime now = QDateTime::fromString("2026-03-01T08:00:00Z", Qt::ISODate);
    // Writes a moment before the fixed now as ISO text in UTC, so the result does not depend on
    // the machine's clock or time zone.
    auto at = [&](qint64 seconds_ago) { return now.addSecs(-seconds_ago).toString(Qt::ISODate).toStdString(); };
    struct Case {
        int status;
        std::string requested;
        std::int64_t validity;
        const char* text;
    } cases[] = {
        {2, "", 0, "已获准 · 双方可同时操作"},
        {1, at(570), 600000, "等待同意 · 剩余 00:30"},
        {1, "2026-03-01 16:00:00", 60000, nullptr},
        {1, at(86400 * 30), 600000, "等待同意 · 剩余 00:00"},
        {3, at(60), 600000, "已拒绝 · 09:00 后可重新申请"},
        {3, at(0), 3600000 + 61000, "已拒绝 · 01:01 后可重新申请"},
        {0, at(0), 600000, ""},
        {4, at(0), 600000, ""},
        {1, "", 600000, "等待同意 · 剩余 00:00"},
        {1, "tomorrow", 600000, "等待同意 · 剩余 00:00"},
        {3, at(0), std::numeric_limits<std::int64_t>::max(), nullptr},
        {1, at(0), -5000, "等待同意 · 剩余 00:00"},
    };
    // An expired, negative, empty or unreadable time must end at 00:00 and not go below it. Rows
    // with a null text only require some two-digit pair; one of them uses the largest 64-bit
    // validity, where adding it to a time could overflow.
    for (const Case& c : cases) {
        core::DeviceSummary device;
        device.control_status = c.status;
        device.control_requested_at = c.requested;
        device.control_idle_timeout_ms = c.validity;
        const QString text = ui::temporary_control_text(device, now);
        if (c.text)
            EXPECT_EQ(text, QString::fromUtf8(c.text)) << c.status << " " << c.requested;
        else
            EXPECT_TRUE(text.contains(QRegularExpression("\\d\\d:\\d\\d"))) << text.toStdString();
    }
}

// Adds control over the status poll. Polls are started by hand because loaded_wall() has stopped
// the timer.
class StatusPollTest : public WallStateTest {
protected:
    // The stand-in's own status rows: every own device, its online state
    // from the list and the given remaining seconds.
    void set_remaining(int rent_id, qint64 seconds)
    {
        // The object keeps the values set earlier, so giving device 2 a new time leaves that of
        // device 1 in place. The keys are rent ids as text.
        remaining_[QString::number(rent_id)] = seconds;
        standin().set_data(QJsonObject{{"remain_seconds", remaining_}});
    }
    // One poll, answered.
    void poll()
    {
        // Waits for exactly one request and then gives the wall time to apply the answer. A failed
        // ASSERT here leaves only this helper; the calling test goes on.
        const int before = status_requests();
        wall_->poll_statuses();
        ASSERT_TRUE(wait_until([&] { return status_requests() == before + 1; }));
        orvane::test::spin_for(300);
    }
    QJsonObject remaining_;
};

// A poll may update rows in place only when it describes the same own devices in the same order.
// Received devices are not expected in it, so three rows match a list of four. Swapping device 3
// for the received 7 keeps the count at three and must still reload.
TEST_F(StatusPollTest, ReloadInsteadTable)
{
    ui::DeviceWall* wall = loaded_wall();
    const QString revision = QCryptographicHash::hash("order-1", QCryptographicHash::Sha256).toHex();
    auto row = [](int rent_id, const QString& id) {
        return QJsonObject{{"rent_id", rent_id}, {"id", id}, {"online", true}, {"remain_seconds", 3600}};
    };
    auto reply = [&](QJsonArray items, const QString& rev) {
        return QJsonObject{{"code", 200}, {"data", QJsonObject{{"items", items}, {"preview_order_revision", rev}}}};
    };
    const QJsonArray own{row(1, "dev-1"), row(2, "dev-2"), row(3, "dev-3")};
    struct Case {
        const char* name;
        QJsonObject reply;
        bool reloads;
    } cases[] = {
        {"own devices only", reply(own, revision), false},
        {"one row more", reply(QJsonArray{row(1, "dev-1"), row(2, "dev-2"), row(3, "dev-3"), row(9, "dev-9")}, revision), true},
        {"one row fewer", reply(QJsonArray{row(1, "dev-1"), row(2, "dev-2")}, revision), true},
        {"the received device counted", reply(QJsonArray{row(1, "dev-1"), row(2, "dev-2"), row(7, "dev-7")}, revision), true},
        {"identity differs", reply(QJsonArray{row(1, "dev-1"), row(2, "dev-x"), row(3, "dev-3")}, revision), true},
        {"order changed", reply(own, QString(64, QLatin1Char('e'))), true},
    };
    for (const Case& c : cases) {
        standin().script_json("GET", "/api/app/rent/statusList", c.reply);
        const int lists = list_requests();
        poll();
        EXPECT_EQ(list_requests() > lists, c.reloads) << c.name;
        // Reloading cases replace the list, so the next case starts only once all four devices are
        // there again.
        ASSERT_TRUE(wait_until([&] { return wall->devices().size() == 4; }));
        orvane::test::spin_for(200);
    }
}

// Checks what a poll may change: expiry, online state and what depends on it, for own devices
// only. The list must not be requested again in the process.
TEST_F(StatusPollTest, PollsUpdateRowsAndNeverReloadWithAReceivedDeviceListed)
{
    ui::DeviceWall* wall = loaded_wall();
    const QDateTime stored = core::parse_service_time(QStringLiteral("2099-01-01 00:00:00"));
    // The clock is fixed one hour before the stored expiry, so 3600 remaining seconds mean no
    // difference. A value of 3600 + 60 then computes to exactly the stored time plus 60 s.
    const QDateTime now = stored.addSecs(-3600).toUTC();
    wall->set_clock([now] { return now; });
    wall->set_device_ticked("1", true);
    wall->set_device_ticked("3", true);
    wall->start_group_control("1");
    // Device 3 is ticked but offline, so the session starts without a target; it joins later when
    // a poll reports it online.
    EXPECT_EQ(wall->group_control()->state().targets, Ids{});
    const int lists = list_requests();
    const int loads = logged("[wall] loading device list").size();

    // Same state, expiry 59 s off: untouched; 60 s: rewritten in ISO 8601 UTC.
    set_remaining(1, 3600 + 59);
    set_remaining(2, 3600 - 59);
    set_remaining(3, 3600);
    poll();
    EXPECT_EQ(device(0).expiry, "2099-01-01 00:00:00");
    EXPECT_EQ(device(1).expiry, "2099-01-01 00:00:00");
    set_remaining(1, 3600 + 60);
    set_remaining(2, 3600 - 60);
    poll();
    EXPECT_EQ(device(0).expiry, stored.addSecs(60).toUTC().toString(Qt::ISODate).toStdString());
    EXPECT_EQ(device(1).expiry, stored.addSecs(-60).toUTC().toString(Qt::ISODate).toStdString());
    EXPECT_TRUE(QString::fromStdString(device(0).expiry).endsWith('Z'));
    EXPECT_EQ(wall->tile_slots()[0].device.expiry, device(0).expiry);
    // The received device is never touched.
    EXPECT_EQ(device(3).expiry, "2099-01-01 00:00:00");
    EXPECT_EQ(device(3).status_label, "在线 · 授权");

    // Device 3 comes online: its row, the counters and group control follow.
    QJsonArray devices = listed_devices();
    devices[2] = device_json(3, "三号", true);
    standin().set_data(QJsonObject{{"devices", devices}});
    EXPECT_EQ(wall->findChild<QLabel*>("onlineDeviceCount")->text(), "在线 3");
    poll();
    EXPECT_TRUE(device(2).online);
    EXPECT_EQ(device(2).status_label, "在线");
    EXPECT_TRUE(wall->tile_slots()[2].device.online);
    EXPECT_EQ(wall->findChild<QLabel*>("onlineDeviceCount")->text(), "在线 4");
    EXPECT_EQ(wall->group_control()->state().targets, Ids{"3"});

    for (int i = 0; i < 3; ++i)
        poll();
    EXPECT_EQ(list_requests(), lists);
    EXPECT_EQ(logged("[wall] loading device list").size(), loads);
}

// Four situations in which a poll must have no effect: an error reply, a second poll while one is
// out, a reply overtaken by a list reload, and a card being dragged.
TEST_F(StatusPollTest, ErrorsOverlapsDragsAndReloadsChangeNothing)
{
    ui::DeviceWall* wall = loaded_wall();
    QJsonArray devices = listed_devices();
    devices[0] = device_json(1, "一号", false);
    standin().set_data(QJsonObject{{"devices", devices}});

    // An error changes nothing.
    standin().script_json("GET", "/api/app/rent/statusList", QJsonObject{{"code", 500}, {"msg", "忙"}});
    poll();
    EXPECT_TRUE(device(0).online);
    standin().unscript("GET", "/api/app/rent/statusList");

    // No second poll while one is out; a reply after a reload changes nothing.
    standin().script("GET", "/api/app/rent/statusList",
                     QJsonObject{{"hold", "status"},
                                 {"json", QJsonObject{{"code", 200},
                                                      {"data", QJsonObject{{"items", QJsonArray{
                                                                                QJsonObject{{"rent_id", 1}, {"id", "dev-1"}, {"online", false}, {"remain_seconds", 10}},
                                                                                QJsonObject{{"rent_id", 2}, {"id", "dev-2"}, {"online", true}, {"remain_seconds", 10}},
                                                                                QJsonObject{{"rent_id", 3}, {"id", "dev-3"}, {"online", false}, {"remain_seconds", 10}}}},
                                                                           {"preview_order_revision", QString(QCryptographicHash::hash("order-1", QCryptographicHash::Sha256).toHex())}}}}}});
    // The held reply says device 1 is offline with 10 s left, while the reload reports it online
    // until 2099. The reload is applied first, so both the online state and the expiry would
    // reveal the late reply if it were used.
    const int before = status_requests();
    wall->poll_statuses();
    ASSERT_TRUE(wait_until([&] { return status_requests() == before + 1; }));
    wall->poll_statuses();
    // The list reload (device 1 went offline there too) is the newer truth.
    standin().set_data(QJsonObject{{"devices", listed_devices()}});
    const int loads = logged("[wall] device metadata updated").size();
    wall->reload_devices();
    ASSERT_TRUE(wait_until([&] { return logged("[wall] device metadata updated").size() > loads; }));
    standin().release("status");
    orvane::test::spin_for(400);
    EXPECT_EQ(status_requests(), before + 1);
    EXPECT_TRUE(device(0).online);
    EXPECT_EQ(device(0).expiry, "2099-01-01 00:00:00");

    // No poll while a card is dragged.
    standin().unscript("GET", "/api/app/rent/statusList");
    // Marks card 0 as being dragged over position 1. The wall sends nothing in that state; -1 for
    // both positions ends the drag.
    wall->set_order_drag(0, 1, wall->cells()[0], nullptr, nullptr);
    wall->poll_statuses();
    orvane::test::spin_for(300);
    EXPECT_EQ(status_requests(), before + 1);
    wall->set_order_drag(-1, -1, nullptr, nullptr, nullptr);
    // Polling works again after the drag, which also shows that the discarded reply did not leave
    // the poll marked as running.
    poll();
    EXPECT_EQ(status_requests(), before + 2);
}

// The failed plans are keyed by phone id, 5101 for device 1 and 5102 for device 2. The click must
// clear the failures at once, before a reply arrives, but keep the route entry itself; the list
// and the announcement are then requested once each.
TEST_F(StatusPollTest, RefreshButtonClearsFailuresReloadsAndAsksTheAnnouncement)
{
    ui::DeviceWall* wall = loaded_wall();
    wall->set_preview_plan_failed("5101");
    wall->set_preview_plan_failed("5102");
    ASSERT_TRUE(wall->preview_plan_failed("5101"));
    const int lists = list_requests();
    const int announcements = standin().count("/api/config/1", "GET");
    QTest::mouseClick(wall->findChild<QAbstractButton*>("wallButton"), Qt::LeftButton);
    EXPECT_FALSE(wall->preview_plan_failed("5101"));
    EXPECT_FALSE(wall->preview_plan_failed("5102"));
    EXPECT_TRUE(wall->has_route_state("5101"));
    ASSERT_TRUE(wait_until([&] { return list_requests() == lists + 1; }));
    ASSERT_TRUE(wait_until([&] { return standin().count("/api/config/1", "GET") == announcements + 1; }));
}

// Destroys the wall while a share request, a status request and a group session are open. Both
// replies share one hold name and are released together.
TEST_F(WallStateTest, RepliesAfterTheWallIsGone)
{
    ui::DeviceWall* wall = loaded_wall();
    standin().script("GET", "/api/app/share/active",
                     QJsonObject{{"hold", "late"}, {"json", active_reply(QJsonArray{}, QJsonArray{})}});
    standin().script("GET", "/api/app/rent/statusList",
                     QJsonObject{{"hold", "late"}, {"json", QJsonObject{{"code", 200}, {"data", QJsonObject{{"items", QJsonArray{}}}}}}});
    const int shares = share_requests();
    const int statuses = status_requests();
    wall->set_device_ticked("1", true);
    wall->set_device_ticked("2", true);
    wall->start_group_control("1");
    // Forced and allowed to reload. The empty received list lacks share 77 and the empty status
    // list lacks the own devices, so a wall still listening would start a reload, which the log
    // count would show.
    wall->load_share_markers(true, true);
    wall->poll_statuses();
    ASSERT_TRUE(wait_until([&] { return share_requests() > shares && status_requests() > statuses; }));
    const int loads = logged("[wall] loading device list").size();
    // From here on the wall pointer dangles and must not be used; the remaining checks read only
    // the log.
    wall_.reset();
    standin().release("late");
    orvane::test::spin_for(600);
    EXPECT_EQ(logged("[wall] loading device list").size(), loads);
    EXPECT_TRUE(logged("[wall] share markers failed:").isEmpty());
}

TEST_F(WallStateTest, PreviewRouteForTable)
{
    ui::DeviceWall* wall = make_wall();
    core::DeviceSummary device;
    device.nodes = {{"电信线路", "10.0.0.1:7000"}, {"默认线路", "10.0.0.2:7000"}, {"联通线路", ""},
                    {"移动线路", "10.0.0.3:7000"}};
    // This device has an assigned node and no list of routes. It reports the server's assignment
    // only while the global choice is empty or automatic; a named route it does not have gives
    // automatic instead.
    core::DeviceSummary assigned;
    assigned.consul_id = "10.0.0.9:7000";
    struct Case {
        const char* global;
        const core::DeviceSummary* device;
        ui::GlobalRouteSelection route;
    } cases[] = {
        {"", &device, {"自动选择", ""}},
        {"自动选择", &device, {"自动选择", ""}},
        {"自动选择", &assigned, {"服务端分配", ""}},
        {"", &assigned, {"服务端分配", ""}},
        {"电信线路", &device, {"电信线路", "10.0.0.1:7000"}},
        {"移动线路", &device, {"移动线路", "10.0.0.3:7000"}},
        {"默认线路", &device, {"自动选择", ""}},
        {"联通线路", &device, {"自动选择", ""}},
        {"卫星线路", &device, {"自动选择", ""}},
        {"电信线路", &assigned, {"自动选择", ""}},
    };
    for (const Case& c : cases) {
        wall->set_global_route({c.global, "10.9.9.9:1"});
        EXPECT_EQ(wall->preview_route_for(*c.device), c.route) << c.global;
    }
}

}  // namespace
