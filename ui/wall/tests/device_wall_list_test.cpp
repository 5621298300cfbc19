// The wall's device list against the stand-in: first load, in-place updates,
// rebuilds that reuse widgets, failures and overtaken replies, the group
// selector, the grid pass and the search filter, all on real widgets.

#include "ui/wall/device_wall.h"
#include "ui/preview/device_preview.h"

#include "transport/api/tests/api_test_env.h"
#include "transport/api/tests/test_warm_pool.h"
#include "ui/components/design_px.h"
#include "ui/components/line_label.h"
#include "ui/wall/device_wall_rows.h"
#include "ui/wall/home_check_box.h"
#include "ui/wall/phone_frame.h"
#include "ui/wall/preview_clip_effect.h"
#include "ui/wall/tests/device_wall_fixture.h"
#include "ui/wall/tests/wall_test_util.h"
#include "tests/support/qstring_print.h"
#include "tests/support/file_environment.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QDateTime>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QRawFont>
#include <QScrollArea>

#include <cmath>
#include <set>

using namespace orvane;
using orvane::test::DeviceWallTest;
using orvane::test::kSession;
using orvane::test::logged;
using orvane::test::standin;
using orvane::test::wait_until;

namespace {

// Registration happens in this constant's initialiser, during static initialisation, so the
// environment is in place before any test here runs.
const auto* const env = orvane::test::add_file_environment(__FILE__, new orvane::test::ApiTestEnvironment);

// One rent id yields the other ids: device 1 gets phone id 5101 and identify string dev-1. Tests
// that need one field to differ edit the returned object, so the rest of the record still compares
// equal between two lists.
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

QJsonArray three_devices()
{
    return QJsonArray{device_json(1, "一号"), device_json(2, "二号"), device_json(3, "三号")};
}

// The group holds phone id 5101 only, which device_json gives to rent id 1, so choosing the group
// narrows the three devices to one. The id and name can be set so that a test can add a second
// group with the same name.
QJsonArray demo_group(int id = 1, const QString& name = "常用")
{
    return QJsonArray{QJsonObject{{"id", id}, {"group_name", name}, {"group_phone", QJsonObject{{"5101", 1}}}}};
}

class DeviceListTest : public DeviceWallTest {
protected:
    // The data is in place before a test makes its wall, because the wall reads the service on its
    // first load. A test that needs a different first list calls set_data again before
    // loaded_wall().
    void SetUp() override
    {
        DeviceWallTest::SetUp();
        standin().set_data(QJsonObject{{"devices", three_devices()}, {"groups", demo_group()}, {"new_user", false}});
    }

    // A shown wall whose first list has been applied.
    ui::DeviceWall* loaded_wall(QSize size = QSize(1400, 860))
    {
        ui::DeviceWall* wall = make_wall(size);
        // EXPECT is used because a fatal assertion cannot appear in a function that returns a
        // value. The prefix matches whatever the count is, so this also works for an empty list.
        EXPECT_TRUE(wait_until([&] { return status()->text().startsWith("已加载"); }));
        return wall;
    }

    // Looked up by object name through wall_ on each call, so it can be used only while the
    // fixture still holds a wall.
    QLabel* status() { return wall_->findChild<QLabel*>("wallStatus"); }
    QComboBox* selector() { return wall_->findChild<QComboBox*>("groupSelector"); }

    // Rows have no list of their own on the wall; a row is reached as the parent of its tick box.
    // The index is a position in the current list, not a rent id, and at() throws when it is out
    // of range.
    QWidget* row(std::size_t i) { return wall_->tick_boxes().at(i)->parentWidget(); }
    QString row_label(std::size_t i, const char* name)
    {
        return row(i)->findChild<QLabel*>(QString::fromLatin1(name))->text();
    }

    // Reloads and waits for the list to be applied.
    void reload_and_wait(const char* log_prefix)
    {
        // The count is taken before the reload because earlier loads leave their lines in the log;
        // only an additional line ends the wait. The prefix also states which path the reload must
        // take, updating in place or rebuilding. A failed ASSERT here leaves this helper only, and
        // the calling test goes on.
        const int before = logged(log_prefix).size();
        wall_->reload_devices();
        ASSERT_TRUE(wait_until([&] { return logged(log_prefix).size() > before; }));
    }

