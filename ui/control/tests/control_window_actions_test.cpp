// The control window's tree, title bar, sidebar, route choice, stream
// restarts, sync switch and close, on real widgets under Xvfb with a scripted
// socket under the surface.
#include "ui/control/tests/control_window_fixture.h"

#include "tests/support/test_env.h"
#include "tests/support/wait.h"
#include "ui/components/button.h"
#include "ui/components/style_sheet.h"
#include "ui/components/window_title_bar.h"
#include "ui/control/control_toast.h"
#include "ui/control/route_button.h"
#include "ui/video/d3d_video/tests/renderer_fixture.h"

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QScrollArea>
#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace orvane::ui {
namespace {

TEST_F(ControlWindowActions, TheTreeHasItsNamesParentsAndSizes)
{
    make();
    QWidget* page = window_->page();
    EXPECT_EQ(page->objectName(), "controlPage");
    EXPECT_TRUE(window_->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_FALSE(window_->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(window_->windowTitle(), "云机 7");
    EXPECT_EQ(window_->property("windowDesignSize").toSize(), QSize(593, 1008));
    // The expected sheet goes through the same font step as the window's own. The comparison is on
    // the exact text, so a change of spacing in either copy fails here too.
    EXPECT_EQ(page->styleSheet(), components::apply_ui_font_to_style(
                                      "#controlTitleBarText { color: #111111; }\n"
                                      "#controlPage { background: transparent; }\n"
                                      "#controlMediaStage, #controlSurface { background: #111111; }\n"
                                      "#controlActionSidebar { background: #ffffff; border: none; }\n"
                                      "#controlActionSeparator { border: none; border-top: 0.9px solid #e8e8e8; "
                                      "margin: 2.7px 3.6px; }"));

    auto* title_bar = child("controlTitleBar");
    ASSERT_TRUE(title_bar);
    EXPECT_EQ(title_bar->height(), 38);
    EXPECT_EQ(title_bar->parentWidget(), child("controlContent"));
    auto* grip = child<QLabel>("controlTitleBarIcon");
    ASSERT_TRUE(grip);
    EXPECT_EQ(grip->size(), QSize(7, 12));
    EXPECT_EQ(grip->parentWidget(), title_bar);
    auto* pin = child<WindowTitleCell>("controlPinButton");
    ASSERT_TRUE(pin);
    EXPECT_TRUE(pin->isCheckable());
    EXPECT_EQ(pin->size(), QSize(27, 37));
    const auto cells = title_bar->findChildren<WindowTitleCell*>();
    ASSERT_EQ(cells.size(), 4);
    // The cells sit in a nested layout that is the last item of the title bar. If a widget or a
    // spacer were appended after it, layout() would return null here.
    EXPECT_EQ(title_bar->layout()->itemAt(title_bar->layout()->count() - 1)->layout()->spacing(), 14);

    auto* scroll = child<QScrollArea>("controlActionScroll");
    auto* sidebar = child<QFrame>("controlActionSidebar");
    ASSERT_TRUE(scroll && sidebar);
    EXPECT_EQ(scroll->width(), 47);
    // The width is pinned from both sides: the scroll area cannot shrink below 47, and the sidebar
    // inside has 47 as minimum and maximum.
    EXPECT_EQ(scroll->minimumWidth(), 47);
    EXPECT_EQ(scroll->frameShape(), QFrame::NoFrame);
    EXPECT_EQ(scroll->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(scroll->widget(), sidebar);
    EXPECT_EQ(sidebar->minimumWidth(), 47);
    EXPECT_EQ(sidebar->maximumWidth(), 47);
    EXPECT_EQ(sidebar->layout()->contentsMargins(), QMargins(4, 5, 4, 5));
    EXPECT_EQ(sidebar->layout()->spacing(), 5);
    EXPECT_EQ(scroll->parentWidget(), child("controlStageRow"));

    // The sidebar from top to bottom.
    QStringList order;
    // The layout's order is the order on screen. A stretch item has no widget, so it gets a name
    // of its own in the list.
    for (int i = 0; i < sidebar->layout()->count(); ++i) {
        QLayoutItem* item = sidebar->layout()->itemAt(i);
        order << (item->widget() ? item->widget()->objectName() : QStringLiteral("stretch"));
    }
    EXPECT_EQ(order, QStringList({"controlRouteButton", "controlSyncSwitch", "controlActionSeparator",
                                  "controlRotateButton", "controlScreenshotButton", "controlRestartButton",
                                  "controlCloudDiskButton", "stretch", "controlNavigationToolbar"}));
    // The surface creates the navigation toolbar, but the window places it in the sidebar, so it
    // becomes a child of the sidebar.
    EXPECT_EQ(window_->surface()->navigation_toolbar()->parentWidget(), sidebar);
    EXPECT_EQ(window_->surface()->navigation_toolbar()->width(), 40);
    EXPECT_EQ(child("controlActionSeparator")->height(), 6);
    QStringList tips;
    for (const char* name : {"controlRouteButton", "controlSyncSwitch", "controlRotateButton", "controlScreenshotButton",
                             "controlRestartButton", "controlCloudDiskButton"}) {
        tips << child(name)->toolTip();
        EXPECT_EQ(child(name)->cursor().shape(), Qt::PointingHandCursor) << name;
    }
    EXPECT_EQ(tips, QStringList({"选择运营商线路", "把当前操作同步到其它在线云机", "旋转画面", "截图", "重启云手机", "云盘"}));
    EXPECT_EQ(child<RouteButton>("controlRouteButton")->width(), 40);
    EXPECT_EQ(child<RouteButton>("controlRouteButton")->height(), 38);

    auto* toast = child<ControlToast>("controlSyncToast");
    ASSERT_TRUE(toast);
    EXPECT_TRUE(toast->isHidden());
    // The toast hangs on the page and not in the stage row, so showing it does not take part in
    // that row's layout.
    EXPECT_EQ(toast->parentWidget(), page);
    EXPECT_EQ(child("controlWindowOutline")->parentWidget(), page);

    auto* selector = child<QComboBox>("controlRouteSelector");
    ASSERT_TRUE(selector);
    // The combo box holds the list and the current choice but stays hidden. What the user sees is
    // the route button.
    EXPECT_TRUE(selector->isHidden());
    QStringList items;
    // Each entry carries its address as item data. The automatic entry has an empty address, which
    // is how it is told from a named route.
    for (int i = 0; i < selector->count(); ++i)
        items << selector->itemText(i) + "=" + selector->itemData(i).toString();
    EXPECT_EQ(items, QStringList({"自动选择=", "电信=10.0.0.1:443", "移动=10.0.0.2:443", "联通=10.0.0.3:443",
                                  "移动B=10.0.0.4:443"}));
}

TEST_F(ControlWindowActions, TheNicknameIsShownAsTyped)
{
    core::DeviceSummary device = demo_device();
    // A QLabel left on its default text format would detect this as rich text and render it, so
    // the title has to be set to plain text explicitly.
    device.nick_name = "<b>x</b><img src=x>";
    make(device);
    auto* title = child<QLabel>("controlTitleBarText");
    ASSERT_TRUE(title);
    EXPECT_EQ(title->textFormat(), Qt::PlainText);
    EXPECT_EQ(title->text(), "<b>x</b><img src=x>");
    // As plain text the label is as wide as the typed characters.
    EXPECT_EQ(title->sizeHint().width(), title->fontMetrics().horizontalAdvance("<b>x</b><img src=x>"));
}

TEST_F(ControlWindowActions, PinMinimizeMaximizeAndTheSidebarActions)
{
    make();
    std::vector<bool> pins;
    // The callback receives the new state after each click: true for the first one, false for the
    // second.
    window_->set_pin_changed_callback([&](bool on) { pins.push_back(on); });
    auto* pin = child<WindowTitleCell>("controlPinButton");
    EXPECT_EQ(pin->toolTip(), "窗口置顶");
    pin->click();
    EXPECT_TRUE(window_->pinned());
    EXPECT_EQ(pin->toolTip(), "取消置顶");
    pin->click();
    EXPECT_EQ(pin->toolTip(), "窗口置顶");
    EXPECT_EQ(pins, std::vector<bool>({true, false}));

    // The starting state is read and not assumed, as the test is about the click flipping it.
    const bool enlarged = window_->enlarged();
    window_->maximize_cell()->click();
    EXPECT_NE(window_->enlarged(), enlarged);

    const DisplayOrientation before = window_->surface()->orientation();
    child<QAbstractButton>("controlRotateButton")->click();
    EXPECT_NE(window_->surface()->orientation(), before);
    child<QAbstractButton>("controlRestartButton")->click();
    // The restart callback gets the window itself as its widget argument.
    EXPECT_EQ(restart_anchors_, std::vector<QWidget*>({window_.get()}));
    child<QAbstractButton>("controlCloudDiskButton")->click();
    EXPECT_EQ(cloud_disk_, 1);
}

TEST_F(ControlWindowActions, EmptyCallbacksAreSkipped)
{
    // Only the window's callbacks are empty here. The socket is still scripted, so the test opens
    // no real connection.
    ControlSurface::Environment env;
    env.socket_factory = [this](transport::RtcWarmPool*) { return std::make_unique<FakeStreamSocket>(&sockets_); };
    window_.reset(new ControlWindow(demo_device(), plan_, {}, {}, {}, {}, nullptr, {}, {}, {}, {}, nullptr, {},
                                    nullptr, env));
    // The window is owned by a smart pointer. If Qt deleted it on close as well, it would be
    // destroyed twice.
    window_->setAttribute(Qt::WA_DeleteOnClose, false);
    // These clicks reach controls whose callbacks are empty. Calling an empty std::function
    // throws, so each path has to check first.
    child<QAbstractButton>("controlPinButton")->click();
    child<QAbstractButton>("controlRestartButton")->click();
    child<QAbstractButton>("controlCloudDiskButton")->click();
    child<QAbstractButton>("controlSyncSwitch")->click();
    child<QAbstractButton>("controlShareEndButton")->click();
    window_->restart_stream(false, false);  // no plan request: nothing happens
    // Without a request callback the restart stops early and does not even start a new generation.
    EXPECT_EQ(window_->generation(), 0u);
    EXPECT_TRUE(window_->close());
}

TEST_F(ControlWindowActions, SyncSwitchesGroupControlShowsToastsAndGatesTheMirror)
{
    make();
    auto* sync = child<components::Button>("controlSyncSwitch");
    auto* toast = child<ControlToast>("controlSyncToast");
    auto* timer = window_->findChild<QTimer*>("controlToastTimer");
    ASSERT_TRUE(sync && toast && timer);

    // Input before the switch is on is not mirrored.
    FakeStreamSocket* socket = sockets_.back();
    // The stream is made ready first, so that an empty mirror list can be put down to the switch
    // and not to a surface that is not yet connected.
    socket->cb.on_ready();
    QTest::keyClick(window_->surface(), Qt::Key_Home);
    EXPECT_TRUE(mirrored_.empty());
    sync->click();
    QTest::keyClick(window_->surface(), Qt::Key_Home);
    // A fatal check, because front() on an empty vector is undefined.
    ASSERT_FALSE(mirrored_.empty());
    EXPECT_EQ(mirrored_.front().kind, core::SynchronizedControl::Key);
    // One key click can produce more than one control, so the number is remembered instead of
    // being written down as a constant.
    const size_t mirrored_while_on = mirrored_.size();
    EXPECT_EQ(sync->text(), "同步中");
    // The heavier font weight marks the active state and goes back to 50 when the switch is turned
    // off.
    EXPECT_EQ(sync->look().weight, 63);
    EXPECT_EQ(sync_calls_, std::vector<bool>({true}));
    EXPECT_FALSE(toast->isHidden());
    EXPECT_EQ(toast->text(), "同步已开启：操作会同步到其它在线云机");
    EXPECT_TRUE(timer->isActive());

    // A second toggle within the hold: its text, the hold restarted.
    ASSERT_TRUE(::orvane::test::wait_until([&] { return timer->remainingTime() < 1700; }));
    sync->click();
    EXPECT_EQ(sync->text(), "同步");
    EXPECT_EQ(sync->look().weight, 50);
    EXPECT_EQ(toast->text(), "同步已关闭");
    // The wait above let the hold run below 1700 ms. Reading 1700 or more here is possible only if
    // the second toggle restarted the timer.
    EXPECT_GE(timer->remainingTime(), 1700);
    EXPECT_EQ(sync_calls_, std::vector<bool>({true, false}));
    QTest::keyClick(window_->surface(), Qt::Key_Home);
    // The count has not moved since the switch went off, so the key press stayed local.
    EXPECT_EQ(mirrored_.size(), mirrored_while_on);
}

TEST_F(ControlWindowActions, RouteChoiceFallsBackToTheAutomaticEntryAndRestartsOnlyWhenNeeded)
{
    make();
    EXPECT_TRUE(requested_.empty());  // built on the automatic route: the given plan plays
    auto* selector = child<QComboBox>("controlRouteSelector");
    auto* button = child<RouteButton>("controlRouteButton");
    EXPECT_EQ(button->text(), "--- ms\n自动");
    EXPECT_EQ(window_->current_route(), (GlobalRouteSelection{"自动选择", ""}));

    int selector_signals = 0;
    // Counts the selector's own signals, to show that select_route moves the entry without the
    // selector reporting it as a user's choice.
    QObject::connect(selector, QOverload<int>::of(&QComboBox::currentIndexChanged), [&] { ++selector_signals; });
    // A listed address: the list's name wins over the given one.
    window_->select_route({"whatever", "10.0.0.2:443"}, false);
    EXPECT_EQ(window_->current_route(), (GlobalRouteSelection{"移动", "10.0.0.2:443"}));
    EXPECT_EQ(selector->currentIndex(), 2);
    EXPECT_EQ(selector_signals, 0);
    EXPECT_EQ(button->text(), "--- ms\n移动");
    ASSERT_EQ(requested_.size(), 1u);
    EXPECT_EQ(requested_.back(), (GlobalRouteSelection{"移动", "10.0.0.2:443"}));
    EXPECT_EQ(spinner()->state(), 1);
    EXPECT_EQ(spinner()->status_text(), "正在切换到 移动…");

    // The same address again: no restart unless forced.
    window_->select_route({"移动", "10.0.0.2:443"}, false);
    EXPECT_EQ(requested_.size(), 1u);
    // Forcing asks for a new plan even though the address is the current one.
    window_->select_route({"移动", "10.0.0.2:443"}, true);
    EXPECT_EQ(requested_.size(), 2u);

    // An unknown address: the automatic entry, quietly.
    window_->select_route({"电信9", "10.9.9.9:443"}, false);
    EXPECT_EQ(window_->current_route(), (GlobalRouteSelection{"自动选择", ""}));
    EXPECT_EQ(selector->currentIndex(), 0);
    EXPECT_EQ(button->text(), "--- ms\n自动");
    EXPECT_EQ(requested_.size(), 3u);

    // The selector: the route becomes current and is published.
    selector->setCurrentIndex(1);
    EXPECT_EQ(window_->current_route(), (GlobalRouteSelection{"电信", "10.0.0.1:443"}));
    // This is the first entry: none of the select_route calls above published anything. Only a
    // change through the selector is passed on as the global choice.
    ASSERT_EQ(global_.size(), 1u);
    EXPECT_EQ(global_.back(), (GlobalRouteSelection{"电信", "10.0.0.1:443"}));
}

TEST_F(ControlWindowActions, AWindowBuiltOnAnUnlistedRouteStartsAutomaticAndAsksAPlanAtOnce)
{
    // The given route is not in the device's list, so the window falls back to automatic. The plan
    // it was built with no longer fits the route, and a new one is requested during construction.
    make(demo_device(), {"旧线路", "10.7.7.7:443"});
    EXPECT_EQ(window_->current_route(), (GlobalRouteSelection{"自动选择", ""}));
    ASSERT_EQ(requested_.size(), 1u);
    EXPECT_EQ(requested_[0], (GlobalRouteSelection{"自动选择", ""}));
    EXPECT_EQ(child<QComboBox>("controlRouteSelector")->currentIndex(), 0);

    // Without selectable routes only the automatic entry is offered.
    core::DeviceSummary bare = demo_device();
    // The node's address equals the route passed below, yet it is not offered for selection. So
    // even a matching address leads to the automatic entry.
    bare.nodes = {{"默认线路", "10.0.0.1:443"}};
    bare.consul_id = "10.0.0.8:443";
    make(bare, {"电信", "10.0.0.1:443"});
    EXPECT_EQ(child<QComboBox>("controlRouteSelector")->count(), 1);
    EXPECT_EQ(window_->current_route(), (GlobalRouteSelection{"自动选择", ""}));
}

TEST_F(ControlWindowActions, APlanGoesToTheSurfaceAndStaleOrMissingPlansAreHandled)
{
    make();
    // Two choices in a row leave two requests open. Their replies are kept, so the test can answer
    // them in the order it likes.
    window_->select_route({"电信", "10.0.0.1:443"}, false);
    window_->select_route({"联通", "10.0.0.3:443"}, false);
    ASSERT_EQ(replies_.size(), 2u);
    // Each restart starts a new generation, and a reply is accepted only while its generation is
    // the current one.
    const quint64 generation = window_->generation();

    // The older answer is dropped.
    core::RealtimePlan old_plan = ::orvane::test::make_plan("ws://127.0.0.1:9/ws/old", 1, false);
    replies_[0](old_plan, "");
    EXPECT_NE(window_->surface()->plan().stream_endpoint, old_plan.stream_endpoint);

    core::RealtimePlan fresh = ::orvane::test::make_plan("ws://127.0.0.1:9/ws/fresh", 1, false);
    // The second reply belongs to the current generation, so its plan reaches the surface. Taking
    // it does not advance the generation.
    replies_[1](fresh, "");
    EXPECT_EQ(window_->surface()->plan().stream_endpoint, fresh.stream_endpoint);
    EXPECT_EQ(window_->generation(), generation);

    // No plan: status 8 with the service's text, or the default.
    window_->restart_stream(false, false);
    // An empty optional is the failure case. The text given with it is shown as it is.
    replies_.back()(std::nullopt, "线路不可用");
    EXPECT_EQ(spinner()->state(), 8);
    EXPECT_EQ(spinner()->status_text(), "线路不可用");
    window_->restart_stream(false, false);
    // With no text from the service the window uses its own message, so the user is not left with
    // an empty status.
    replies_.back()(std::nullopt, "");
    EXPECT_EQ(spinner()->status_text(), "线路切换失败，请重试");

    // Keeping the hand-off picture: no switching text, the plan reopens in place.
    QPixmap handoff(360, 640);
    handoff.fill(Qt::darkGreen);
    window_->surface()->show_handoff_pixmap(handoff);
    // The steps below depend on this state, so the test stops here if the picture was not taken
    // over.
    ASSERT_TRUE(window_->surface()->showing_handoff_picture());
    const QString shown = spinner()->status_text();
    // The second argument asks to keep the hand-off picture. The status text is therefore left
    // alone while the request is open.
    window_->restart_stream(false, true);
    EXPECT_EQ(spinner()->status_text(), shown);
    core::RealtimePlan kept = ::orvane::test::make_plan("ws://127.0.0.1:9/ws/kept", 1, false);
    replies_.back()(kept, "");
    EXPECT_EQ(window_->surface()->plan().stream_endpoint, kept.stream_endpoint);
    // The new plan is in use, but the picture stays, so the user sees no gap between the preview
    // and the stream.
    EXPECT_TRUE(window_->surface()->showing_handoff_picture());

    // An answer for a deleted window is dropped.
    window_->restart_stream(false, false);
    // The reply is copied out because it is called after the window is gone. It must find that out
    // by itself and may not touch a member.
    PlanReply late = replies_.back();
    window_.reset();
    late(fresh, "");
}

TEST_F(ControlWindowActions, CloseRunsOnceInOrderAlsoWithAPlanPending)
{
    make();
    // Sync is switched on so that closing has group control to end. The recorded call is then
    // cleared, which leaves the closing call as the sole entry.
    child<QAbstractButton>("controlSyncSwitch")->click();
    sync_calls_.clear();
    auto* toast = child<ControlToast>("controlSyncToast");
    const QString toast_text = toast->text();
    // The open request is what makes closing delicate: its reply can still arrive afterwards.
    window_->select_route({"电信", "10.0.0.1:443"}, false);  // a plan is pending
    ASSERT_EQ(replies_.size(), 1u);
    const quint64 generation = window_->generation();

    // A close another handler rejects does nothing.
    struct Reject : QObject {
        // An event filter sees the close event before the window does. Returning true keeps the
        // event from the window, and ignoring it makes close() return false.
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() != QEvent::Close)
                return false;
            e->ignore();
            return true;
        }
    } reject;
    window_->installEventFilter(&reject);
    EXPECT_FALSE(window_->close());
    // Removed so that the next close reaches the window.
    window_->removeEventFilter(&reject);
    EXPECT_FALSE(window_->closing());
    // The rejected close left the closing flag and the closed callback untouched, so the window
    // can still be closed properly later.
    EXPECT_EQ(closed_, 0);

    EXPECT_EQ(log_.count("[control-window] closing window"), 0);
    EXPECT_TRUE(window_->close());
    EXPECT_TRUE(window_->closing());
    // Closing advances the generation by one, which turns the pending reply into a stale one.
    EXPECT_EQ(window_->generation(), generation + 1);
    EXPECT_TRUE(window_->surface()->closing());
    EXPECT_EQ(log_.count("[control-window] closing window"), 1);
    EXPECT_EQ(sync_calls_, std::vector<bool>({false}));  // group control ended
    // The switch is unchecked along with ending group control, so button and state agree.
    EXPECT_FALSE(child<QAbstractButton>("controlSyncSwitch")->isChecked());
    EXPECT_EQ(toast->text(), toast_text);  // without a toast
    EXPECT_EQ(closed_, 1);

    // The pending plan arrives: nothing opens.
    const std::string endpoint = window_->surface()->plan().stream_endpoint;
    // This plan is valid, and it is refused because the window closed in the meantime.
    replies_[0](::orvane::test::make_plan("ws://127.0.0.1:9/ws/late", 1, false), "");
    EXPECT_EQ(window_->surface()->plan().stream_endpoint, endpoint);

    // A second close does nothing more.
    window_->close();
    // Calling close() again sends another close event, so the window itself has to remember that
    // it has already shut down.
    EXPECT_EQ(closed_, 1);
    EXPECT_EQ(sync_calls_.size(), 1u);
    EXPECT_EQ(log_.count("[control-window] closing window"), 1);
}

TEST_F(ControlWindowActions, InheritingTheOwnersDeviceGoesThroughThePlatformLayer)
{
    // Declared before the owner window, so that the devices are destroyed after it.
    test::SessionDevices devices;
    const auto device = devices.acquire();
    ASSERT_TRUE(device);
    // The owner composes on a device, as the main window's tiles make it.
    test::HostWindow owner_window(device);
    QWidget& owner = *owner_window.window;

    // The device and the owner are both given here, which is the condition for inheriting.
    make(demo_device(), {}, true, device, &owner);
    EXPECT_TRUE(window_->ui_device_ready());

    // Makes the platform call that prepares the device fail, so the next window meets the error
    // while it is being built.
    sys::arm_gl_fault("orvaneDCompPrepareUiDevice", sys::kHrFail);
    make(demo_device(), {}, true, device, &owner);
    // The failure is recorded and not fatal: the window is still complete and has its canvas.
    EXPECT_FALSE(window_->ui_device_ready());
    EXPECT_TRUE(child("controlActionSidebar"));  // still fully built
    EXPECT_TRUE(window_->canvas());
    // Without a device, or without an owner, nothing is inherited.
    make(demo_device(), {}, true, {}, &owner);
    // With nothing to inherit the flag stays true, so false stands for a failed attempt and not
    // for a missing device.
    EXPECT_TRUE(window_->ui_device_ready());
    make(demo_device(), {}, true, device, nullptr);
    EXPECT_TRUE(window_->ui_device_ready());
    window_.reset();  // before the devices go
}

// The hidden route list must not make closing a shown window corrupt the canvas.
TEST_F(ControlWindowActions, AShownActiveWindowClosesCleanly)
{
    make();
    window_->show();
    QApplication::setActiveWindow(window_.get());
    // The click below needs a window that is really on screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    // Clicking the surface sends real input through the shown window before it closes.
    QTest::mouseClick(window_->surface(), Qt::LeftButton, Qt::NoModifier, QPoint(50, 50));
    EXPECT_TRUE(window_->close());
    // The ordinary close path ran to its end: the callback came once.
    EXPECT_EQ(closed_, 1);
}

}  // namespace
}  // namespace orvane::ui
