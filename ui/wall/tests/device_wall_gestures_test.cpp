// The wall's pointer gestures driven by real X input (xdotool) on a shown
// wall against the stand-in: clicks, bands, the order drag and its save,
// double clicks, cancelling, passthrough.
#include "ui/wall/device_wall.h"
#include "ui/wall/tests/device_wall_fixture.h"
#include "ui/wall/tests/wall_dialog_driver.h"

#include "tests/support/x_input.h"
#include "ui/preview/device_preview.h"
#include "ui/wall/home_check_box.h"
#include "ui/wall/phone_frame.h"
#include "tests/support/file_environment.h"

#include <QApplication>
#include <QDialog>
#include <QGraphicsDropShadowEffect>
#include <QGridLayout>
#include <QJsonArray>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace orvane;
using orvane::test::DeviceWallTest;
using orvane::test::standin;
using orvane::test::wait_until;

namespace {

const auto* const env = orvane::test::add_file_environment(__FILE__, new orvane::test::ApiTestEnvironment);

using Ids = std::vector<std::string>;

class GestureTest : public DeviceWallTest {
protected:
    void TearDown() override
    {
        // A failed step leaves no button or key held for the next test.
        test::x_release();
        test::x_key_up("ctrl");
        DeviceWallTest::TearDown();
    }
    // A shown wall listing `count` devices, every card placed.
    ui::DeviceWall* wall_with(int count, QSize size = QSize(1400, 860))
    {
        standin().set_data(QJsonObject{{"devices", test::numbered_devices(count)}, {"groups", QJsonArray{}}, {"new_user", false}});
        ui::DeviceWall* wall = make_wall(size);
        EXPECT_TRUE(wait_until([&] {
            return int(wall->cells().size()) == count && wall->cells().back() && wall->cells().back()->isVisible();
        }));
        test::x_move(QPoint(2500, 1400));
        return wall;
    }
    // For presses on a card that must stay clicks or bands: press, move and
    // release are separate xdotool runs, which a loaded machine can stretch
    // past the long press.
    void never_lift() { wall_->press_timer().setInterval(3600000); }
    QWidget* cell(std::size_t i) { return wall_->cells().at(i); }
    QWidget* grid() { return child("deviceGrid"); }
    QScrollArea* grid_area() { return child<QScrollArea>("deviceScrollArea"); }
    QWidget* row(std::size_t i) { return wall_->tick_boxes().at(i)->parentWidget(); }
    Ids ticks() { return wall_->checked_device_ids(); }
    // The order the grid shows: device ids by layout cell, row by row.
    Ids shown_order()
    {
        auto* layout = static_cast<QGridLayout*>(grid()->layout());
        Ids order;
        for (int r = 0; r < layout->rowCount(); ++r)
            for (int c = 0; c < layout->columnCount(); ++c)
                if (QLayoutItem* item = layout->itemAtPosition(r, c); item && item->widget())
                    order.push_back(item->widget()->property("deviceId").toString().toStdString());
        return order;
    }
    Ids listed()
    {
        Ids ids;
        for (const auto& device : wall_->devices())
            ids.push_back(device.rent_id);
        return ids;
    }
    // A point of the grid below every card.
    QPoint empty_grid_point(int x_in_cell = 40)
    {
        return QPoint(cell(0)->mapToGlobal(QPoint(x_in_cell, 0)).x(),
                      cell(0)->mapToGlobal(QPoint(0, cell(0)->height() + 60)).y());
    }
    void drag_to(const QPoint& from, const QPoint& to)
    {
        ASSERT_TRUE(test::x_move(from));
        ASSERT_TRUE(test::x_press());
        ASSERT_TRUE(test::x_move(to));
        ASSERT_TRUE(test::x_release());
    }
    // Presses and holds on a cell until its long press lifts it.
    void lift(QWidget* target, QPoint offset = QPoint())
    {
        ASSERT_TRUE(test::x_move(test::global_centre(target) + offset));
        ASSERT_TRUE(test::x_press());
        ASSERT_TRUE(wait_until([&] { return wall_->dragged_cell() != nullptr; }));
    }
};

TEST_F(GestureTest, ClicksTickUntickAndClear)
{
    ui::DeviceWall* wall = wall_with(4);
    never_lift();
    ASSERT_TRUE(test::x_click(test::global_centre(cell(2))));
    EXPECT_EQ(ticks(), Ids({"3"}));
    // Under 4 px of movement is still a click. (Presses 20 px apart: no
    // double click.)
    const QPoint at = test::global_centre(cell(0));
    drag_to(at, at + QPoint(3, 0));
    EXPECT_EQ(ticks(), Ids({"3", "1"}));
    drag_to(at + QPoint(0, 20), at + QPoint(2, 22));
    EXPECT_EQ(ticks(), Ids({"3"}));
    // Ctrl click toggles as well.
    ASSERT_TRUE(test::x_key_down("ctrl"));
    ASSERT_TRUE(test::x_click(test::global_centre(cell(1))));
    ASSERT_TRUE(test::x_key_up("ctrl"));
    EXPECT_EQ(ticks(), Ids({"3", "2"}));
    EXPECT_TRUE(cell(1)->property("selected").toBool());
    // Empty grid space clears every tick.
    ASSERT_TRUE(test::x_click(empty_grid_point()));
    EXPECT_EQ(ticks(), Ids());

    // A row's name, index and expiry and the row itself toggle its device.
    struct RowCase {
        const char* part;
        Ids after;
    };
    const RowCase rows[] = {{"deviceListName", {"2"}},
                            {"deviceListIndex", {}},
                            {"deviceListExpiry", {"2"}},
                            {nullptr, {}}};
    for (const RowCase& c : rows) {
        QWidget* target = c.part ? row(1)->findChild<QWidget*>(c.part) : row(1);
        ASSERT_TRUE(target) << c.part;
        const QPoint point = c.part ? test::global_centre(target) : row(1)->mapToGlobal(QPoint(row(1)->width() - 2, 3));
        ASSERT_TRUE(test::x_click(point));
        EXPECT_EQ(ticks(), c.after) << (c.part ? c.part : "row");
    }
    EXPECT_EQ(wall->selection_box(), nullptr);
}

TEST_F(GestureTest, BandThreshold)
{
    ui::DeviceWall* wall = wall_with(4);
    struct Case {
        QPoint move;
        bool band;
    };
    const Case cases[] = {{{4, 0}, true}, {{3, 3}, true}, {{3, 0}, false}, {{2, 2}, false}};
    int x = 20;
    for (const Case& c : cases) {
        x += 30;  // no double click
        // A device menu open under the wall goes when a band starts.
        auto* menu = new QDialog(wall);
        menu->setObjectName("contextMenu");
        menu->show();
        const QPoint from = empty_grid_point(x);
        ASSERT_TRUE(test::x_move(from));
        ASSERT_TRUE(test::x_press());
        ASSERT_TRUE(test::x_move(from + c.move));
        QFrame* box = wall->selection_box();
        EXPECT_EQ(box != nullptr, c.band) << c.move.x() << "," << c.move.y();
        EXPECT_EQ(menu->isVisible(), !c.band);
        if (box) {
            EXPECT_EQ(box->objectName(), "deviceSelectionBox");
            EXPECT_EQ(box->parentWidget(), grid_area()->viewport());
            EXPECT_TRUE(box->testAttribute(Qt::WA_TransparentForMouseEvents));
            EXPECT_EQ(box->styleSheet(),
                      "QFrame { background:rgba(17,17,17,6); border:1px solid #969aa3; border-radius:8px; }");
            EXPECT_TRUE(box->isVisible());
            EXPECT_FALSE(wall->press_timer().isActive());
            EXPECT_TRUE(wall->band_scroll_timer().isActive());
        }
        ASSERT_TRUE(test::x_release());
        EXPECT_EQ(wall->selection_box(), nullptr);
        EXPECT_FALSE(wall->band_scroll_timer().isActive());
        delete menu;
    }
}

TEST_F(GestureTest, BandTicksFollowTheBand)
{
    ui::DeviceWall* wall = wall_with(4);
    // From below the cards up into the second and third.
    const QPoint from = empty_grid_point(cell(1)->width() + 20);
    const int into_cards = test::global_centre(cell(1)).y();
    ASSERT_TRUE(test::x_move(from));
    ASSERT_TRUE(test::x_press());
    const int right_of_1 = cell(1)->mapToGlobal(QPoint(0, 0)).x() + cell(1)->width();
    ASSERT_TRUE(test::x_move(QPoint(cell(2)->mapToGlobal(QPoint(20, 0)).x(), into_cards)));
    EXPECT_EQ(ticks(), Ids({"2", "3"}));
    // The band leaves the third card: it leaves the ticks.
    ASSERT_TRUE(test::x_move(QPoint(right_of_1 + 1, into_cards)));
    EXPECT_EQ(ticks(), Ids({"2"}));
    // A band whose edge touches a card leaves it out.
    const int left_of_1 = cell(1)->mapToGlobal(QPoint(0, 0)).x();
    ASSERT_TRUE(test::x_release());
    ASSERT_TRUE(test::x_move(QPoint(left_of_1 - 20, empty_grid_point().y())));
    ASSERT_TRUE(test::x_press());
    ASSERT_TRUE(test::x_move(QPoint(left_of_1, into_cards)));
    EXPECT_EQ(ticks(), Ids({"1"}));
    ASSERT_TRUE(test::x_move(QPoint(left_of_1 + 1, into_cards)));
    EXPECT_EQ(ticks(), Ids({"1", "2"}));
    ASSERT_TRUE(test::x_release());
    EXPECT_EQ(ticks(), Ids({"1", "2"}));

    // With Ctrl at the press the earlier ticks stay first and never leave.
    ASSERT_TRUE(test::x_click(test::global_centre(cell(3))));
    ASSERT_TRUE(test::x_click(test::global_centre(cell(1))));
    EXPECT_EQ(ticks(), Ids({"1", "4"}));
    ASSERT_TRUE(test::x_key_down("ctrl"));
    ASSERT_TRUE(test::x_move(from));
    ASSERT_TRUE(test::x_press());
    ASSERT_TRUE(test::x_key_up("ctrl"));
    ASSERT_TRUE(test::x_move(QPoint(test::global_centre(cell(0)).x(), into_cards)));
    EXPECT_EQ(ticks(), Ids({"1", "4", "2"}));
    ASSERT_TRUE(test::x_move(QPoint(test::global_centre(cell(3)).x(), into_cards)));
    EXPECT_EQ(ticks(), Ids({"1", "4", "2", "3"}));
    ASSERT_TRUE(test::x_move(from + QPoint(5, 0)));
    EXPECT_EQ(ticks(), Ids({"1", "4"}));
    ASSERT_TRUE(test::x_release());

    // The same over the sidebar's rows, from the list's empty space.
    ASSERT_TRUE(test::x_click(empty_grid_point()));
    EXPECT_EQ(ticks(), Ids());
    QWidget* list = child("sidebarDeviceList");
    const QPoint below_rows = row(3)->mapToGlobal(QPoint(row(3)->width() / 2, row(3)->height() + 40));
    ASSERT_TRUE(list->rect().contains(list->mapFromGlobal(below_rows)));
    ASSERT_TRUE(test::x_move(below_rows));
    ASSERT_TRUE(test::x_press());
    ASSERT_TRUE(test::x_move(test::global_centre(row(2))));
    EXPECT_EQ(ticks(), Ids({"3", "4"}));
    EXPECT_EQ(wall->selection_box()->parentWidget(), child<QScrollArea>("sidebarDeviceScroll")->viewport());
    ASSERT_TRUE(test::x_release());
    EXPECT_EQ(ticks(), Ids({"3", "4"}));
}

TEST_F(GestureTest, BandAutoScroll)
{
    ui::DeviceWall* wall = wall_with(20);
    never_lift();  // the band starts on a card
    QScrollBar* bar = grid_area()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 300);
    bar->setValue(200);
    QWidget* viewport = grid_area()->viewport();
    const QPoint origin = viewport->mapToGlobal(QPoint(0, 0));
    ASSERT_TRUE(test::x_move(origin + QPoint(viewport->width() - 30, 200)));
    ASSERT_TRUE(test::x_press());
    ASSERT_TRUE(test::x_move(origin + QPoint(viewport->width() - 60, 10)));
    ASSERT_NE(wall->selection_box(), nullptr);
    // One step of the 16 ms timer at a time.
    wall->band_scroll_timer().stop();
    struct Case {
        int y;
        int step;
    };
    const Case cases[] = {{10, -7}, {23, -1}, {24, 0}, {viewport->height() - 24, 0},
                          {viewport->height() + 30, 12}};
    for (const Case& c : cases) {
        ASSERT_TRUE(test::x_move(origin + QPoint(viewport->width() - 60, c.y)));
        wall->band_scroll_timer().stop();
        bar->setValue(200);
        wall->update_selection_band(true);
        EXPECT_EQ(bar->value(), 200 + c.step) << c.y;
    }
    ASSERT_TRUE(test::x_release());
}

