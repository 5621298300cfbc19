#include "ui/wall/device_wall.h"
#include "ui/wall/tests/device_wall_fixture.h"

#include "transport/api/real_api_client.h"
#include "transport/api/tests/api_test_env.h"
#include "transport/api/tests/test_warm_pool.h"
#include "tests/support/log_capture.h"
#include "tests/support/wait.h"
#include "ui/components/button.h"
#include "ui/components/combo_box.h"
#include "ui/components/scroll_rail.h"
#include "ui/components/style_sheet.h"
#include "ui/components/tests/kit_test_util.h"
#include "ui/components/tip_controller.h"
#include "ui/components/typography.h"
#include "ui/wall/home_labels.h"
#include "ui/wall/wall_icons.h"
#include "ui/wall/wall_style_sheet.h"
#include "tests/support/file_environment.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QHelpEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QRawFont>
#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <vector>

using namespace orvane;
namespace components = orvane::ui::components;
using orvane::test::StandIn;
using orvane::test::standin;
using orvane::test::wait_until;

namespace {

// Initialised at namespace scope, so the registration runs before main and therefore before gtest
// starts any test.
const auto* const env = orvane::test::add_file_environment(__FILE__, new orvane::test::ApiTestEnvironment);

using orvane::test::DeviceWallTest;
using orvane::test::kSession;


// The widget must have a layout, since the pointer is used unchecked.
QMargins margins_of(QWidget* widget)
{
    return widget->layout()->contentsMargins();
}

// Pins the construction-time structure: parents, layout order, margins and fixed sizes. ASSERT is
// used where a later line dereferences or indexes the result, so a wrong tree ends the test rather
// than crashing it.
TEST_F(DeviceWallTest, WidgetTree)
{
    ui::DeviceWall* wall = make_wall();
    EXPECT_EQ(wall->objectName(), "deviceWall");
    EXPECT_EQ(wall->font().family(), "Orvane UI");
    EXPECT_EQ(wall->font().weight(), QFont::Normal);
    EXPECT_EQ(wall->font().hintingPreference(), QFont::PreferNoHinting);

    auto* row = qobject_cast<QHBoxLayout*>(wall->layout());
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->spacing(), 0);
    EXPECT_EQ(row->contentsMargins(), QMargins());
    QWidget* sidebar = child("deviceSidebar");
    ASSERT_EQ(row->itemAt(0)->widget(), sidebar);
    // Stretch 0 against 1 gives spare width to the main column, so the sidebar keeps its 346 px
    // when the wall grows.
    EXPECT_EQ(row->stretch(0), 0);
    EXPECT_EQ(row->stretch(1), 1);
    EXPECT_EQ(sidebar->width(), 346);

    QWidget* toolbar = child("wallToolbar");
    EXPECT_EQ(toolbar->height(), 67);
    EXPECT_EQ(margins_of(toolbar), QMargins(24, 0, 23, 0));
    EXPECT_EQ(toolbar->layout()->spacing(), 21);
    EXPECT_EQ(toolbar->parentWidget(), row->itemAt(1)->widget());