    // QPointer turns null when its widget is deleted, so a snapshot taken before a reload can be
    // compared afterwards without touching freed memory. Entries are in list order at the moment
    // of the snapshot, so a reorder has to be mapped by the test.
    struct Widgets {
        std::vector<QPointer<ui::PhoneFrame>> cells, outlines;
        std::vector<QPointer<QWidget>> rows, hosts;
    };
    Widgets widgets_by_device() const
    {
        Widgets w;
        w.cells = wall_->cells();
        w.outlines = wall_->outlines();
        w.hosts = wall_->preview_hosts();
        for (const auto& box : wall_->tick_boxes())
            w.rows.emplace_back(box->parentWidget());
        return w;
    }
};

// Checks each product of the first load: requests, selector, log, status, then the widgets and
// slot of each device.
TEST_F(DeviceListTest, FirstLoadFillsSelectorRowsAndCards)
{
    ui::DeviceWall* wall = loaded_wall();
    // Groups, the new-user state and the announcement, once each. They go
    // out together on parallel connections, so the order they reach the
    // service in is not the order they were sent in.
    EXPECT_EQ(standin().count("/api/app/rent/allPhone", "GET"), 1);
    EXPECT_EQ(standin().count("/api/app/clientUser/userInfo"), 1);
    EXPECT_EQ(standin().count("/api/config/1"), 1);

    ASSERT_EQ(selector()->count(), 2);
    EXPECT_EQ(selector()->itemText(0), "全部分组");
    EXPECT_EQ(selector()->itemData(0, Qt::UserRole).toString(), "");
    EXPECT_EQ(selector()->itemText(1), "常用");
    EXPECT_EQ(selector()->itemData(1, Qt::UserRole).toString(), "1");
    EXPECT_EQ(selector()->currentIndex(), 0);
    // Comparing the whole list of lines, not just the last one, shows that filling the selector
    // did not start a second load.
    EXPECT_EQ(logged("[wall] loading device list group="), QStringList{"[wall] loading device list group= "});
    EXPECT_EQ(status()->text(), "已加载 3 台设备");
    // A successful load sets the text but keeps the label hidden. Other tests rely on this: there
    // a visible status label means an error has been shown.
    EXPECT_TRUE(status()->isHidden());
    EXPECT_EQ(wall->list_empty(), std::optional<bool>(false));
    // The new-user answer comes in its own reply, so a loaded list does not mean it is known yet.
    ASSERT_TRUE(wait_until([&] { return wall->gift_known(); }));
    EXPECT_FALSE(wall->gift_eligible());

    ASSERT_EQ(wall->devices().size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        // Rent ids start at 1 and positions at 0, so position 1 holds device 2. The visible index
        // in the row is position plus one, which happens to equal the id here.
        const QString id = QString::number(i + 1);
        EXPECT_EQ(wall->cells()[i]->objectName(), "deviceCard" + id);
        EXPECT_EQ(wall->cells()[i]->property("deviceId").toString(), id);
        EXPECT_EQ(wall->outlines()[i]->objectName(), "deviceSelectionOutline" + id);
        EXPECT_EQ(wall->tick_boxes()[i]->objectName(), "deviceListItem" + id);
        EXPECT_TRUE(wall->tick_boxes()[i]->isHidden());
        EXPECT_EQ(row(i)->objectName(), "deviceListRow");
        EXPECT_EQ(row_label(i, "deviceListIndex"), id);
        EXPECT_TRUE(wall->cells()[i]->isVisible());
        EXPECT_EQ(wall->preview_hosts()[i]->objectName(), "devicePreviewHost");
        EXPECT_EQ(wall->tile_slots()[i].device_id, id.toStdString());
        EXPECT_TRUE(wall->tile_slots()[i].open);
        // Every card is in view: its tile is built into its own host.
        EXPECT_TRUE(wait_until([&] { return wall->tiles()[i] != nullptr; })) << i;
        EXPECT_EQ(wall->tiles()[i]->parentWidget(), wall->preview_hosts()[i].data());
        // The slot's tile member points to a QPointer cell; one dereference gives the guarded
        // pointer, which must name the same widget that tiles() reports.
        EXPECT_EQ(*wall->tile_slots()[i].tile, wall->tiles()[i]);
    }
    EXPECT_EQ(row_label(1, "deviceListName"), "二号");
}

// A list equal to the current one must take the in-place path. The wait for its log line, the
// rebuild count and the unchanged pointers check that from three sides.
TEST_F(DeviceListTest, SameListTwiceTouchesNoWidget)
{
    ui::DeviceWall* wall = loaded_wall();
    const Widgets before = widgets_by_device();
    reload_and_wait("[wall] device metadata updated without rebuilding previews");
    EXPECT_EQ(logged("[wall] device metadata updated"),
              QStringList{"[wall] device metadata updated without rebuilding previews count= 3"});
    EXPECT_TRUE(logged("[wall] rebuilding").size() == 1);  // the first load only
    const Widgets after = widgets_by_device();
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(after.cells[i], before.cells[i]);
        EXPECT_EQ(after.outlines[i], before.outlines[i]);
        EXPECT_EQ(after.rows[i], before.rows[i]);
        EXPECT_EQ(after.hosts[i], before.hosts[i]);
        // Two QPointers to deleted widgets are both null and would compare equal, so this makes
        // sure that the matches above are between live widgets.
        EXPECT_TRUE(before.cells[i]);
    }
    EXPECT_EQ(status()->text(), "已加载 3 台设备");
    EXPECT_EQ(wall->devices().size(), 3u);
}

TEST_F(DeviceListTest, RowUpdateInPlace)
{
    ui::DeviceWall* wall = loaded_wall();
    // A copy, so the edits below reach the wall only through update_device_row.
    core::DeviceSummary device = wall->devices()[0];
    device.nick_name = "Abc";
    device.rent_id = "r1";
    wall->update_device_row(0, device);
    EXPECT_EQ(row_label(0, "deviceListName"), "Abc");
    EXPECT_EQ(row(0)->findChild<QLabel*>("deviceListName")->toolTip(), "Abc");
    EXPECT_EQ(wall->tick_boxes()[0]->accessibleName(), "Abc");
    // The search text is the nickname, a space and the rent id in lower case: "Abc" and "r1" give
    // "abc r1". Row and card carry the same text, so the filter treats them alike.
    EXPECT_EQ(row(0)->property("deviceSearchText").toString(), "abc r1");
    EXPECT_EQ(wall->cells()[0]->property("deviceSearchText").toString(), "abc r1");
    EXPECT_EQ(wall->tile_slots()[0].device.nick_name, "Abc");

    // A nickname changed at the service reaches the row through a reload.
    QJsonArray renamed = three_devices();
    // Only the nickname differs from the first list. A nickname is not part of what identifies a
    // device, so the card must survive.
    renamed[1] = device_json(2, "改名了");
    standin().set_data(QJsonObject{{"devices", renamed}});
    const QPointer<ui::PhoneFrame> card = wall->cells()[1];
    reload_and_wait("[wall] device metadata updated");
    EXPECT_EQ(row_label(1, "deviceListName"), "改名了");
    EXPECT_EQ(wall->cells()[1], card);
}