TEST_F(GestureTest, LongPressLiftsTheCell)
{
    ui::DeviceWall* wall = wall_with(5);
    const double radii[] = {20.12, 12.2, 5.6};
    for (int density = 0; density < 3; ++density) {
        while (wall->density() != density)
            wall->cycle_density();
        QWidget* source = cell(1);
        const QSize size = source->size();
        const QRect before = source->geometry();
        lift(source);
        EXPECT_EQ(wall->dragged_cell(), source);
        EXPECT_EQ(wall->drag_source_index(), 1);
        EXPECT_EQ(wall->drag_target_index(), 1);
        EXPECT_NEAR(source->property("previewOrderCornerRadius").toDouble(), radii[density], 1e-9);
        // The placeholder holds the slot; the shadow travels with the cell.
        auto* layout = static_cast<QGridLayout*>(grid()->layout());
        QWidget* placeholder = layout->itemAtPosition(0, 1)->widget();
        ASSERT_NE(placeholder, source);
        EXPECT_EQ(placeholder->size(), size);
        // Placed by the next layout pass, which a loaded machine may not
        // have run when the lift was seen.
        ASSERT_TRUE(wait_until([&] { return placeholder->geometry() == before; }))
            << placeholder->x() << "," << placeholder->y();
        EXPECT_TRUE(placeholder->testAttribute(Qt::WA_TransparentForMouseEvents));
        EXPECT_EQ(layout->indexOf(source), -1);
        ui::PhoneFrame* shadow = nullptr;
        for (auto* frame : grid()->findChildren<ui::PhoneFrame*>(QString(), Qt::FindDirectChildrenOnly))
            if (qobject_cast<QGraphicsDropShadowEffect*>(frame->graphicsEffect()))
                shadow = frame;
        ASSERT_NE(shadow, nullptr);
        auto* effect = static_cast<QGraphicsDropShadowEffect*>(shadow->graphicsEffect());
        EXPECT_EQ(effect->blurRadius(), 16);
        EXPECT_EQ(effect->offset(), QPointF(0, 5));
        EXPECT_EQ(effect->color(), QColor(0, 0, 0, 44));
        EXPECT_EQ(shadow->density(), density);
        EXPECT_EQ(shadow->geometry(), source->geometry());
        EXPECT_TRUE(shadow->testAttribute(Qt::WA_TransparentForMouseEvents));
        // The cell follows the pointer, the shadow with it.
        ASSERT_TRUE(test::x_move(test::global_centre(placeholder) + QPoint(0, 40)));
        EXPECT_EQ(source->geometry(), before.translated(0, 40));
        EXPECT_EQ(shadow->geometry(), source->geometry());
        // Dropped on its own slot: nothing saved, every part gone.
        ASSERT_TRUE(test::x_release());
        EXPECT_EQ(wall->dragged_cell(), nullptr);
        EXPECT_FALSE(source->property("previewOrderCornerRadius").isValid());
        EXPECT_EQ(wall->drag_source_index(), -1);
        EXPECT_EQ(layout->itemAtPosition(0, 1)->widget(), source);
        EXPECT_EQ(grid()->findChildren<ui::PhoneFrame*>().size(), 10u);
    }
    EXPECT_EQ(standin().count("/api/app/clientUser/update"), 0);
    EXPECT_EQ(ticks(), Ids());
}