    QWidget* grid = child("deviceGrid");
    auto* grid_layout = qobject_cast<QGridLayout*>(grid->layout());
    ASSERT_NE(grid_layout, nullptr);
    EXPECT_EQ(grid_layout->contentsMargins(), QMargins(21, 16, 21, 16));
    EXPECT_EQ(grid_layout->spacing(), 13);
    EXPECT_EQ(grid->contextMenuPolicy(), Qt::CustomContextMenu);
    auto* area = child<QScrollArea>("deviceScrollArea");
    EXPECT_EQ(area->widget(), grid);
    EXPECT_EQ(area->frameShape(), QFrame::NoFrame);
    EXPECT_EQ(area->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(area->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_TRUE(area->widgetResizable());
    // The rail is a child of the viewport, not a layout item, so it lies over the grid and takes
    // no width from it. With both built-in scroll bars switched off it is the visible scroll
    // control.
    EXPECT_EQ(child<components::ScrollRail>("deviceScrollRail")->parentWidget(), area->viewport());

    auto* empty = child<QLabel>("wallFilterEmpty");
    EXPECT_EQ(empty->parentWidget(), area->viewport());
    EXPECT_EQ(empty->text(), "没有匹配的云手机");
    EXPECT_TRUE(empty->isHidden());
    // The label lies over the grid area, so without this attribute it would take the clicks and
    // context-menu presses meant for the grid below.
    EXPECT_TRUE(empty->testAttribute(Qt::WA_TransparentForMouseEvents));

    auto* status = child<QLabel>("wallStatus");
    EXPECT_EQ(status->textFormat(), Qt::PlainText);
    EXPECT_TRUE(status->wordWrap());
    EXPECT_TRUE(status->isHidden());
    // The main column: toolbar, scroll area, status line.
    auto* column = qobject_cast<QVBoxLayout*>(toolbar->parentWidget()->layout());
    ASSERT_NE(column, nullptr);
    ASSERT_EQ(column->count(), 3);
    EXPECT_EQ(column->itemAt(1)->widget(), area);
    EXPECT_EQ(column->stretch(1), 1);
    EXPECT_EQ(column->itemAt(2)->widget(), status);

    QWidget* footer = child("deviceSidebarFooter");
    EXPECT_EQ(margins_of(footer), QMargins(18, 13, 18, 13));
    const char* counters[] = {"totalDeviceCount", "onlineDeviceCount", "selectedDeviceCount"};
    // The counters in this order, with spacings between them.
    std::vector<QLabel*> labels;
    // Spacers in the footer layout have no widget: widget() returns null, qobject_cast passes the
    // null on, and the item is skipped. Only the order of the labels counts, not their layout
    // index.
    for (int i = 0; i < footer->layout()->count(); ++i)
        if (auto* label = qobject_cast<QLabel*>(footer->layout()->itemAt(i)->widget()))
            labels.push_back(label);
    // Must hold before the loop below indexes labels 0 to 2.
    ASSERT_EQ(labels.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        QLabel* label = labels[std::size_t(i)];
        EXPECT_EQ(label->objectName(), counters[i]);
        EXPECT_NE(qobject_cast<ui::HomeLineLabel*>(label), nullptr);
        EXPECT_FALSE(label->wordWrap());
    }
    auto* list = child("sidebarDeviceList");
    EXPECT_EQ(margins_of(list), QMargins(21, 8, 21, 13));
    EXPECT_EQ(child<QScrollArea>("sidebarDeviceScroll")->widget(), list);
    EXPECT_EQ(child("sidebarListSeparator")->height(), 1);
}

// Records what the wall's event filter is asked about.
class WatchedWall : public ui::DeviceWall {
public:
    using DeviceWall::DeviceWall;
    // The pointers serve as identities only and are not dereferenced, so an entry may outlive its
    // object.
    std::set<QObject*> watched;

protected:
    // Records first and then hands the event to the real filter, whose result is returned
    // unchanged, so the wall behaves as it would without the recording.
    bool eventFilter(QObject* object, QEvent* event) override
    {
        watched.insert(object);
        return DeviceWall::eventFilter(object, event);
    }
};

// Proves that filters are installed by sending each object an event and looking for it in the
// recorded set. Removing an installEventFilter call for one of these objects makes its line fail,
// with the object name in the message.
TEST_F(DeviceWallTest, FilteredObjects)
{
    // A wall inside a window of its own filters that window too.
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    // The wall is created as a child of the stack window, which deletes it at the end of the test;
    // it must not be deleted by hand.
    auto* wall = new WatchedWall(api_.get(), kSession, nullptr, &window, nullptr);
    layout->addWidget(wall);
    auto find = [&](const char* name) { return wall->findChild<QWidget*>(QString::fromLatin1(name)); };
    // The cast is unchecked, so the name must belong to an existing scroll area. The viewport is
    // listed rather than the area because mouse and wheel events over the content arrive there.
    auto viewport = [&](const char* name) { return static_cast<QScrollArea*>(find(name))->viewport(); };
    const std::vector<QObject*> filtered = {wall,
                                            &window,
                                            find("deviceGrid"),
                                            viewport("deviceScrollArea"),
                                            find("sidebarDeviceList"),
                                            viewport("sidebarDeviceScroll"),
                                            find("wallAnnouncementText")};
    for (QObject* object : filtered) {
        ASSERT_NE(object, nullptr);
        // A plain User event carries no built-in behaviour, so the probe does not disturb the
        // widgets. sendEvent delivers synchronously, which is why the set can be read on the next
        // line.
        QEvent probe(QEvent::User);
        QCoreApplication::sendEvent(object, &probe);
        EXPECT_TRUE(wall->watched.count(object)) << object->objectName().toStdString();
    }
}

// Covers the search box, the select-all box and the group selector as they stand before any group
// has been loaded: one entry that stands for all groups.
TEST_F(DeviceWallTest, SidebarTop)
{
    make_wall();
    auto* search = child<QLineEdit>("sidebarSearchInput");
    EXPECT_EQ(search->placeholderText(), "搜索设备名称或 ID");
    EXPECT_EQ(search->palette().color(QPalette::PlaceholderText), QColor("#b0b0b0"));
    EXPECT_TRUE(search->isClearButtonEnabled());

    auto* select_all = child<QCheckBox>("currentGroupSelect");
    EXPECT_EQ(select_all->text(), "全选");
    EXPECT_EQ(select_all->toolTip(), "全选或取消当前分组设备");

    QWidget* frame = child("groupSelectorFrame");
    const QRawFont raw = components::ui_raw_font(components::make_ui_font(frame, 12.5, 50), frame);
    // Each metric is rounded on its own before the sum, then 20 px are added. With leading 0,
    // descent 3.4 and ascent 13.4 that is 0 + 3 + 13 + 20 = 36, whereas rounding the sum 16.8
    // would give 37.
    EXPECT_EQ(frame->height(), std::lround(raw.leading()) + std::lround(raw.descent()) + std::lround(raw.ascent()) + 20);
    auto* selector = child<QComboBox>("groupSelector");
    EXPECT_EQ(selector->parentWidget(), frame);
    ASSERT_EQ(selector->count(), 1);
    EXPECT_EQ(selector->itemText(0), "全部分组");
    EXPECT_EQ(selector->itemData(0, Qt::UserRole).toString(), QString());
    EXPECT_TRUE(child("groupOperationToast")->isHidden());
}

// Walks the density button through its full cycle in both orientations. The density is an index
// into a list of column counts that depends on the orientation: 5, 10, 15 in portrait and 3, 5, 10
// in landscape.
TEST_F(DeviceWallTest, ToolbarButtonsDensityAndRotation)
{
    ui::DeviceWall* wall = make_wall();
    auto* refresh = child<QAbstractButton>("wallButton");
    auto* rotate = child<components::IconButton>("wallRotateButton");
    auto* density = child<components::IconButton>("previewDensityButton");
    auto* passthrough = child<QAbstractButton>("previewPassthroughButton");
    EXPECT_EQ(refresh->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(passthrough->text(), "穿透模式");
    EXPECT_EQ(passthrough->toolTip(), "开启后可直接操作预览画面");
    EXPECT_TRUE(passthrough->isCheckable());
    EXPECT_FALSE(passthrough->isChecked());
    EXPECT_EQ(rotate->toolTip(), "当前：竖屏（点击切成横屏）");
    EXPECT_EQ(density->toolTip(), "预览大小：每行 5 台");

    // A reference button with the landscape icon, on the same fractional
    // place, shows what the rotate button must look like after a rotation.
    QWidget host(wall);
    // The host is a stack child of the wall. It is destroyed when the test body ends, which
    // removes it from the wall's children before the fixture takes the wall down.
    host.setGeometry(0, 300, 200, 100);
    auto* reference = new components::IconButton(&host);
    // Moving by whole pixels keeps the fractional part of the position, so antialiased edges fall
    // on the same subpixels and the two images can be compared exactly.
    reference->set_geometry_f(rotate->paint_rect().translated(20, 10));
    reference->set_icon(ui::orientation_icon_svg(1), QSizeF(18, 18));
    host.show();
    // Grabbed before the rotation, to prove later that the icon really changed.
    const QImage portrait = rotate->grab().toImage();

    const char* portrait_tips[] = {"预览大小：每行 10 台", "预览大小：每行 15 台", "预览大小：每行 5 台"};
    for (const char* tip : portrait_tips) {
        QTest::mouseClick(density, Qt::LeftButton);
        EXPECT_EQ(density->toolTip(), QString::fromUtf8(tip));
    }
    // Three clicks go 5 to 10 to 15 and back to 5, so the index has wrapped to 0. The rotation
    // below therefore starts from the first landscape entry, 3.
    EXPECT_EQ(wall->density(), 0);

    rotate->click();
    EXPECT_EQ(wall->orientation(), 1);
    EXPECT_EQ(rotate->toolTip(), "当前：横屏（点击切成竖屏）");
    EXPECT_EQ(density->toolTip(), "预览大小：每行 3 台");
    // The icon inside the plate (the corners show what lies behind).
    const auto icon = [](QWidget* button) { return button->grab().toImage().copy(button->rect().adjusted(8, 8, -8, -8)); };
    // Cropping 8 px from each side leaves out the corners, where the differing backgrounds of the
    // two buttons would break the comparison.
    EXPECT_NE(icon(rotate), portrait.copy(rotate->rect().adjusted(8, 8, -8, -8)));
    EXPECT_EQ(icon(rotate), icon(reference));
    // Starting from 3, the clicks give 5, 10 and then 3 again, which shows the wrap in landscape
    // too.
    const int landscape[] = {5, 10, 3};
    for (int columns : landscape) {
        QTest::mouseClick(density, Qt::LeftButton);
        EXPECT_EQ(wall->grid_columns(), columns);
        EXPECT_EQ(density->toolTip(), QStringLiteral("预览大小：每行 %1 台").arg(columns));
    }
}

// Checks the sheet as text and then its effect as pixels, since a rule can be present in the sheet
// and still be overridden or painted over.
TEST_F(DeviceWallTest, StyleSheetAndRules)
{
    ui::DeviceWall* wall = make_wall();
    // The sheet depends on the screen's logical DPI, so the expected text is scaled with the
    // wall's own value instead of being written out.
    EXPECT_EQ(wall->styleSheet(), components::scale_style_sheet(ui::wall_style_sheet(), wall->logicalDpiY()));
    const QString sheet = ui::wall_style_sheet();
    const int comment = sheet.indexOf("/* 下拉框只保留文本布局，箭头按原型 SVG 的浮点位置绘制。 */");
    // indexOf returns -1 when the text is missing. Without this check the comparison below would
    // pass for a lost comment, as any found position is greater than -1.
    ASSERT_GE(comment, 0);
    EXPECT_GT(sheet.indexOf("#groupSelector::drop-down {"), comment);

    const QImage image = wall->grab().toImage();
    const QColor white(Qt::white), rule("#e8e8e8");
    QWidget* toolbar = child("wallToolbar");
    const QPoint toolbar_origin = toolbar->mapTo(wall, QPoint(0, 0));
    // The toolbar's bottom rule, across its whole width.
    const int rule_y = toolbar_origin.y() + toolbar->height() - 1;
    // Samples one pixel in 37, from 4 px inside the left edge to 300 px short of the right one.
    for (int x = toolbar_origin.x() + 4; x < toolbar_origin.x() + toolbar->width() - 300; x += 37)
        EXPECT_EQ(orvane::test::pixel(image, x, rule_y), rule) << x;
    // The sidebar's right rule, down the list.
    const QRect toggle = child("deviceSidebarToggle")->geometry();
    // Column 345 is the last one of the 346 px sidebar. The collapse toggle lies across that edge,
    // so the rows it occupies are left out.
    for (int y = 200; y < 700; y += 41) {
        if (y < toggle.top() || y > toggle.bottom()) {
            EXPECT_EQ(orvane::test::pixel(image, 345, y), rule) << y;
        }
    }
    // White page: the grid area, the sidebar list and the toolbar body.
    EXPECT_EQ(orvane::test::pixel(image, 800, 400), white);
    EXPECT_EQ(orvane::test::pixel(image, 170, 400), white);
    EXPECT_EQ(orvane::test::pixel(image, toolbar_origin.x() + 5, toolbar_origin.y() + 30), white);
}

// Fixes the start-up log format and the single announcement request. The test does no waiting
// itself, so it relies on make_wall having let the event loop turn before it returns.
TEST_F(DeviceWallTest, BuildLogsAndFirstRequests)
{
    make_wall();
    QStringList lines = orvane::test::logged("[wall] build phase");
    // Appended after the build lines, so index 2 is the event-loop line whatever the order in the
    // log. A third build phase would move to index 2 and fail the check there.
    lines += orvane::test::logged("[wall] ctor->event-loop");
    ASSERT_GE(lines.size(), 3);
    EXPECT_TRUE(lines[0].startsWith("[wall] build phase widgets delta_ms= ")) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains(" total_ms= "));
    EXPECT_TRUE(lines[1].startsWith("[wall] build phase stylesheet delta_ms= ")) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].startsWith("[wall] ctor->event-loop ms= ")) << lines[2].toStdString();
    // The announcement is asked once, with the session's token.
    const QJsonArray requests = standin().requests("/api/config/1", "GET");
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(StandIn::header(requests.at(0).toObject(), "Authorization"), "Bearer tok-1");
}