TEST_F(DeviceListTest, RowExpiryTextAndTheBuiltTile)
{
    ui::DeviceWall* wall = loaded_wall();
    // place_tile puts the tile under the host of slot 1, and from then on its Qt parent owns it,
    // so the test does not delete it.
    auto* tile = new ui::DevicePreview([] {}, nullptr, nullptr, nullptr);
    wall->place_tile(1, tile);
    EXPECT_EQ(tile->parentWidget(), wall->preview_hosts()[1]);
    EXPECT_EQ(*wall->tile_slots()[1].tile, tile);
    EXPECT_EQ(wall->tiles()[1], tile);
    EXPECT_EQ(tile->property("deviceId").toString(), "2");

    // Read once and used for the three cases. The extra hour and the extra minute are slack: 3
    // days and 1 hour still reads as 3 days, and 5 hours and 1 minute as 5 hours, if the test runs
    // slowly. The last case lies 10 seconds in the past.
    const QDateTime now = QDateTime::currentDateTime();
    const struct {
        qint64 seconds;
        const char* text;
    } cases[] = {{3 * 86400 + 3600, "3 天"}, {5 * 3600 + 60, "5时"}, {-10, "已过期"}};
    core::DeviceSummary device = wall->devices()[1];
    for (const auto& c : cases) {
        device.expiry = now.addSecs(c.seconds).toString("yyyy-MM-dd HH:mm:ss").toStdString();
        device.nick_name = "Abc";
        wall->update_device_row(1, device);
        EXPECT_EQ(row_label(1, "deviceListExpiry"), QString::fromUtf8(c.text)) << c.seconds;
    }
    // The unit is drawn from the row's UI family, which holds it.
    auto* expiry = row(1)->findChild<QLabel*>("deviceListExpiry");
    EXPECT_EQ(QFontInfo(expiry->font()).family(), QFontInfo(row(1)->findChild<QLabel*>("deviceListName")->font()).family());
    // U+5929 is 天, the day unit of the first case. Asking the font itself shows that the character
    // does not come from a fallback font, which could change its look and metrics.
    EXPECT_TRUE(QFontMetrics(expiry->font()).inFontUcs4(0x5929));
    // The tile shows the new record.
    EXPECT_EQ(tile->name_label()->text(), "Abc");

    // The grid pass hands it the density value, orientation and host size.
    wall->cycle_density();
    // The tile receives a density value, 10 after one step, while cards and outlines report the
    // step itself, 1 after the same call.
    EXPECT_EQ(tile->density(), 10);
    wall->toggle_orientation();
    EXPECT_EQ(tile->orientation(), 1);
    EXPECT_EQ(tile->size(), wall->preview_hosts()[1]->size());
}

TEST_F(DeviceListTest, ReorderedDevicesReuseEverything)
{
    ui::DeviceWall* wall = loaded_wall();
    const Widgets before = widgets_by_device();
    // Holds the addresses of the QPointer cells, not of the tiles. Comparing them later shows that
    // each cell moved along with its device, so whoever holds a cell still reaches the right tile.
    const auto slot_cells = [&] {
        std::vector<QPointer<ui::DevicePreview>*> cells;
        for (const auto& slot : wall->tile_slots())
            cells.push_back(slot.tile.get());
        return cells;
    }();
    standin().set_data(
        QJsonObject{{"devices", QJsonArray{device_json(3, "三号"), device_json(1, "一号"), device_json(2, "二号")}}});
    reload_and_wait("[wall] rebuilding device list");
    EXPECT_EQ(logged("[wall] rebuilding device list").last(),
              "[wall] rebuilding device list previous= 3 next= 3 error= false");
    const Widgets after = widgets_by_device();
    // The new list is 3, 1, 2: position 0 now shows the device that was at 2, position 1 the one
    // from 0, and position 2 the one from 1.
    const std::size_t moved[] = {2, 0, 1};  // new index -> old index
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(after.cells[i], before.cells[moved[i]]) << i;
        EXPECT_EQ(after.outlines[i], before.outlines[moved[i]]) << i;
        EXPECT_EQ(after.rows[i], before.rows[moved[i]]) << i;
        EXPECT_EQ(after.hosts[i], before.hosts[moved[i]]) << i;
        EXPECT_EQ(wall->tile_slots()[i].tile.get(), slot_cells[moved[i]]) << i;
        // The row widget moves with its device but its number does not: device 3 had 3 and now
        // shows 1.
        EXPECT_EQ(row_label(i, "deviceListIndex"), QString::number(i + 1));
    }
    EXPECT_EQ(wall->cells()[0]->property("deviceId").toString(), "3");
    // The sidebar shows them in the new order.
    auto* list = static_cast<QBoxLayout*>(wall_->findChild<QWidget*>("sidebarDeviceList")->layout());
    std::vector<QWidget*> order;
    // Layout items that are not widgets, such as spacers, return null from widget() and are
    // skipped. The layout's order is read because it decides where rows appear; order among child
    // objects would not show that.
    for (int i = 0; i < list->count(); ++i)
        if (QWidget* w = list->itemAt(i)->widget())
            order.push_back(w);
    EXPECT_EQ(order, (std::vector<QWidget*>{after.rows[0], after.rows[1], after.rows[2]}));
}

TEST_F(DeviceListTest, ADeviceListedTwiceShowsOnce)
{
    // The service's list reader refuses a list whose rent ids repeat; the
    // wall itself still keeps one card per device when a list handed to it
    // holds one twice (here as a reload's reply).
    ui::DeviceWall* wall = loaded_wall();
    // Copied by value because the calls below replace the wall's own list, while the three
    // references taken from this copy must stay valid until the end of the test.
    const std::vector<core::DeviceSummary> listed_first = wall->devices();
    ASSERT_EQ(listed_first.size(), 3u);
    const core::DeviceSummary& one = listed_first[0];
    const core::DeviceSummary& two = listed_first[1];
    const core::DeviceSummary& three = listed_first[2];
    // Run after each list is applied. Its fatal assertions return from the lambda only, so the
    // test body continues after a failure.
    const auto expect_each_once = [&](const std::vector<std::string>& ids) {
        std::vector<std::string> listed;
        for (const core::DeviceSummary& d : wall->devices())
            listed.push_back(d.rent_id);
        EXPECT_EQ(listed, ids);
        ASSERT_EQ(wall->cells().size(), ids.size());
        ASSERT_EQ(wall->tile_slots().size(), ids.size());
        // Sets of addresses drop repeats, so a set as large as the id list means that no two
        // positions share a card or a tile cell.
        std::set<QWidget*> cards;
        std::set<const void*> tile_cells;
        for (std::size_t i = 0; i < ids.size(); ++i) {
            ASSERT_TRUE(wall->cells()[i]) << i;
            EXPECT_EQ(wall->cells()[i]->property("deviceId").toString().toStdString(), ids[i]) << i;
            cards.insert(wall->cells()[i]);
            // Every slot keeps its device and its own tile cell.
            EXPECT_EQ(wall->tile_slots()[i].device_id, ids[i]) << i;
            ASSERT_TRUE(wall->tile_slots()[i].tile) << i;
            tile_cells.insert(wall->tile_slots()[i].tile.get());
        }
        EXPECT_EQ(cards.size(), ids.size());
        EXPECT_EQ(tile_cells.size(), ids.size());
        // One card of device 2 in the grid, and one row in the list.
        auto* grid = wall_->findChild<QWidget*>("deviceGrid");
        // Counts the grid's child widgets, not cells(), so a second card that was created but left
        // out of the wall's list would also be found.
        int placed = 0;
        for (QObject* child : grid->children())
            if (auto* w = qobject_cast<QWidget*>(child);
                w && w->property("deviceCard").toBool() && w->property("deviceId").toString() == "2")
                ++placed;
        EXPECT_EQ(placed, 1);
        int rows = 0;
        for (QWidget* row : wall_->findChild<QWidget*>("sidebarDeviceList")->findChildren<QWidget*>("deviceListRow"))
            rows += row->property("deviceId").toString() == "2" ? 1 : 0;
        EXPECT_EQ(rows, 1);
    };

    // The first occurrence wins: 1, 2, 2, 3 becomes 1, 2, 3.
    wall->apply_reloaded_devices({one, two, two, three}, std::string());
    ASSERT_TRUE(wait_until([&] { return !logged("[wall] duplicate device in list ignored rent= 2").isEmpty(); }));
    expect_each_once({"1", "2", "3"});
    EXPECT_EQ(logged("[wall] duplicate device in list ignored rent= 2").size(), 1);

    // Here the repeat is not adjacent and the order changes as well: 3, 2, 1, 2 becomes 3, 2, 1.
    // Device 2 keeps its first position, and the log count reaches two because the line from the
    // previous call is still there.
    wall->apply_reloaded_devices({three, two, one, two}, std::string());
    ASSERT_TRUE(wait_until([&] { return logged("[wall] duplicate device in list ignored rent= 2").size() == 2; }));
    expect_each_once({"3", "2", "1"});
}

