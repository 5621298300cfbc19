// The control window's route menu, driven on the real window under Xvfb
// (the kit's menu inside the window's canvas, chosen by clicks on the
// screen), and the automatic route's race through the race-plans source.
#include "ui/control/tests/control_window_fixture.h"

#include "tests/support/wait.h"
#include "ui/components/context_menu.h"
#include "ui/components/window_canvas.h"
#include "ui/components/window_coordinates.h"
#include "ui/control/route_button.h"

#include <QApplication>
#include <QComboBox>
#include <QGraphicsView>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace orvane::ui {
namespace {

using components::ContextEntry;
using components::ContextMenu;

media::ControlVideoDecoder::Result picture(quint64 stream)
{
    media::ControlVideoDecoder::Result r;
    r.stream_id = stream;
    r.ok = true;
    r.image = QImage(360, 640, QImage::Format_RGB32);
    r.image.fill(Qt::blue);
    return r;
}

class ControlRouteMenu : public ControlWindowActions {
protected:
    ControlWindow* shown(core::DeviceSummary device = demo_device(), GlobalRouteSelection route = {"自动选择", ""})
    {
        make(std::move(device), std::move(route));
        window_->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        return window_.get();
    }
    RouteButton* button() const { return child<RouteButton>("controlRouteButton"); }

    // The open route menu: a child of the route button.
    ContextMenu* open_menu() const
    {
        for (QDialog* d : button()->findChildren<QDialog*>(QStringLiteral("contextMenu"), Qt::FindDirectChildrenOnly))
            if (d->isVisible())
                return static_cast<ContextMenu*>(d);
        return nullptr;
    }
    static QList<ContextEntry*> entries(ContextMenu& menu)
    {
        QList<ContextEntry*> out;
        for (QWidget* w : menu.body()->findChildren<QWidget*>(QStringLiteral("contextMenuEntry")))
            out << static_cast<ContextEntry*>(w);
        return out;
    }
    static QStringList labels(ContextMenu& menu)
    {
        QStringList out;
        for (ContextEntry* e : entries(menu))
            out << e->label();
        return out;
    }

    // Clicks the route button and runs `during` with the menu once it
    // shows; returns when the menu has closed (a watchdog closes a menu
    // left open).
    void with_menu(const std::function<void(ContextMenu&)>& during)
    {
        QPointer<RouteButton> b(button());
        QTimer::singleShot(0, b, [this, during] {
            ContextMenu* menu = nullptr;
            if (!test::wait_until([&] { return (menu = open_menu()) != nullptr; }, 5000)) {
                ADD_FAILURE() << "the route menu did not show";
                return;
            }
            QPointer<ContextMenu> guarded(menu);
            during(*menu);
            if (!guarded)
                return;
            QTimer::singleShot(5000, guarded, [guarded] {
                if (!guarded || !guarded->isVisible())
                    return;
                ADD_FAILURE() << "the route menu stayed open";
                guarded->reject();
            });
        });
        QTest::mouseClick(b, Qt::LeftButton, Qt::NoModifier, QPoint(b->width() / 2, b->height() / 2));
    }