TEST_F(GestureTest, OneDeviceLiftsNothingButBands)
{
    ui::DeviceWall* wall = wall_with(1);
    const QPoint at = test::global_centre(cell(0));
    ASSERT_TRUE(test::x_move(at));
    ASSERT_TRUE(test::x_press());
    EXPECT_TRUE(wall->press_timer().isActive());
    ASSERT_TRUE(wait_until([&] { return !wall->press_timer().isActive(); }));
    EXPECT_EQ(wall->dragged_cell(), nullptr);
    ASSERT_TRUE(test::x_move(at + QPoint(0, 30)));
    EXPECT_NE(wall->selection_box(), nullptr);
    ASSERT_TRUE(test::x_release());
    EXPECT_EQ(ticks(), Ids({"1"}));
}

TEST_F(GestureTest, NoLiftWithModifierPassthroughOrSaveInFlight)
{
    ui::DeviceWall* wall = wall_with(5);
    // A modifier held at the press.
    ASSERT_TRUE(test::x_key_down("ctrl"));
    ASSERT_TRUE(test::x_move(test::global_centre(cell(0))));
    ASSERT_TRUE(test::x_press());
    ASSERT_TRUE(test::x_key_up("ctrl"));
    EXPECT_FALSE(wall->press_timer().isActive());
    ASSERT_TRUE(test::x_release());
    EXPECT_EQ(ticks(), Ids({"1"}));

    // A save in flight. (Pressed away from the last click: no double click.)
    standin().set_data(QJsonObject{{"order_save_delay", 2.0}});
    lift(cell(0), QPoint(0, 40));
    ASSERT_TRUE(test::x_move(test::global_centre(cell(2))));
    ASSERT_TRUE(test::x_release());
    ASSERT_TRUE(wall->order_save_in_flight());
    ASSERT_TRUE(test::x_move(test::global_centre(cell(4))));
    ASSERT_TRUE(test::x_press());
    EXPECT_FALSE(wall->press_timer().isActive());
    ASSERT_TRUE(test::x_release());
    ASSERT_TRUE(wait_until([&] { return !wall->order_save_in_flight() && listed()[2] == "1"; }));

    // Passthrough: a press on the card's rim starts no long press; empty
    // grid space still bands.
    wall->set_passthrough_mode(true);
    ASSERT_TRUE(test::x_move(cell(3)->mapToGlobal(QPoint(0, cell(3)->height() / 2))));
    ASSERT_TRUE(test::x_press());
    EXPECT_FALSE(wall->press_timer().isActive());
    ASSERT_TRUE(test::x_release());
    const QPoint from = empty_grid_point();
    ASSERT_TRUE(test::x_move(from));
    ASSERT_TRUE(test::x_press());
    ASSERT_TRUE(test::x_move(from + QPoint(10, 10)));
    EXPECT_NE(wall->selection_box(), nullptr);
    ASSERT_TRUE(test::x_release());
}