// One change to device 2 that must count as a different device although its rent id stays 2.
struct IdentityCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores.
    const char* name;
    std::function<void(QJsonObject&)> change;
};

class IdentityChangeTest : public DeviceListTest, public ::testing::WithParamInterface<IdentityCase> {};

// Changing one identity field must replace the widgets of device 2, advance its route generation,
// drop its tick and withdraw its held ticket request, and leave devices 1 and 3 as they were.
TEST_P(IdentityChangeTest, GivesANewSlotAndDropsTheOldWidgets)
{
    // Device 2 starts shared with us so that its share id counts.
    QJsonArray start = three_devices();
    QJsonObject shared = device_json(2, "二号");
    shared["is_shared"] = true;
    shared["share_id"] = 77;
    start[1] = shared;
    standin().set_data(QJsonObject{{"devices", start}});
    // Preview tickets are queued (and held) only with a warm pool.
    transport::RealApiClient::set_warm_pool_factory(
        [](transport::RealApiClient* owner) { return new orvane::test::RecordingWarmPool(owner); });
    // The client is replaced before the wall is made; a wall already using the old client could be
    // left with a destroyed object.
    api_ = std::make_unique<transport::RealApiClient>();
    api_->enable_warm_pool();
    // The factory is shared by the whole class, so it is cleared once this client has its pool.
    // Otherwise later clients in the same process would get the recording pool too.
    transport::RealApiClient::set_warm_pool_factory({});
    ui::DeviceWall* wall = loaded_wall();
    // The cards' tiles asked their tickets; with the page hidden the wall
    // builds and reconnects nothing more.
    ASSERT_TRUE(wait_until([&] { return wall->tiles()[2] != nullptr; }));
    orvane::test::spin_for(300);
    wall->hide();
    orvane::test::spin_for(300);
    // Taken once the tiles have asked and the page is hidden and quiet, so that a later rise comes
    // from the requests made below.
    const int batches = standin().count("/api/app/rent/streamBatch");
    // Ticked from last to first on purpose. The expected 3, 2, 1 shows that ids come back in the
    // order of ticking, not in list order.
    wall->tick_boxes()[2]->setChecked(true);
    wall->tick_boxes()[1]->setChecked(true);
    wall->tick_boxes()[0]->setChecked(true);
    ASSERT_EQ(wall->checked_device_ids(), (std::vector<std::string>{"3", "2", "1"}));
    const Widgets before = widgets_by_device();
    // Built from the old record. In the case that changes the phone id, the new record may give
    // another key, but it is the old route whose generation has to advance.
    const std::string key = ui::device_phone_key(wall->devices()[1]);
    const std::uint64_t generation = wall->route_generation(key);
    // Preview tickets held for devices 1 and 2.
    api_->set_stream_batch_hold(true);
    int answers = 0;
    // With the hold on, both requests wait in the queue, which gives the reload a chance to
    // withdraw one of them before anything is sent.
    for (std::size_t i : {0, 1})
        api_->request_stream_ticket(kSession, wall->devices()[i], 0, "",
                                    [&](std::optional<core::RealtimePlan>, std::string) { ++answers; }, nullptr);

    // Starts from the shared record, so the case's field is the only difference between the two
    // lists.
    QJsonObject changed = shared;
    GetParam().change(changed);
    start[1] = changed;
    standin().set_data(QJsonObject{{"devices", start}});
    reload_and_wait("[wall] rebuilding device list");

    const Widgets after = widgets_by_device();
    // The old widgets must be gone by the time the rebuild is logged, not merely hidden or taken
    // out of the layout.
    EXPECT_TRUE(before.cells[1].isNull());
    EXPECT_TRUE(before.outlines[1].isNull());
    EXPECT_TRUE(before.rows[1].isNull());
    EXPECT_TRUE(after.cells[1]);
    EXPECT_NE(after.cells[1], before.cells[1]);
    EXPECT_EQ(wall->route_generation(key), generation + 1);
    EXPECT_EQ(after.cells[0], before.cells[0]);
    EXPECT_EQ(after.cells[2], before.cells[2]);
    // Only the removed device loses its tick; the others keep their order.
    EXPECT_EQ(wall->checked_device_ids(), (std::vector<std::string>{"3", "1"}));
    // The new card for device 2 starts unticked: a tick belongs to the old identity and is not
    // carried over by position or rent id.
    EXPECT_FALSE(wall->tick_boxes()[1]->isChecked());
    EXPECT_EQ(wall->cells()[1]->property("selected").toBool(), false);

    // The removed device's held ticket request is gone; the other one leaves.
    api_->set_stream_batch_hold(false);
    ASSERT_TRUE(wait_until([&] { return standin().count("/api/app/rent/streamBatch") == batches + 1; }));
    // The wait above ends at the first new batch. Running the event loop a little longer gives a
    // second, unwanted batch time to show up in the count.
    orvane::test::spin_for(200);
    EXPECT_EQ(standin().count("/api/app/rent/streamBatch"), batches + 1);
    // The request list counts from zero, so the index equal to the earlier count is the first
    // request after them: with 2 earlier batches, index 2 is the third.
    const QJsonArray sessions = QJsonDocument::fromJson(orvane::test::StandIn::body(
                                                            standin().requests("/api/app/rent/streamBatch")[batches].toObject()))
                                    .object()
                                    .value("sessions")
                                    .toArray();
    ASSERT_EQ(sessions.size(), 1);
    EXPECT_EQ(sessions[0].toObject().value("rent_id").toInt(), 1);
}