    // A press and release at the entry's place on the screen: through the
    // canvas that shows the window's content and the menu.
    void click_on_screen(QWidget* entry)
    {
        QGraphicsView* view = window_->canvas();
        const QPointF centre = map_rect_to_window(entry).center();
        const QPoint at = (centre - QPointF(view->viewport()->mapTo(window_.get(), QPoint(0, 0)))).toPoint();
        QTest::mouseMove(view->viewport(), at);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    }
    void choose(int index)
    {
        with_menu([this, index](ContextMenu& menu) { click_on_screen(entries(menu).at(index)); });
    }
};

TEST_F(ControlRouteMenu, ListsEveryRouteWithTheCurrentOneCheckedRightAlignedUnderTheButton)
{
    shown();
    QStringList seen;
    QList<bool> checked, checkable;
    QRectF plate, on_button, page;
    with_menu([&](ContextMenu& menu) {
        seen = labels(menu);
        for (ContextEntry* e : entries(menu)) {
            checked << e->isChecked();
            checkable << e->isCheckable();
        }
        plate = map_rect_to_screen(menu.body());
        on_button = map_rect_to_screen(button());
        page = map_rect_to_screen(window_->page());
        QTest::keyClick(&menu, Qt::Key_Escape);
    });
    EXPECT_EQ(seen, QStringList({"自动(未连接)", "电信", "移动", "联通", "移动B"}));
    EXPECT_EQ(checked, QList<bool>({true, false, false, false, false}));
    EXPECT_EQ(checkable, QList<bool>({true, true, true, true, true}));
    // 6 px below the button; right-aligned with it, as far as the kit keeps
    // its menus 12 px inside the window.
    const double scale = on_button.width() / button()->width();
    ASSERT_GT(scale, 0.3);
    EXPECT_NEAR(plate.top(), on_button.bottom() + 6 * scale, 1.5);
    EXPECT_NEAR(plate.right(), std::min(on_button.right(), page.right() - 12 * scale), 1.5);
    EXPECT_EQ(window_->route_menu_position(200),
              (on_button.topLeft() + QPointF(button()->width() - 200, button()->height() + 6) * scale).toPoint());

    // Dismissed: nothing changed, nothing asked or published.
    EXPECT_EQ(window_->current_route(), (GlobalRouteSelection{"自动选择", ""}));
    EXPECT_TRUE(requested_.empty());
    EXPECT_TRUE(global_.empty());

    // The checked entry follows the selector.
    child<QComboBox>("controlRouteSelector")->setCurrentIndex(2);
    with_menu([&](ContextMenu& menu) {
        checked.clear();
        for (ContextEntry* e : entries(menu))
            checked << e->isChecked();
        QTest::keyClick(&menu, Qt::Key_Escape);
    });
    EXPECT_EQ(checked, QList<bool>({false, false, true, false, false}));
}

TEST_F(ControlRouteMenu, AChoiceRestartsTheStreamOnItAndBecomesTheGlobalRoute)
{
    shown();
    install_race_source();
    choose(3);
    EXPECT_EQ(window_->current_route(), (GlobalRouteSelection{"联通", "10.0.0.3:443"}));
    EXPECT_EQ(child<QComboBox>("controlRouteSelector")->currentIndex(), 3);
    ASSERT_EQ(requested_.size(), 1u);
    EXPECT_EQ(requested_[0], (GlobalRouteSelection{"联通", "10.0.0.3:443"}));
    EXPECT_EQ(global_, std::vector<GlobalRouteSelection>({{"联通", "10.0.0.3:443"}}));
    EXPECT_EQ(spinner()->state(), 1);
    EXPECT_EQ(spinner()->status_text(), "正在切换到 联通…");
    EXPECT_EQ(button()->text(), "--- ms\n联通");
    EXPECT_TRUE(race_replies_.empty());  // a chosen route asks one plan

    // The plan reopens the stream on that route.
    const core::RealtimePlan plan = test::make_plan("ws://10.0.0.3:443/ws/dev-7", 1, false);
    replies_[0](plan, "");
    EXPECT_EQ(window_->surface()->plan().stream_endpoint, plan.stream_endpoint);

    // The current manual route again: reopened and published again.
    choose(3);
    EXPECT_EQ(requested_.size(), 2u);
    EXPECT_EQ(global_.size(), 2u);

    // The automatic entry races the routes, and again while on it.
    choose(0);
    EXPECT_EQ(window_->current_route(), (GlobalRouteSelection{"自动选择", ""}));
    EXPECT_EQ(race_replies_.size(), 1u);
    EXPECT_EQ(requested_.size(), 2u);
    choose(0);
    EXPECT_EQ(race_replies_.size(), 2u);
    EXPECT_EQ(global_.back(), (GlobalRouteSelection{"自动选择", ""}));
    EXPECT_EQ(global_.size(), 4u);
}

TEST_F(ControlRouteMenu, ClosingTheMenuOrTheWindowMeanwhileChangesNothing)
{
    shown();
    // A press outside the menu, in the window, dismisses it.
    with_menu([&](ContextMenu&) {
        QTest::mouseClick(window_->canvas()->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(30, 300));
    });
    EXPECT_TRUE(requested_.empty());
    EXPECT_TRUE(global_.empty());

    // The window closes while the menu is open; a choice after that is dropped.
    with_menu([&](ContextMenu& menu) {
        window_->close();
        entries(menu).at(1)->click();
    });
    EXPECT_EQ(closed_, 1);
    EXPECT_EQ(window_->current_route(), (GlobalRouteSelection{"自动选择", ""}));
    EXPECT_TRUE(requested_.empty());
    EXPECT_TRUE(global_.empty());

    // The window goes away while the menu is open: the menu goes with it.
    shown();
    QPointer<ContextMenu> menu_seen;
    with_menu([&](ContextMenu& menu) {
        menu_seen = &menu;
        window_.reset();
    });
    EXPECT_FALSE(window_);
    EXPECT_TRUE(menu_seen.isNull());
    EXPECT_TRUE(global_.empty());
}

TEST_F(ControlRouteMenu, TheAutomaticEntryNamesTheCarrierOfThePlayingStream)
{
    core::DeviceSummary device = demo_device();
    // The stream plays on 127.0.0.1:9; the entry that is no route does not count.
    device.nodes = {{"默认线路", "127.0.0.1:9"}, {"移动", "10.0.0.2:443"}, {"电信", "127.0.0.1:9"}};
    shown(device);
    EXPECT_EQ(window_->automatic_entry_label(), "自动(未连接)");
    ASSERT_FALSE(sockets_.empty());
    sockets_[0]->cb.on_ready();
    EXPECT_EQ(window_->automatic_entry_label(), "自动(未连接)");  // no own picture yet
    window_->surface()->handle_decoder_result(picture(window_->surface()->hd_stream()));
    ASSERT_TRUE(window_->surface()->first_frame_seen());
    EXPECT_EQ(window_->automatic_entry_label(), "自动(电信)");
    QStringList seen;
    with_menu([&](ContextMenu& menu) {
        seen = labels(menu);
        QTest::keyClick(&menu, Qt::Key_Escape);
    });
    EXPECT_EQ(seen, QStringList({"自动(电信)", "电信", "移动"}));
}

// A plan whose picture value is not 1 never names the carrier: the entry
// reads as before the own picture, also while the stream plays.
TEST_F(ControlRouteMenu, ThePlansPictureValueDecidesWhetherTheCarrierIsNamed)
{
    core::DeviceSummary device = demo_device();
    device.nodes = {{"电信", "127.0.0.1:9"}};
    for (const int value : {0, 2}) {
        plan_.picture = value;
        shown(device);
        ASSERT_FALSE(sockets_.empty());
        sockets_.back()->cb.on_ready();
        window_->surface()->handle_decoder_result(picture(window_->surface()->hd_stream()));
        ASSERT_TRUE(window_->surface()->first_frame_seen());
        EXPECT_EQ(window_->surface()->current_endpoint(), "") << value;
        QStringList seen;
        with_menu([&](ContextMenu& menu) {
            seen = labels(menu);
            QTest::keyClick(&menu, Qt::Key_Escape);
        });
        EXPECT_EQ(seen, QStringList({"自动(未连接)", "电信"})) << value;
    }
}

TEST_F(ControlRouteMenu, ARouteNameWithATabStaysOneLabel)
{
    core::DeviceSummary device = demo_device();
    device.nodes = {{"电信\tCtrl+Q", "10.0.0.1:443"}};
    shown(device);
    QStringList seen, shortcuts;
    with_menu([&](ContextMenu& menu) {
        seen = labels(menu);
        for (ContextEntry* e : entries(menu))
            shortcuts << e->shortcut_text();
        // The name's "shortcut" is no shortcut.
        QTest::keyClick(&menu, Qt::Key_Q, Qt::ControlModifier);
        QTest::keyClick(&menu, Qt::Key_Escape);
    });
    EXPECT_EQ(seen, QStringList({"自动(未连接)", "电信 Ctrl+Q"}));
    EXPECT_EQ(shortcuts, QStringList({"", ""}));
    EXPECT_TRUE(requested_.empty());
}

// ---- the race-plans source ----------------------------------------------------

TEST_F(ControlRouteMenu, TheAutomaticRouteRacesThePlansOfTheSource)
{
    make(demo_device(), {"移动", "10.0.0.2:443"});
    install_race_source();
    ASSERT_TRUE(requested_.empty());

    // A manual route asks one plan, never a race.
    window_->select_route({"电信", "10.0.0.1:443"}, true);
    EXPECT_EQ(requested_.size(), 1u);
    EXPECT_TRUE(race_replies_.empty());

    // The automatic route asks the source; its valid plans race, in order.
    window_->select_route({"自动选择", ""}, false);
    EXPECT_EQ(requested_.size(), 1u);
    ASSERT_EQ(race_replies_.size(), 1u);
    const std::size_t before = sockets_.size();
    core::RealtimePlan a = test::make_plan("ws://10.0.0.1:443/ws/dev-7", 1, false);
    a.node_id = "a";
    core::RealtimePlan c = test::make_plan("ws://10.0.0.3:443/ws/dev-7", 1, false);
    c.node_id = "c";
    race_replies_[0]({a, core::RealtimePlan{}, c}, "线路不可用");
    EXPECT_EQ(spinner()->state(), 4);
    ASSERT_EQ(window_->surface()->candidates().size(), 2u);
    ASSERT_EQ(sockets_.size(), before + 2);
    EXPECT_EQ(sockets_[before]->plan.node_id, "a");
    EXPECT_EQ(sockets_[before + 1]->plan.node_id, "c");

    // No plans: status 8 with the source's text, or the default.
    window_->restart_stream(true, false);
    EXPECT_TRUE(window_->surface()->candidates().empty());  // the restart cancels the race
    race_replies_.back()({}, "线路不可用");
    EXPECT_EQ(spinner()->state(), 8);
    EXPECT_EQ(spinner()->status_text(), "线路不可用");
    window_->restart_stream(true, false);
    race_replies_.back()({}, "");
    EXPECT_EQ(spinner()->status_text(), "自动线路均不可用");

    // A stale answer does nothing; neither does one after the close.
    window_->restart_stream(true, false);
    ControlWindow::PlansReply stale = race_replies_.back();
    window_->restart_stream(true, false);
    stale({a}, "");
    EXPECT_TRUE(window_->surface()->candidates().empty());
    EXPECT_EQ(spinner()->state(), 1);
    ControlWindow::PlansReply pending = race_replies_.back();
    window_->close();
    pending({a, c}, "");
    EXPECT_TRUE(window_->surface()->candidates().empty());
    ControlWindow::PlansReply orphan = race_replies_.back();
    window_.reset();
    orphan({a}, "");
}

}  // namespace
}  // namespace orvane::ui