// Builds the wall directly instead of through make_wall, so that the event loop has not run when
// the first counts are taken. Both build phases are logged inside the constructor; the probe line
// appears only once the loop turns.
TEST_F(DeviceWallTest, EventLoopProbeWaitsForTheLoop)
{
    ui::DeviceWall wall(api_.get(), kSession, nullptr, nullptr, nullptr);
    EXPECT_EQ(orvane::test::logged("[wall] ctor->event-loop").size(), 0);
    EXPECT_EQ(orvane::test::logged("[wall] build phase").size(), 2);
    ASSERT_TRUE(wait_until([] { return orvane::test::logged("[wall] ctor->event-loop").size() == 1; }));
}

// Separates the two timers that run from the start, both at 5000 ms, from those that wait for a
// user action or a rebuild.
TEST_F(DeviceWallTest, TimersAtConstruction)
{
    ui::DeviceWall* wall = make_wall();
    EXPECT_TRUE(wall->status_timer().isActive());
    EXPECT_EQ(wall->status_timer().interval(), 5000);
    // As a child of the wall the timer is destroyed with it and cannot fire afterwards.
    EXPECT_EQ(wall->status_timer().parent(), wall);
    EXPECT_TRUE(wall->share_marker_timer().isActive());
    EXPECT_EQ(wall->share_marker_timer().interval(), 5000);
    EXPECT_FALSE(wall->share_marker_timer().isSingleShot());
    EXPECT_FALSE(wall->build_timer().isActive());
    EXPECT_TRUE(wall->build_timer().isSingleShot());
    // A single shot of 0 ms fires on a later pass of the event loop, not inside the call that
    // starts it.
    EXPECT_EQ(wall->build_timer().interval(), 0);
    EXPECT_FALSE(wall->press_timer().isActive());
    EXPECT_EQ(wall->press_timer().interval(), 420);
    EXPECT_FALSE(wall->band_scroll_timer().isActive());
    EXPECT_FALSE(wall->order_scroll_timer().isActive());
    EXPECT_EQ(wall->global_route_name(), "自动选择");
}