// Each case leaves the rent id alone and edits one field. Device 2 starts with share id 77, so the
// last case moves it to 78 while the device stays shared.
INSTANTIATE_TEST_SUITE_P(
    Fields, IdentityChangeTest,
    ::testing::Values(IdentityCase{"is_shared", [](QJsonObject& d) { d["is_shared"] = false; }},
                      IdentityCase{"phone_id", [](QJsonObject& d) { d["phone_id"] = 9999; }},
                      IdentityCase{"phone_identify", [](QJsonObject& d) { d["phone_identify"] = "dev-new"; }},
                      IdentityCase{"share_id", [](QJsonObject& d) { d["share_id"] = 78; }}),
    [](const ::testing::TestParamInfo<IdentityCase>& info) { return std::string(info.param.name); });

TEST_F(DeviceListTest, FailedLoadKeepsTheListAndShowsTheError)
{
    ui::DeviceWall* wall = loaded_wall();
    const Widgets before = widgets_by_device();
    // The HTTP status is 200 and the failure is in the body's code. This takes the path of a
    // refusal by the service, not that of a broken connection.
    standin().script("GET", "/api/app/rent/allPhone", QJsonObject{{"status", 200},
                                                                   {"json", QJsonObject{{"code", 500}, {"msg", "服务繁忙"}}}});
    wall->reload_devices();
    ASSERT_TRUE(wait_until([&] { return status()->isVisible(); }));
    EXPECT_TRUE(status()->text().contains("服务繁忙")) << status()->text().toStdString();
    // After a failure the answer is unknown, not "not empty", even though three devices are still
    // on show. Callers must tell the missing value from false.
    EXPECT_FALSE(wall->list_empty().has_value());
    const Widgets after = widgets_by_device();
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(after.cells[i], before.cells[i]);
    EXPECT_EQ(wall->devices().size(), 3u);
    EXPECT_TRUE(wall->cells()[0]->isVisible());
}

TEST_F(DeviceListTest, GroupLoadAndAGroupThatIsGone)
{
    ui::DeviceWall* wall = loaded_wall();
    // Changing the index is enough to start a load. Index 1 is the demo group, whose one phone id
    // belongs to device 1.
    selector()->setCurrentIndex(1);
    ASSERT_TRUE(wait_until([&] { return wall->devices().size() == 1; }));
    EXPECT_EQ(wall->devices()[0].rent_id, "1");
    EXPECT_EQ(logged("[wall] loading device list group=").last(), "[wall] loading device list group= 1");
    EXPECT_EQ(status()->text(), "已加载 1 台设备");

    // The group is deleted elsewhere; the next reload finds it missing.
    standin().set_data(QJsonObject{{"groups", QJsonArray{}}});
    wall->reload_devices();
    ASSERT_TRUE(wait_until([&] { return status()->isVisible(); }));
    EXPECT_EQ(status()->text(), "分组已不存在，请刷新列表");
    // A missing group is treated like a failed load: the message shows and the last good list
    // stays.
    EXPECT_EQ(wall->devices().size(), 1u);
}

TEST_F(DeviceListTest, OnlyTheNewestOfTwoReloadsApplies)
{
    ui::DeviceWall* wall = loaded_wall();
    const int loads = logged("[wall] loading device list").size();
    const int user_infos = standin().count("/api/app/clientUser/userInfo");
    // The first reload's reply comes late and carries an older list.
    const QJsonObject slow{{"status", 200},
                           {"delay", 0.6},
                           {"once", true},
                           {"json", QJsonObject{{"code", 200},
                                                {"data", QJsonObject{{"group", demo_group()},
                                                                     {"wallData", QJsonArray{device_json(9, "旧")}}}}}}};
    standin().script("GET", "/api/app/rent/allPhone", QJsonArray{slow});
    wall->reload_devices();
    // The count is 2 when the first load and the slow reload have arrived. Without this wait the
    // second reload could reach the service first and take the slow reply itself.
    ASSERT_TRUE(wait_until([] { return standin().count("/api/app/rent/allPhone") == 2; }));
    standin().set_data(QJsonObject{{"devices", QJsonArray{device_json(1, "一号"), device_json(4, "四号")}}});
    wall->reload_devices();
    ASSERT_TRUE(wait_until([&] { return wall->devices().size() == 2; }));
    // Runs past the 0.6 delay, so the overtaken reply has come in before the checks. Had it been
    // applied, the wall would show device 9 alone.
    orvane::test::spin_for(900);
    EXPECT_EQ(wall->devices().size(), 2u);
    EXPECT_EQ(wall->devices()[1].rent_id, "4");
    // Two reloads add one load line and one user-info request: the overtaken reload stops before
    // either step.
    EXPECT_EQ(logged("[wall] loading device list").size(), loads + 1);
    EXPECT_EQ(standin().count("/api/app/clientUser/userInfo"), user_infos + 1);
}

TEST_F(DeviceListTest, NewUserReply)
{
    // Set before the wall exists, because the first load already asks for this state.
    standin().set_data(QJsonObject{{"new_user", true}});
    ui::DeviceWall* wall = loaded_wall();
    ASSERT_TRUE(wait_until([&] { return wall->gift_known(); }));
    EXPECT_TRUE(wall->gift_eligible());

    standin().script("GET", "/api/app/clientUser/userInfo",
                     QJsonObject{{"status", 200}, {"json", QJsonObject{{"code", 500}, {"msg", "查询失败"}}}});
    wall->load_new_user_state();
    ASSERT_TRUE(wait_until([&] { return status()->text().startsWith("新人福利信息读取失败："); }));
    EXPECT_TRUE(status()->text().contains("查询失败")) << status()->text().toStdString();
    // A failed read keeps the earlier answer; the wall does not fall back to "not eligible".
    EXPECT_TRUE(wall->gift_eligible());
}