TEST_F(GestureTest, TargetRuleAndDrop)
{
    ui::DeviceWall* wall = wall_with(5);
    auto* layout = static_cast<QGridLayout*>(grid()->layout());
    auto hover_slot = [&](int slot) {
        QWidget* at = layout->itemAtPosition(0, slot)->widget();
        ASSERT_TRUE(test::x_move(test::global_centre(at)));
    };
    struct Step {
        int slot;
        int target;
        Ids shown;
    };
    // Source 0: (0,0,3) gives 3, then (0,3,2) gives 1.
    lift(cell(0));
    const Step first[] = {{3, 3, {"2", "3", "4", "1", "5"}}, {2, 1, {"2", "1", "3", "4", "5"}}};
    for (const Step& s : first) {
        hover_slot(s.slot);
        EXPECT_EQ(wall->drag_target_index(), s.target) << s.slot;
        Ids shown = shown_order();
        shown[std::size_t(s.target)] = "1";  // the placeholder's slot
        EXPECT_EQ(shown, s.shown);
    }
    // Dropped outside the grid viewport: nothing saved, the order restored.
    ASSERT_TRUE(test::x_move(test::global_centre(child("deviceSidebar"))));
    ASSERT_TRUE(test::x_release());
    EXPECT_EQ(shown_order(), Ids({"1", "2", "3", "4", "5"}));
    EXPECT_EQ(standin().count("/api/app/clientUser/update"), 0);

    // Source 3: (3,3,0) gives 0, then (3,0,1) gives 2; dropped there.
    standin().set_data(QJsonObject{{"order_save_delay", 1.0}});
    lift(cell(3));
    hover_slot(0);
    EXPECT_EQ(wall->drag_target_index(), 0);
    hover_slot(1);
    EXPECT_EQ(wall->drag_target_index(), 2);
    const int polls = standin().count("/api/app/rent/statusList");
    ASSERT_TRUE(test::x_release());
    EXPECT_TRUE(wall->order_save_in_flight());
    EXPECT_EQ(shown_order(), Ids({"1", "2", "4", "3", "5"}));
    // No status poll while the order is being saved.
    wall->poll_statuses();
    ASSERT_TRUE(wait_until([&] { return standin().count("/api/app/clientUser/update") == 1; }));
    const QJsonObject body = standin().requests("/api/app/clientUser/update").at(0).toObject().value("json").toObject();
    EXPECT_EQ(body.value("preview_order").toObject().value("rent_ids").toArray(), (QJsonArray{1, 2, 4, 3, 5}));
    EXPECT_EQ(shown_order(), Ids({"1", "2", "4", "3", "5"}));
    ASSERT_TRUE(wait_until([&] { return !wall->order_save_in_flight(); }));
    // The reload brings the order the service now holds.
    ASSERT_TRUE(wait_until([&] { return listed() == Ids({"1", "2", "4", "3", "5"}); }));
    EXPECT_EQ(shown_order(), Ids({"1", "2", "4", "3", "5"}));
    EXPECT_EQ(standin().count("/api/app/rent/statusList"), polls);
    EXPECT_EQ(ticks(), Ids());
}