// Drives the three controls through their widgets and reads the result from the wall. The search
// text is trimmed and lower-cased, so "  ABC " is stored as "abc".
TEST_F(DeviceWallTest, SearchPassthroughAndSidebarToggle)
{
    ui::DeviceWall* wall = make_wall();
    child<QLineEdit>("sidebarSearchInput")->setText("  ABC ");
    EXPECT_EQ(wall->search_text(), "abc");

    QTest::mouseClick(child<QAbstractButton>("previewPassthroughButton"), Qt::LeftButton);
    EXPECT_TRUE(wall->passthrough_mode());

    auto* toggle = child<QAbstractButton>("deviceSidebarToggle");
    QWidget* sidebar = child("deviceSidebar");
    // The toggle overlaps the sidebar's right edge by 9 px: 346 - 9 = 337. Once the sidebar is
    // hidden it moves to x 0, so it stays within reach.
    EXPECT_EQ(toggle->x(), 346 - 9);
    EXPECT_EQ(toggle->y(), (wall->height() - toggle->height()) / 2);
    // Checked means collapsed. The tip and the accessible name describe what the next click will
    // do, hence "expand" while the list is hidden.
    toggle->setChecked(true);
    EXPECT_TRUE(sidebar->isHidden());
    EXPECT_EQ(toggle->x(), 0);
    EXPECT_EQ(toggle->toolTip(), "展开设备列表");
    EXPECT_EQ(toggle->accessibleName(), "展开设备列表");
    // The main column takes the sidebar's place at once.
    EXPECT_EQ(child("wallToolbar")->mapTo(wall, QPoint(0, 0)).x(), 0);
    toggle->setChecked(false);
    EXPECT_FALSE(sidebar->isHidden());
    EXPECT_EQ(toggle->x(), 346 - 9);
    EXPECT_EQ(toggle->toolTip(), "收起设备列表");
    EXPECT_EQ(toggle->accessibleName(), "收起设备列表");
}