TEST_F(DeviceListTest, GiftTimerLogsInventoryAndList)
{
    ui::DeviceWall* wall = loaded_wall();
    EXPECT_TRUE(logged("[gift]").isEmpty());
    // Only a running stopwatch makes a load write these lines, as the empty log before this call
    // shows.
    wall->gift_stopwatch().start();
    // Waits for the list line, the second of the two, so the inventory line is there as well when
    // the log is read.
    reload_and_wait("[gift] list");
    const QStringList lines = logged("[gift]");
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith("[gift] inventory elapsed_ms= ")) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith(" ok= true"));
    EXPECT_TRUE(lines[1].startsWith("[gift] list elapsed_ms= ")) << lines[1].toStdString();
    // Writing the list line ends the measurement. That is why the next reload leaves the count at
    // 2.
    EXPECT_FALSE(wall->gift_stopwatch().isValid());
    reload_and_wait("[wall] device metadata updated");
    EXPECT_EQ(logged("[gift]").size(), 2);
}

TEST_F(DeviceListTest, SelectorRefresh)
{
    ui::DeviceWall* wall = loaded_wall();
    selector()->setCurrentIndex(1);
    ASSERT_TRUE(wait_until([&] { return wall->devices().size() == 1; }));

    // A refill keeps the current group and loads it once.
    int loads = logged("[wall] loading device list").size();
    // With no name and no known ids there is nothing new to pick, so the current entry stays
    // selected. Refilling the box can move its index, and that must not start an extra load; the
    // short spin below would reveal one.
    wall->refresh_groups(QString(), {});
    ASSERT_TRUE(wait_until([&] { return logged("[wall] loading device list").size() == loads + 1; }));
    EXPECT_EQ(selector()->currentIndex(), 1);
    orvane::test::spin_for(100);
    EXPECT_EQ(logged("[wall] loading device list").size(), loads + 1);

    // A new group named like an old one is selected, not the old one.
    QJsonArray groups = demo_group();
    // demo_group returns a one-element array, so its object is taken out before being appended.
    groups.append(demo_group(2, "常用").at(0));
    standin().set_data(QJsonObject{{"groups", groups}});
    loads = logged("[wall] loading device list").size();
    // The kept inventory is dropped first so that the refresh reads the changed groups from the
    // service.
    api_->invalidate_inventory(kSession);
    // The ids are the groups that existed before. Both groups have the same name, so only the one
    // whose id is not in this set, 2, can be the new one.
    wall->refresh_groups("常用", {"1"});
    ASSERT_TRUE(wait_until([&] { return logged("[wall] loading device list").size() == loads + 1; }));
    // The entry for all groups plus the two real ones; groups() holds only the real ones, hence 2
    // there and 3 here.
    EXPECT_EQ(selector()->count(), 3);
    EXPECT_EQ(selector()->currentData(Qt::UserRole).toString(), "2");
    EXPECT_EQ(logged("[wall] loading device list").last(), "[wall] loading device list group= 2");

    // An error shows and changes nothing else.
    standin().script("GET", "/api/app/rent/allPhone",
                     QJsonObject{{"status", 200}, {"json", QJsonObject{{"code", 500}, {"msg", "分组读取失败"}}}});
    api_->invalidate_inventory(kSession);
    wall->refresh_groups(QString(), {});
    ASSERT_TRUE(wait_until([&] { return status()->isVisible(); }));
    EXPECT_TRUE(status()->text().contains("分组读取失败"));
    EXPECT_EQ(selector()->count(), 3);
    EXPECT_EQ(selector()->currentIndex(), 2);
    EXPECT_EQ(wall->groups().size(), 2u);
}

// A wall whose grid viewport is exactly `viewport` px wide.
QSize wall_size_for_viewport(int viewport) { return QSize(346 + viewport, 900); }