TEST_F(GestureTest, TheDroppedOrderStaysWhileItsSaveIsInFlight)
{
    ui::DeviceWall* wall = wall_with(4);
    // The save waits at the service; then the service takes it for real.
    standin().script("POST", "/api/app/clientUser/update", QJsonObject{{"hold", "save"}, {"pass", true}});
    lift(cell(0));
    ASSERT_TRUE(test::x_move(test::global_centre(cell(2))));
    ASSERT_TRUE(test::x_release());
    ASSERT_TRUE(wall->order_save_in_flight());
    const Ids dropped{"2", "3", "1", "4"};
    EXPECT_EQ(shown_order(), dropped);
    ASSERT_TRUE(wait_until([&] { return standin().count("/api/app/clientUser/update") == 1; }));

    // Meanwhile the list comes again (in the service's old order), the
    // passthrough switch goes on and off, the search changes, the window
    // loses its focus: the dropped order stays on screen.
    const int loads = test::logged("[wall] device metadata updated").size();
    wall->reload_devices();
    ASSERT_TRUE(wait_until([&] { return test::logged("[wall] device metadata updated").size() > loads; }));
    EXPECT_EQ(listed(), Ids({"1", "2", "3", "4"}));
    EXPECT_EQ(shown_order(), dropped);
    wall->set_passthrough_mode(true);
    wall->set_passthrough_mode(false);
    EXPECT_EQ(shown_order(), dropped);
    QEvent deactivate(QEvent::WindowDeactivate);
    QApplication::sendEvent(wall, &deactivate);
    EXPECT_EQ(shown_order(), dropped);
    EXPECT_TRUE(wall->order_save_in_flight());

    // The save goes through; the list read after it holds the new order.
    standin().release("save");
    ASSERT_TRUE(wait_until([&] { return !wall->order_save_in_flight() && listed() == dropped; }));
    EXPECT_EQ(shown_order(), dropped);
    EXPECT_EQ(wall->drag_source_index(), -1);
}