// Follows one toast from showing through a resize to hiding, then removes its label while a second
// toast is up.
TEST_F(DeviceWallTest, ToastPlacementAndHiding)
{
    ui::DeviceWall* wall = make_wall(QSize(1301, 857));
    auto* toast = child<QLabel>("moveGroupToast");
    EXPECT_TRUE(toast->isHidden());
    EXPECT_TRUE(toast->testAttribute(Qt::WA_TransparentForMouseEvents));
    QElapsedTimer clock;
    // Started before the toast is shown, so the elapsed time checked below covers the whole time
    // on screen.
    clock.start();
    wall->show_toast("已移动到分组");
    ASSERT_TRUE(toast->isVisible());
    // A lambda, so the sizes are read again at each use and it stays valid after the resize. The
    // toast is centred across the wall with its middle two thirds down: for height 857 that is 2 *
    // 857 / 3 = 571 in integer division.
    const auto expected = [&] {
        return QPoint((wall->width() - toast->width()) / 2, 2 * wall->height() / 3 - toast->height() / 2);
    };
    EXPECT_EQ(toast->pos(), expected());
    // The lower bound is 132 * 1.32 = 174.24, rounded to 174 px, however short the text is.
    EXPECT_GE(toast->width(), int(std::lround(132 * 1.32)));

    // A resize places it again.
    wall->resize(1111, 703);
    ASSERT_TRUE(wait_until([&] { return wall->width() == 1111; }));
    EXPECT_EQ(toast->pos(), expected());
    EXPECT_EQ(child("deviceSidebarToggle")->y(), (703 - child("deviceSidebarToggle")->height()) / 2);

    // The limit of 5000 ms leaves room above the minimum of 2150 ms checked on the next line.
    ASSERT_TRUE(wait_until([&] { return toast->isHidden(); }, 5000));
    EXPECT_GE(clock.elapsed(), 2150);

    // A toast whose label is gone does nothing, and no timer fires into it.
    wall->show_toast("再来一次");
    // Deleting a child widget takes it out of its parent's list, so the wall will not delete it a
    // second time.
    delete toast;
    orvane::test::spin_for(50);
    wall->show_toast("没有标签");
}