TEST_F(DeviceListTest, GridColumnsAndCardSizes)
{
    QJsonArray devices;
    for (int i = 1; i <= 7; ++i)
        devices.append(device_json(i, QStringLiteral("设备%1").arg(i)));
    standin().set_data(QJsonObject{{"devices", devices}});
    ui::DeviceWall* wall = loaded_wall(wall_size_for_viewport(1000));
    auto* area = wall_->findChild<QScrollArea*>("deviceScrollArea");
    ASSERT_EQ(area->viewport()->width(), 1000);
    // Of 1000 px, 42 go to the side margins and 52 to four gaps of 13, which leaves 906 for five
    // columns, or 181.2 each. The tile size takes 181 of that.
    EXPECT_EQ(wall->preview_tile_size(), QSize(181, 322));
    auto* grid = static_cast<QGridLayout*>(wall_->findChild<QWidget*>("deviceGrid")->layout());
    // The widths add up to 906. Rounding the running edges 181.2, 362.4, 543.6, 724.8 and 906
    // gives 181, 362, 544, 725 and 906, so the spare pixel falls to the third column.
    const int widths[] = {181, 181, 182, 181, 181};
    for (int j = 0; j < 5; ++j)
        EXPECT_EQ(grid->columnMinimumWidth(j), widths[j]) << j;
    // The seventh card belongs to the second row, at y 16 + 322 + 13 = 351. Once it is below 322
    // the layout has been applied and geometry can be read.
    ASSERT_TRUE(wait_until([&] { return wall->cells()[6]->geometry().y() > 322; }));
    int x = 21;
    for (int i = 0; i < 7; ++i) {
        ui::PhoneFrame* card = wall->cells()[std::size_t(i)];
        EXPECT_EQ(card->size(), QSize(widths[i % 5], 322)) << i;
        // The host leaves 1 px of the card's rim on each side: 181 by 322 becomes 179 by 320.
        EXPECT_EQ(wall->preview_hosts()[std::size_t(i)]->size(), QSize(widths[i % 5] - 2, 320)) << i;
        EXPECT_EQ(card->geometry().topLeft(), QPoint(x, 16 + (i / 5) * (322 + 13))) << i;
        // Each step adds the column's width and the gap, 21 to 215 for the first one; after the
        // fifth column it returns to the left margin.
        x = i % 5 == 4 ? 21 : x + widths[i % 5] + 13;
        auto* clip = qobject_cast<ui::PreviewClipEffect*>(wall->preview_hosts()[std::size_t(i)]->graphicsEffect());
        ASSERT_NE(clip, nullptr);
        EXPECT_NEAR(clip->radius(), 20.12, 1e-9);
        // Its outline follows 3 px around it.
        EXPECT_EQ(wall->outlines()[std::size_t(i)]->geometry(), card->geometry().adjusted(-3, -3, 3, 3)) << i;
    }
    // The grid's width fits the viewport: W = 958 plus the margins.
    EXPECT_LE(wall->cells()[4]->geometry().right() + 1 + 21, 1000);

    // The look: five dark rims on the white grid at their places.
    const QImage image = orvane::test::render_widget(area->viewport(), 1.0, Qt::white);
    for (int i = 0; i < 5; ++i) {
        const QRect card = wall->cells()[std::size_t(i)]->geometry();
        EXPECT_LT(orvane::test::darkest(image, QRect(card.left(), card.center().y(), 2, 1)), 128) << i;
        // The outline reaches 3 px beyond the card, so the two pixels at 6 and 5 px to its left
        // must be pure white.
        EXPECT_EQ(orvane::test::darkest(image, QRect(card.left() - 6, card.center().y(), 2, 1)), 255) << i;
    }

    // Indexed by density level. The value for level 0 is the one checked above; the loop covers
    // the two steps after it.
    const double radii[] = {20.12, 12.2, 5.6};
    for (int level = 1; level <= 2; ++level) {
        wall->cycle_density();
        auto* clip = qobject_cast<ui::PreviewClipEffect*>(wall->preview_hosts()[0]->graphicsEffect());
        EXPECT_NEAR(clip->radius(), radii[level], 1e-9);
        for (std::size_t i = 0; i < 7; ++i) {
            EXPECT_EQ(wall->cells()[i]->density(), level);
            EXPECT_EQ(wall->outlines()[i]->density(), level);
        }
    }
}

TEST_F(DeviceListTest, PreviewTileSizeTable)
{
    // The narrow cases leave less than 1 px per column. With five columns, margins and gaps take
    // 94 of 98 px and 4 remain; with three, they take 68 of 70 and 2 remain. The size must then
    // stop at a small positive value, never zero or negative.
    struct Case {
        int viewport, orientation, density;
        QSize size;
    } cases[] = {
        {1000, 0, 0, {181, 322}},
        {1000, 1, 0, {310, 175}},
        {13 * 5 + 29 + 4, 0, 0, {1, 2}},  // narrower than 13c + 29 + c
        {13 * 3 + 29 + 2, 1, 0, {1, 1}},
    };
    ui::DeviceWall* wall = loaded_wall();
    auto* area = wall_->findChild<QScrollArea*>("deviceScrollArea");
    for (const Case& c : cases) {
        // Narrower than the page allows: the scroll area alone is resized.
        if (wall->orientation() != c.orientation)
            wall->toggle_orientation();
        // The viewport width is checked right after the resize, since the sizes in the table hold
        // for that width only.
        area->resize(c.viewport, area->height());
        ASSERT_EQ(area->viewport()->width(), c.viewport);
        EXPECT_EQ(wall->preview_tile_size(), c.size) << c.viewport << " " << c.orientation;
    }
    // The last case leaves orientation 1, so this returns to 0 for the checks that follow.
    wall->toggle_orientation();
    // Without a scroll area there is no viewport to measure, and the wall answers with a fixed
    // size for each orientation.
    delete area;
    EXPECT_EQ(wall->orientation(), 0);
    EXPECT_EQ(wall->preview_tile_size(), QSize(192, 341));
    wall->toggle_orientation();
    EXPECT_EQ(wall->preview_tile_size(), QSize(375, 211));
}

TEST_F(DeviceListTest, OrderChangeDisplay)
{
    ui::DeviceWall* wall = loaded_wall();
    QWidget* grid_widget = wall_->findChild<QWidget*>("deviceGrid");
    auto* grid = static_cast<QGridLayout*>(grid_widget->layout());
    auto* placeholder = new QWidget(grid_widget);
    auto* shadow = new ui::PhoneFrame(grid_widget, false);
    ui::PhoneFrame* dragged = wall->cells()[0];
    // Card 0 is being dragged to position 2: the other two move up to columns 0 and 1, and the
    // placeholder fills column 2.
    wall->set_order_drag(0, 2, dragged, placeholder, shadow);
    wall->relayout_grid();
    // Gives column and row as x and y, or -1, -1 for a widget that is not in the layout.
    const auto cell_of = [&](QWidget* w) {
        int r = -1, c = -1, rs = 0, cs = 0;
        const int index = grid->indexOf(w);
        if (index >= 0)
            grid->getItemPosition(index, &r, &c, &rs, &cs);
        return QPoint(c, r);
    };
    EXPECT_EQ(cell_of(wall->cells()[1]), QPoint(0, 0));
    EXPECT_EQ(cell_of(wall->cells()[2]), QPoint(1, 0));
    EXPECT_EQ(cell_of(placeholder), QPoint(2, 0));
    EXPECT_EQ(grid->indexOf(dragged), -1);
    // Qt paints siblings in child order, so the end of the list is the top. From below to above it
    // must be shadow, dragged card, outline, or the card would be hidden by what should lie under
    // it.
    const QObjectList children = grid_widget->children();
    const int n = children.size();
    ASSERT_GE(n, 3);
    EXPECT_EQ(children[n - 3], shadow);
    EXPECT_EQ(children[n - 2], dragged);
    EXPECT_EQ(children[n - 1], dragged->outline_partner());
}