TEST_F(GestureTest, RefusedSaveRestoresAndReloads)
{
    ui::DeviceWall* wall = wall_with(3);
    standin().script_json("POST", "/api/app/clientUser/update",
                          QJsonObject{{"code", 409}, {"msg", "<b>x</b> 设备清单已变化，请刷新后重新拖动"}});
    const int loads = standin().count("/api/app/rent/allPhone");
    test::DialogScript script({{"warning", test::shows("appMessageDialog"), [] {
                                    test::FormDialog* box = test::open_dialog("appMessageDialog");
                                    EXPECT_EQ(box->windowTitle(), "保存预览顺序");
                                    auto* text = test::part<QLabel>(box, "appMessageText");
                                    EXPECT_EQ(text->text(), "<b>x</b> 设备清单已变化，请刷新后重新拖动");
                                    EXPECT_EQ(text->textFormat(), Qt::PlainText);
                                    test::click(box, "appMessageSubmit");
                                }}});
    lift(cell(0));
    ASSERT_TRUE(test::x_move(test::global_centre(cell(2))));
    ASSERT_TRUE(test::x_release());
    ASSERT_TRUE(wait_until([&] { return script.done() && standin().count("/api/app/rent/allPhone") > loads; }));
    EXPECT_FALSE(wall->order_save_in_flight());
    EXPECT_EQ(wall->drag_source_index(), -1);
    EXPECT_EQ(shown_order(), Ids({"1", "2", "3"}));
}