// Covers the bar from the service reply to closing, then calls apply_announcement directly with a
// text and an error to reach each outcome.
TEST_F(DeviceWallTest, AnnouncementBar)
{
    // Must come before make_wall, because the request goes out as the wall starts. The padding
    // shows that the text is trimmed before it is displayed.
    standin().set_data(QJsonObject{{"announcement", "  维护通知  "}});
    ui::DeviceWall* wall = make_wall();
    QWidget* bar = child("wallAnnouncement");
    auto* label = child<QLabel>("wallAnnouncementText");
    ASSERT_TRUE(wait_until([&] { return bar->isVisible(); }));
    EXPECT_EQ(label->text(), "维护通知");
    EXPECT_EQ(label->toolTip(), "维护通知");
    EXPECT_EQ(wall->announcement_text(), "维护通知");

    auto* close = child<QAbstractButton>("wallAnnouncementClose");
    EXPECT_EQ(close->text(), "✕");
    EXPECT_EQ(close->toolTip(), "关闭公告");
    EXPECT_EQ(close->size(), QSize(16, 16));
    EXPECT_EQ(close->cursor().shape(), Qt::PointingHandCursor);
    // This is the family that was asked for, which a system without that font replaces; the check
    // below looks at the font actually in use.
    EXPECT_EQ(close->font().family(), "Segoe UI Symbol");
    // Whatever the system puts in its place draws the cross.
    EXPECT_TRUE(QFontMetrics(close->font()).inFontUcs4(0x2715)) << QFontInfo(close->font()).family().toStdString();
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_TRUE(bar->isHidden());

    // Blank changes nothing; a failure only warns; text shows the bar again.
    wall->apply_announcement("   ", "");
    EXPECT_TRUE(bar->isHidden());
    wall->apply_announcement("", "网络错误。");
    EXPECT_TRUE(bar->isHidden());
    // Comparing the whole list shows that the blank announcement just before logged nothing and
    // that the failure was logged once.
    EXPECT_EQ(orvane::test::logged("[wall] load announcement failed:"),
              QStringList{"[wall] load announcement failed: 网络错误。"});
    // Closing the bar is not permanent: a later non-blank text brings it back.
    wall->apply_announcement("新的公告", "");
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(label->text(), "新的公告");
}

// Takes the failure through the real request path: a status 500 with a body that is not JSON has
// to end in the warning and leave the bar hidden.
TEST_F(DeviceWallTest, AnnouncementFailureFromTheService)
{
    standin().script("GET", "/api/config/1", QJsonObject{{"status", 500}, {"body", "oops"}});
    make_wall();
    ASSERT_TRUE(wait_until([] { return !orvane::test::logged("[wall] load announcement failed: ").isEmpty(); }));
    EXPECT_TRUE(child("wallAnnouncement")->isHidden());
}

// The width used for eliding has a floor of 80 px. With a 60 px label the text is cut for 80, not
// 60, so a cramped bar still shows some characters.
TEST_F(DeviceWallTest, AnnouncementElidedToAtLeastEightyPixels)
{
    ui::DeviceWall* wall = make_wall();
    auto* label = child<QLabel>("wallAnnouncementText");
    const QString text = QStringLiteral("今日凌晨两点至四点进行机房维护，期间部分云手机可能短暂离线，请提前保存数据。");
    wall->apply_announcement(text.toStdString(), "");
    // A bar with no room to spare leaves the label 60 px wide.
    child("wallAnnouncement")->setFixedWidth(20 + 12 + 60 + 12 + 16);
    // Together with the bar's 20 + 12 + 60 + 12 + 16 = 120 px this pins the label below the floor.
    label->setFixedWidth(60);
    ASSERT_TRUE(wait_until([&] { return label->width() == 60; }));
    wall->elide_announcement();
    const QString shown = label->text();
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    EXPECT_EQ(shown, label->fontMetrics().elidedText(text, Qt::ElideRight, 80));
    // Wider than the label itself, which proves that the floor was used and not the real width.
    EXPECT_GT(label->fontMetrics().horizontalAdvance(shown), 60);
    EXPECT_EQ(label->toolTip(), text);
}