TEST_F(DeviceListTest, SearchFiltersRowsAndCards)
{
    standin().set_data(QJsonObject{{"devices", QJsonArray{device_json(12, "Abc"), device_json(2, "Xyz"),
                                                          device_json(3, "Other"), device_json(4, "More")}}});
    ui::DeviceWall* wall = loaded_wall();
    // A device whose rent id holds "ab".
    core::DeviceSummary renamed = wall->devices()[1];
    // Changes the record and its search text; the card's deviceId property stays "2", which is why
    // the expected ids below still say 2.
    renamed.rent_id = "7ab";
    wall->update_device_row(1, renamed);
    auto* search = wall_->findChild<QLineEdit*>("sidebarSearchInput");
    auto* empty = wall_->findChild<QLabel*>("wallFilterEmpty");
    const auto shown_cards = [&] {
        std::vector<QString> ids;
        for (const auto& card : wall->cells())
            if (card->isVisible())
                ids.push_back(card->property("deviceId").toString());
        return ids;
    };
    // Outer blanks are trimmed and case is ignored: "ab" is found in "abc 12" through the nickname
    // and in "xyz 7ab" through the rent id.
    search->setText(" AB ");
    EXPECT_EQ(shown_cards(), (std::vector<QString>{"12", "2"}));
    EXPECT_TRUE(row(0)->isVisible());
    EXPECT_TRUE(row(1)->isVisible());
    EXPECT_TRUE(row(2)->isHidden());
    EXPECT_EQ(row_label(0, "deviceListIndex"), "1");
    EXPECT_EQ(row_label(1, "deviceListIndex"), "2");
    EXPECT_FALSE(empty->isVisible());

    // The inner space is kept, so the text may span both parts: "c 1" lies across nickname and id
    // in "abc 12".
    search->setText("c 1");
    EXPECT_EQ(shown_cards(), (std::vector<QString>{"12"}));
    // Hidden cards keep their slot.
    EXPECT_EQ(wall->tile_slots().size(), 4u);
    EXPECT_TRUE(wall->cells()[3]);

    search->setText("no such device");
    EXPECT_TRUE(shown_cards().empty());
    EXPECT_TRUE(empty->isVisible());
    EXPECT_EQ(empty->geometry(), wall_->findChild<QScrollArea*>("deviceScrollArea")->viewport()->rect());

    search->setText("o");  // "Xyz 7ab" does not match
    EXPECT_FALSE(empty->isVisible());
    std::vector<QWidget*> rows;
    for (std::size_t i = 0; i < 4; ++i)
        if (row(i)->isVisible())
            rows.push_back(row(i));
    ASSERT_EQ(rows.size(), 2u);
    // Numbers follow the visible rows: the two matches, third and fourth in the list, read 1 and
    // 2.
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows[i]->findChild<QLabel*>("deviceListIndex")->text(), QString::number(i + 1));

    // Rows sit on the fractional pitch.
    wall_->findChild<QWidget*>("sidebarDeviceList")->layout()->activate();
    QLabel* name = rows[0]->findChild<QLabel*>("deviceListName");
    const QRawFont raw = QRawFont::fromFont(name->font());
    // A row's height is the rounded font metrics, the scaled padding above and below, and 2 px
    // more. The scaled part can be fractional, so p is kept as a double.
    const double p = std::lround(raw.ascent()) + std::lround(raw.descent()) + std::lround(raw.leading()) +
                     2 * ui::components::scale_design_px(8) + 2;
    const double step = p + ui::components::scale_design_px(2);
    double y = 0;
    for (QWidget* r : rows) {
        // Heights come from rounded edges, not from a rounded height, so errors do not add up. For
        // example, with p 29.4 and a step of 31.3 the first row is 29 px high, while the second
        // runs from 31 to 61 and is 30.
        EXPECT_EQ(r->height(), std::lround(y + p) - std::lround(y));
        EXPECT_EQ(r->geometry().top() - rows[0]->geometry().top(), std::lround(y));
        y += step;
    }
    // QRect::bottom() is the last row of pixels inside, so 1 is added to get the edge. The whole
    // block must match the unrounded sum, rounded once.
    EXPECT_EQ(rows.back()->geometry().bottom() + 1 - rows[0]->geometry().top(), std::lround((rows.size() - 1) * step + p));

    search->clear();
    EXPECT_EQ(shown_cards().size(), 4u);
}

TEST_F(DeviceListTest, EmptyListShowsNoFilterLabel)
{
    standin().set_data(QJsonObject{{"devices", QJsonArray{}}});
    ui::DeviceWall* wall = loaded_wall();
    EXPECT_EQ(status()->text(), "已加载 0 台设备");
    EXPECT_EQ(wall->list_empty(), std::optional<bool>(true));
    wall_->findChild<QLineEdit*>("sidebarSearchInput")->setText("x");
    // The label is for a filter that hides existing devices. With no devices it stays hidden even
    // though the search text matches nothing.
    EXPECT_FALSE(wall_->findChild<QLabel*>("wallFilterEmpty")->isVisible());
}

TEST_F(DeviceListTest, DeviceInGroup)
{
    core::GroupSummary group{"1", "常用", {"5101", "5103"}};
    core::DeviceSummary own;
    own.phone_id = "5101";
    EXPECT_TRUE(ui::device_in_group(own, group));
    own.phone_id = "5102";
    EXPECT_FALSE(ui::device_in_group(own, group));
    // A device shared by someone else is not counted as a member even when the group lists its
    // phone id.
    core::DeviceSummary received;
    received.phone_id = "5103";
    received.is_shared = true;
    EXPECT_FALSE(ui::device_in_group(received, group));
}

TEST_F(DeviceListTest, RepliesAfterTheWallIsGone)
{
    loaded_wall();
    standin().script("GET", "/api/app/rent/allPhone",
                     QJsonObject{{"status", 200},
                                 {"delay", 0.3},
                                 {"json", QJsonObject{{"code", 200},
                                                      {"data", QJsonObject{{"group", demo_group()},
                                                                           {"wallData", three_devices()}}}}}});
    // Both calls are still waiting for the delayed reply when the wall is destroyed, so both of
    // their callbacks are put to the test.
    wall_->reload_devices();
    wall_->refresh_groups(QString(), {});
    ASSERT_TRUE(wait_until([] { return standin().count("/api/app/rent/allPhone") == 2; }));
    // Counted just before the wall goes. A callback that still ran could start a load and add a
    // line.
    const int loads = logged("[wall] loading device list").size();
    wall_.reset();
    // Runs the event loop well past the 0.3 delay, so the reply arrives while no wall exists.
    orvane::test::spin_for(600);
    EXPECT_EQ(logged("[wall] loading device list").size(), loads);
}

}  // namespace