TEST_F(GestureTest, HidingOrDeactivatingCancels)
{
    ui::DeviceWall* wall = wall_with(3);
    // Hiding mid-drag restores the order and sends nothing.
    lift(cell(0));
    ASSERT_TRUE(test::x_move(test::global_centre(cell(2))));
    EXPECT_EQ(wall->drag_target_index(), 2);
    wall->hide();
    EXPECT_EQ(wall->dragged_cell(), nullptr);
    EXPECT_EQ(wall->drag_source_index(), -1);
    EXPECT_EQ(shown_order(), Ids({"1", "2", "3"}));
    ASSERT_TRUE(test::x_release());
    wall->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(wall));
    EXPECT_EQ(standin().count("/api/app/clientUser/update"), 0);

    // The window deactivated mid-band (as Qt tells it when another window
    // takes the focus): the box goes.
    ASSERT_TRUE(test::x_move(empty_grid_point()));
    ASSERT_TRUE(test::x_press());
    ASSERT_TRUE(test::x_move(test::global_centre(cell(1))));
    ASSERT_NE(wall->selection_box(), nullptr);
    QEvent deactivate(QEvent::WindowDeactivate);
    QApplication::sendEvent(wall, &deactivate);
    EXPECT_EQ(wall->selection_box(), nullptr);
    EXPECT_FALSE(wall->band_scroll_timer().isActive());
    ASSERT_TRUE(test::x_release());
    EXPECT_EQ(standin().count("/api/app/clientUser/update"), 0);
}