// Narrow, wide and narrow again: the label must give way first and recover later. It would fail if
// the text's natural width were allowed to push the wall wider.
TEST_F(DeviceWallTest, AnnouncementFollowsTheToolbarWidth)
{
    ui::DeviceWall* wall = make_wall(QSize(1000, 700));
    auto* label = child<QLabel>("wallAnnouncementText");
    const QString text = QStringLiteral("今日凌晨两点至四点进行机房维护，期间部分云手机可能短暂离线，请提前保存数据，给您带来不便敬请谅解。");
    wall->apply_announcement(text.toStdString(), "");
    ASSERT_TRUE(wait_until([&] { return label->text().endsWith(QChar(0x2026)); }));
    // The wall keeps its width: the label gave way to the buttons.
    EXPECT_EQ(wall->width(), 1000);
    QWidget* buttons = child<QWidget>("wallRotateButton")->parentWidget();
    // The right edge of the label is mapped into the coordinates of the buttons' parent, so both
    // sides are comparable: the label ends at or before the first button.
    EXPECT_GE(buttons->x(), label->mapTo(buttons->parentWidget(), QPoint(label->width(), 0)).x());

    wall->resize(2400, 700);
    // The full text can only return if eliding starts from the stored announcement and not from
    // the shortened text in the label.
    ASSERT_TRUE(wait_until([&] { return label->text() == text; }));
    wall->resize(1000, 700);
    ASSERT_TRUE(wait_until([&] { return label->text().endsWith(QChar(0x2026)); }));
}

// Text from the service must not be read as rich text, or markup in it would change how the page
// looks. Both the label and its tooltip are checked.
TEST_F(DeviceWallTest, ServiceTextStaysPlain)
{
    components::install_tip_controller(qApp);
    ui::DeviceWall* wall = make_wall();
    const QString markup = QStringLiteral("<b>通知</b>");
    wall->apply_announcement(markup.toStdString(), "");
    auto* label = child<QLabel>("wallAnnouncementText");
    EXPECT_EQ(label->text(), markup);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    // Shown literally: the label is as wide as the tags and the text.
    const QImage image = orvane::test::grab_image(label);
    const QRect ink = orvane::test::ink_box(image, orvane::test::pixel(image, 0, 0));
    // Rendered as rich text, only the two characters would leave ink, about one advance width. Ink
    // more than twice that wide means the tags were drawn as well.
    EXPECT_GT(ink.width(), label->fontMetrics().horizontalAdvance(QStringLiteral("通知")) * 2);
    for (const char* name : {"moveGroupToast", "groupOperationToast", "wallFilterEmpty", "wallStatus"})
        EXPECT_EQ(child<QLabel>(name)->textFormat(), Qt::PlainText) << name;

    // The tooltip balloon shows the tags too.
    QHoverEvent hover(QEvent::HoverMove, QPoint(4, 4), QPoint(4, 4));
    // Sent straight to the label, so the test does not depend on where the real pointer is.
    QApplication::sendEvent(label, &hover);
    QWidget* body = nullptr;
    ASSERT_TRUE(wait_until([&] {
        // The balloon is looked up among the application's widgets by object name and counts only
        // while visible, so a hidden one left from earlier does not satisfy the wait.
        for (QWidget* w : QApplication::allWidgets())
            if (w->objectName() == "applicationToolTipBody" && w->isVisible())
                body = w;
        return body != nullptr;
    }));
    EXPECT_EQ(body->accessibleName(), markup);
}

// The wall reaches its shell through optional callables. The first part calls them unset, the
// second checks the arguments passed on, and the last clears one again.
TEST_F(DeviceWallTest, ShellCallables)
{
    ui::DeviceWall* wall = make_wall();
    // Nothing is set: nothing is called, nothing breaks.
    wall->request_purchase();
    wall->request_batch_renewal({core::DeviceSummary{}});
    wall->publish_share_lists({}, {});
    wall->keep_share_alive(core::DeviceSummary{});

    int purchases = 0;
    std::vector<std::string> renewed;
    std::vector<std::pair<size_t, bool>> share_calls;
    std::string kept;
    wall->set_open_purchase_handler([&] { ++purchases; });
    wall->set_batch_renewal_handler([&](std::vector<core::DeviceSummary> devices) {
        for (const auto& d : devices)
            renewed.push_back(d.rent_id);
    });
    wall->set_shares_listener([&](std::vector<core::DeviceShareSummary> shares, bool owner) {
        share_calls.emplace_back(shares.size(), owner);
    });
    wall->set_share_activity_handler([&](const core::DeviceSummary& d) { kept = d.rent_id; });

    core::DeviceSummary a, b;
    a.rent_id = "7";
    b.rent_id = "9";
    wall->request_purchase();
    wall->request_batch_renewal({a, b});
    // The first list is reported with false and the second with true, in that order. The sizes 1
    // and 2 differ so that swapped lists would show up in the recorded pairs.
    wall->publish_share_lists({core::DeviceShareSummary{}}, {core::DeviceShareSummary{}, core::DeviceShareSummary{}});
    wall->keep_share_alive(b);
    EXPECT_EQ(purchases, 1);
    EXPECT_EQ(renewed, (std::vector<std::string>{"7", "9"}));
    EXPECT_EQ(share_calls, (std::vector<std::pair<size_t, bool>>{{1, false}, {2, true}}));
    EXPECT_EQ(kept, "9");

    // An empty function takes the handler away, so the next request does nothing and the count
    // stays at 1.
    wall->set_open_purchase_handler({});
    wall->request_purchase();
    EXPECT_EQ(purchases, 1);
}