TEST_F(GestureTest, DoubleClickOpensOnce)
{
    std::vector<std::string> opened;
    open_device_ = [&](core::DeviceSummary device, core::RealtimePlan, QPointer<ui::DevicePreview>,
                       std::function<void()>) { opened.push_back(device.rent_id); };
    ui::DeviceWall* wall = wall_with(3);
    ASSERT_TRUE(test::x_click(test::global_centre(cell(1)), 2));
    ASSERT_TRUE(wait_until([&] { return opened.size() == 1; }));
    EXPECT_EQ(opened, Ids({"2"}));
    // The first click ticked it; the release after the double click did not untick it.
    EXPECT_EQ(ticks(), Ids({"2"}));
    ASSERT_TRUE(test::x_click(test::global_centre(row(2)->findChild<QWidget*>("deviceListName")), 2));
    ASSERT_TRUE(wait_until([&] { return opened.size() == 2; }));
    EXPECT_EQ(opened, Ids({"2", "3"}));
    EXPECT_EQ(ticks(), Ids({"2", "3"}));
    orvane::test::spin_for(100);
    EXPECT_EQ(opened.size(), 2u);
    (void)wall;
}

TEST_F(GestureTest, PartsDeletedMidGesture)
{
    ui::DeviceWall* wall = wall_with(3);
    // The lifted cell goes: the drag ends on the next tick, nothing saved.
    lift(cell(1));
    QPointer<QWidget> shadow;
    for (auto* frame : grid()->findChildren<ui::PhoneFrame*>(QString(), Qt::FindDirectChildrenOnly))
        if (frame->graphicsEffect())
            shadow = frame;
    ASSERT_TRUE(shadow);
    delete wall->dragged_cell();
    ASSERT_TRUE(wait_until([&] { return wall->drag_source_index() == -1 && !shadow; }));
    ASSERT_TRUE(test::x_move(test::global_centre(cell(2))));
    ASSERT_TRUE(test::x_release());
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
    // The band's box goes: the band goes on.
    const QPoint from = empty_grid_point();
    ASSERT_TRUE(test::x_move(from));
    ASSERT_TRUE(test::x_press());
    ASSERT_TRUE(test::x_move(from + QPoint(20, -20)));
    delete wall->selection_box();
    ASSERT_TRUE(test::x_move(QPoint(test::global_centre(cell(0)).x(), test::global_centre(cell(0)).y())));
    ASSERT_TRUE(test::x_release());
    EXPECT_EQ(ticks(), Ids({"1"}));
    EXPECT_EQ(standin().count("/api/app/clientUser/update"), 0);
}

TEST_F(GestureTest, PressesLeftToTheTile)
{
    std::vector<std::string> opened;
    open_device_ = [&](core::DeviceSummary device, core::RealtimePlan, QPointer<ui::DevicePreview>,
                       std::function<void()>) { opened.push_back(device.rent_id); };
    ui::DeviceWall* wall = wall_with(2);
    ASSERT_TRUE(wait_until([&] { return wall->tiles().at(0) != nullptr; }));
    ui::DevicePreview* tile = wall->tiles().at(0);
    // A drag from the tile's info strip is the strip's: no band, no tick.
    auto* strip = tile->findChild<QWidget*>("devicePreviewInfoOverlay");
    ASSERT_TRUE(strip && strip->isVisible());
    const QPoint on_strip = test::global_centre(strip);
    ASSERT_TRUE(test::x_move(on_strip));
    ASSERT_TRUE(test::x_press());
    ASSERT_TRUE(test::x_move(on_strip + QPoint(30, 0)));
    EXPECT_EQ(wall->selection_box(), nullptr);
    ASSERT_TRUE(test::x_release());
    EXPECT_EQ(ticks(), Ids());

    // Passthrough: the tile takes presses and double clicks itself.
    wall->set_passthrough_mode(true);
    const QPoint middle = tile->mapToGlobal(QPoint(tile->width() / 2, tile->height() / 3));
    ASSERT_TRUE(test::x_click(middle, 2));
    ASSERT_TRUE(test::x_move(middle + QPoint(0, 30)));
    ASSERT_TRUE(test::x_press());
    ASSERT_TRUE(test::x_move(middle + QPoint(30, 60)));
    EXPECT_EQ(wall->selection_box(), nullptr);
    EXPECT_FALSE(wall->press_timer().isActive());
    ASSERT_TRUE(test::x_release());
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(ticks(), Ids());
}

}  // namespace