// Derives the identifiers from the rent id, so they differ between devices: "1" gives "dev-1" and
// "501".
core::DeviceSummary device(const std::string& rent_id)
{
    core::DeviceSummary d;
    d.rent_id = rent_id;
    d.phone_identify = "dev-" + rent_id;
    d.phone_id = "50" + rent_id;
    return d;
}

// Stream tickets requested under a batch hold wait in the client. Destroying the wall has to lift
// the hold, or the two callbacks would stay unanswered.
TEST_F(DeviceWallTest, DestroyingTheWallReleasesHeldTickets)
{
    // The factory is static and so shared by the whole process. It is set before the client
    // enables its pool and cleared at the end, so later tests do not get the recording pool.
    transport::RealApiClient::set_warm_pool_factory(
        [](transport::RealApiClient* owner) { return new orvane::test::RecordingWarmPool(owner); });
    api_ = std::make_unique<transport::RealApiClient>();
    api_->enable_warm_pool();
    // Built after the client is replaced, so the wall works with the client that holds the
    // tickets.
    make_wall();
    api_->set_stream_batch_hold(true);
    int answers = 0;
    auto count = [&](std::optional<core::RealtimePlan>, std::string) { ++answers; };
    api_->request_stream_ticket(kSession, device("1"), 0, "", count, nullptr);
    api_->request_stream_ticket(kSession, device("3"), 0, "", count, nullptr);
    orvane::test::spin_for(300);
    // Nothing has been sent after 300 ms, which shows that the batch found later comes from
    // destroying the wall and not from a delay running out.
    EXPECT_EQ(standin().count("/api/app/rent/streamBatch"), 0);

    wall_.reset();
    ASSERT_TRUE(wait_until([&] { return answers == 2; }));
    const QJsonArray batches = standin().requests("/api/app/rent/streamBatch");
    // One request with both sessions, in the order asked: the held tickets leave as a single
    // batch.
    ASSERT_EQ(batches.size(), 1);
    const QJsonArray sessions =
        QJsonDocument::fromJson(StandIn::body(batches.at(0).toObject())).object().value("sessions").toArray();
    ASSERT_EQ(sessions.size(), 2);
    // toInt returns 0 for a JSON string, so this also requires the rent id to be sent as a number.
    EXPECT_EQ(sessions.at(0).toObject().value("rent_id").toInt(), 1);
    EXPECT_EQ(sessions.at(1).toObject().value("rent_id").toInt(), 3);
    transport::RealApiClient::set_warm_pool_factory({});
}

// A reply that arrives after the wall was destroyed must not reach it, nor be logged as a failed
// load.
TEST_F(DeviceWallTest, ReplyAfterTheWallIsGone)
{
    standin().set_data(QJsonObject{{"announcement", "迟到的公告"}});
    // The delay keeps the reply back long enough for the wall to be destroyed first. The
    // announcement is nested: config_info is a string that itself holds a JSON array.
    standin().script("GET", "/api/config/1",
                     QJsonObject{{"status", 200}, {"delay", 0.3},
                                 {"json", QJsonObject{{"code", 200}, {"data", QJsonObject{{"config_info",
                                     "[{\"announcement_content\":\"迟到的公告\"}]"}}}}}});
    auto wall = std::make_unique<ui::DeviceWall>(api_.get(), kSession, nullptr, nullptr, nullptr);
    wall->show();
    wall->show_toast("稍后消失");
    // Waits until the server has received the request. Destroying the wall earlier could mean that
    // no reply was ever on its way, and the test would prove nothing.
    ASSERT_TRUE(wait_until([] { return standin().count("/api/config/1", "GET") == 1; }));
    wall.reset();
    // The reply and the toast timer arrive with the wall gone.
    orvane::test::spin_for(800);
    EXPECT_TRUE(orvane::test::logged("[wall] load announcement failed").isEmpty());
}

}  // namespace
