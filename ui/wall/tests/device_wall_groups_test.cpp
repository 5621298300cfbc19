// The sidebar's group selector and its popup on a real window at the kit's
// scale, and the group actions the popup's right-click menu starts, against
// the stand-in's group routes. Popups, menus and dialogs are modal: they are
// driven by real clicks, right clicks and keys from script steps.

#include "ui/wall/device_wall.h"
#include "ui/wall/home_check_box.h"
#include "ui/wall/home_group_selector.h"
#include "ui/wall/tests/device_wall_fixture.h"
#include "ui/wall/tests/wall_dialog_driver.h"
#include "ui/wall/tests/wall_test_util.h"

#include "tests/support/qstring_print.h"
#include "ui/components/context_menu.h"
#include "ui/components/design_px.h"
#include "ui/components/input.h"
#include "ui/components/line_label.h"
#include "ui/components/typography.h"
#include "tests/support/file_environment.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <cmath>
#include <memory>

using namespace orvane;
using namespace orvane::test;
namespace components = orvane::ui::components;
using components::Menu;
using components::scale_design_px;
using ui::HomeGroupPopup;
using ui::HomeGroupSelector;

namespace {

// Registered while namespace-scope objects are initialised, so it does not wait for a test body to
// run.
const auto* const env = orvane::test::add_file_environment(__FILE__, new ApiTestEnvironment);

const QString kInventory = QStringLiteral("/api/app/rent/allPhone");
const QString kAdd = QStringLiteral("/api/app/group/add");
const QString kUpdate = QStringLiteral("/api/app/group/update");
const QString kDelete = QStringLiteral("/api/app/group/del");

// Expected positions built from s() follow the kit's scale, while bare pixel numbers in the tests
// do not.
double s(double design)
{
    return scale_design_px(design);
}

// Ids 1 to 3 match the selector indexes 1 to 3, because index 0 is "全部分组". Group 1 holds devices 1
// and 3, group 2 holds device 2 and group 3 holds none, so choosing index 1 must list two devices.
// The second name carries markup so that a label treating names as rich text would show it.
QJsonArray three_groups()
{
    return QJsonArray{group_json(1, "常用", {1, 3}), group_json(2, "<b>A</b>", {2}), group_json(3, "空组", {})};
}

// Looks only at the topmost popup, so this is null while a group menu lies over the group popup,
// as well as when nothing is open.
HomeGroupPopup* open_popup()
{
    return qobject_cast<HomeGroupPopup*>(QApplication::activePopupWidget());
}

// Null until the topmost popup is a context menu that is already visible, so the same call serves
// as a step's condition and then as access to the menu.
components::ContextMenu* open_group_menu()
{
    auto* menu = dynamic_cast<components::ContextMenu*>(QApplication::activePopupWidget());
    return menu && menu->isVisible() ? menu : nullptr;
}

// The popup is looked up anew on each evaluation, since it does not exist yet when the script is
// built.
std::function<bool()> popup_shows()
{
    return [] { return open_popup() && open_popup()->isVisible(); };
}

// A real click (or right click) at the centre of `widget`, through the native
// window that shows it.
// Sent from a timer of its own: a click that opens a popup or menu runs its
// loop there, while the script's steps go on.
void real_click(QWidget* widget, Qt::MouseButton button = Qt::LeftButton, QPoint at = QPoint(-1, -1))
{
    // A negative x stands for no position given; callers with a real point must keep x at zero or
    // above.
    if (at.x() < 0)
        at = widget->rect().center();
    // The window may be destroyed before the timer fires. The position is mapped now and only the
    // guarded window is kept, so the delayed click does not touch `widget` again.
    QPointer<QWidget> window = widget->window();
    const QPoint pos = widget->mapTo(window, at);
    QTimer::singleShot(0, [window, button, pos] {
        // A window that is gone or has no native handle drops the click without a failure here; it
        // shows up as a later script step that is not reached.
        if (window && window->windowHandle())
            QTest::mouseClick(window->windowHandle(), button, {}, pos);
    });
}

// Separators become "-", so one list comparison covers the entries, their order and their
// grouping. Children that are neither separators nor buttons are passed over.
QStringList menu_texts(components::ContextMenu* menu)
{
    QStringList out;
    for (QWidget* row : menu->body()->findChildren<QWidget*>()) {
        if (row->objectName() == "contextMenuSeparator")
            out << "-";
        else if (auto* entry = qobject_cast<QPushButton*>(row))
            out << entry->text();
    }
    return out;
}

// Matches the whole text exactly and gives null when no entry has it.
QPushButton* menu_entry(components::ContextMenu* menu, const QString& text)
{
    for (auto* entry : menu->body()->findChildren<QPushButton*>("contextMenuEntry"))
        if (entry->text() == text)
            return entry;
    return nullptr;
}

// Fixture for a wall with five devices and the three groups. Tests either let the wall run the
// group actions or swap the selector's callback for a recorder, and a script of steps must exist
// before the call that opens a modal popup or dialog.
class GroupsTest : public DeviceWallTest {
protected:
    void SetUp() override
    {
        DeviceWallTest::SetUp();
        standin().set_data(QJsonObject{
            {"devices", five_devices()}, {"groups", three_groups()}, {"new_user", false}, {"vips", plan_vips()}});
    }
    void TearDown() override
    {
        // A hosted wall is a child of `host_` and is also owned by `wall_`. The host goes last:
        // destroyed while `wall_` still held the wall, it would delete its child and the pointer
        // would delete it a second time.
        DeviceWallTest::TearDown();
        host_.reset();
    }

    // The wall loaded with its groups; inside a host window at the window
    // grid's origin of the page when `hosted`, as the shell shows it.
    ui::DeviceWall* loaded_wall(bool hosted = false)
    {
        if (hosted) {
            host_ = std::make_unique<QWidget>();
            host_->resize(1560, 960);
            // A solid white window gives the dark-pixel searches on the grabbed image a known
            // light ground.
            QPalette palette = host_->palette();
            palette.setColor(QPalette::Window, Qt::white);
            host_->setPalette(palette);
            host_->setAutoFillBackground(true);
            wall_ = std::make_unique<ui::DeviceWall>(api_.get(), kSession, nullptr, host_.get(), nullptr);
            // The same s(76) + 1 and s(40) + 1 start the expected text position in the grid test,
            // so the two places have to change together.
            wall_->setGeometry(int(std::lround(s(76) + 1)), int(std::lround(s(40) + 1)), 1400, 860);
            host_->show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(host_.get()));
        } else {
            make_wall();
        }
        // Four entries are "全部分组" plus the three groups. Tests address groups by index right after
        // this call, so it waits for both lists. A failed wait is recorded and the test goes on,
        // since a function that returns a value cannot use the ASSERT macros.
        EXPECT_TRUE(wait_until([&] { return wall_->devices().size() == 5 && selector()->count() == 4; }));
        return wall_.get();
    }

    // Looked up on each call instead of kept, so that after the selector is deleted this gives
    // null and not a dangling pointer.
    HomeGroupSelector* selector() { return wall_->findChild<HomeGroupSelector*>("groupSelector"); }
    QLabel* status() { return wall_->findChild<QLabel*>("wallStatus"); }
    QLabel* group_toast() { return wall_->findChild<QLabel*>("groupOperationToast"); }

    // Opens the popup with a real click on the selector; returns once it closed.
    void click_selector()
    {
        // The point is in the wall's own coordinates and goes to the wall's native window, so this
        // fits a wall that is itself the top-level window, not a hosted one. Script steps run
        // inside this call.
        QTest::mouseClick(wall_->windowHandle(), Qt::LeftButton, {}, selector()->mapTo(wall_.get(), selector()->rect().center()));
    }

    // Records what the selector reports instead of running the wall's action.
    std::vector<std::pair<int, int>>& record_actions()
    {
        // This replaces the wall's own handler, so a chosen menu entry sends nothing. The returned
        // reference is to the fixture's member; tests with several cases clear it between them.
        selector()->group_action_requested = [this](int action, int index) { actions_.emplace_back(action, index); };
        return actions_;
    }

    // Stays null unless the wall is loaded hosted.
    std::unique_ptr<QWidget> host_;
    std::vector<std::pair<int, int>> actions_;
};

}  // namespace

// --- the selector ----------------------------------------------------------------

TEST_F(GroupsTest, SelectorTextAndChevronSitOnTheWindowGrid)
{
    loaded_wall(true);
    HomeGroupSelector* box = selector();
    auto* tick_all = wall_->findChild<ui::HomeSelectionCheckBox*>("currentGroupSelect");
    QWidget* sidebar = wall_->findChild<QWidget*>("deviceSidebar");
    ASSERT_TRUE(box && tick_all && sidebar);

    // Ascent, descent and leading come from the raw font for this box, so the expected baseline
    // follows whatever font is in use.
    const QRawFont raw = components::ui_raw_font(box->font(), box);
    const double advance = raw_advance(box->font(), box, "全选");
    // A running sum from the window's left edge: the page origin first, the measured width of "全选"
    // in the middle, and the field's s(10) padding last. It stays unrounded because the selector's
    // property is compared as a double.
    const double left = s(76) + 1 + s(14) + s(11) + s(12) + s(5) + advance + s(11) + 1 + s(10);
    // The ascent is rounded on its own and added after the line's top has been rounded, so the
    // expected baseline is a whole pixel.
    const double ascent = std::round(raw.ascent());
    const double baseline =
        std::round(s(14) + s(40) + 1 +
                   (ascent + std::round(raw.descent()) + std::round(raw.leading()) + 2 * s(8) + 2) + s(8) + 1 + s(7)) +
        ascent;

    // Neither expected value contains the width, so the text must stay in place when the sidebar
    // grows from 346 to 460.
    for (int width : {346, 460}) {
        sidebar->setFixedWidth(width);
        ASSERT_TRUE(wait_until([&] { return sidebar->width() == width; })) << width;
        // repaint() paints at once, so the properties read next are taken after a paint at the new
        // width.
        box->repaint();
        EXPECT_DOUBLE_EQ(box->property("homeCssTextLeft").toDouble(), left) << width;
        EXPECT_DOUBLE_EQ(box->property("homeCssTextBaseline").toDouble(), baseline) << width;

        const QImage shot = host_->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        const QRect in_window(box->mapTo(host_.get(), QPoint(0, 0)), box->size());
        // "全部分组" in #6b6b6b; the chevron is lighter and sits at the right.
        const QRect text_ink = dark_box(shot, 0x90, in_window.adjusted(0, 0, -int(std::ceil(s(40))), 0));
        ASSERT_FALSE(text_ink.isNull()) << width;
        // The text starts where the tick-all box's column ends, past the
        // row's 1 px spacing and the field's padding.
        const double column_end = tick_all->mapTo(host_.get(), QPoint(0, 0)).x() + tick_all->width();
        EXPECT_NEAR(text_ink.left(), column_end + 1 + s(10), 2.0) << width;
        EXPECT_NEAR(text_ink.left(), left, 2.0) << width;
        // Glyphs may reach below the baseline by at most the descent, and their lowest ink may end
        // up to 2 px above it. Together the two limits tie the painted text to the reported
        // baseline.
        EXPECT_LE(text_ink.bottom(), baseline + std::ceil(raw.descent())) << width;
        EXPECT_GE(text_ink.bottom(), baseline - 2) << width;

        // The chevron square, from the frame's place in the window.
        QWidget* frame = box->parentWidget();
        const QPointF frame_at = frame->mapTo(host_.get(), QPoint(0, 0));
        // The x position is built from grid numbers without `width`, so the chevron is expected at
        // the same place for both sidebar widths. Only the vertical centre is taken from the frame
        // itself.
        const QRectF square(s(76) + 1 + s(262) - 1 - s(14) - (s(10) + 1 + s(12)),
                            frame_at.y() + (frame->height() - s(12)) * 0.5, s(12), s(12));
        // The strip starts 6 px left of the square and runs about 8 px past its right side over
        // the field's full height, so a misplaced chevron is found as ink outside the square. The
        // 0xf0 limit admits its lighter colour.
        const QRect chevron_ink =
            dark_box(shot, 0xf0, QRect(int(square.left()) - 6, in_window.top(), int(s(12)) + 14, in_window.height()));
        ASSERT_FALSE(chevron_ink.isNull()) << width;
        // The square is first snapped to whole pixels and then grown by 1 px on each side, which
        // leaves room for soft edges.
        EXPECT_TRUE(components::snap_rect_origin(square).adjusted(-1, -1, 1, 1).contains(QRectF(chevron_ink)))
            << width << " ink " << chevron_ink.x() << "," << chevron_ink.y();
    }
}

// --- the popup -------------------------------------------------------------------

TEST_F(GroupsTest, PopupPlacesEntriesAndCountsEachGroup)
{
    loaded_wall();
    HomeGroupSelector* box = selector();
    // Makes "常用" current, which is why entry 1 is the selected, heavier one below and why the
    // index must still be 1 after Escape.
    box->setCurrentIndex(1);
    ASSERT_TRUE(wait_until([&] { return wall_->devices().size() == 2; }));

    // `counts` holds one text per popup entry, starting with "全部分组". In the first case they are 5
    // devices, 2 in "常用", 1 in "<b>A</b>" and a read failure for the group the reply leaves out;
    // in the second case the whole read fails, so all four say so.
    struct Case {
        const char* what;
        QJsonObject reply;
        QStringList counts;
    };
    // The second group's reply lacks "空组".
    const Case cases[] = {
        {"counted", inventory_reply(five_devices(), QJsonArray{three_groups()[0], three_groups()[1]}),
         {"5", "2", "1", "读取失败"}},
        {"failed", QJsonObject{{"code", 500}, {"msg", "列表坏了"}}, {"读取失败", "读取失败", "读取失败", "读取失败"}},
    };
    for (const Case& c : cases) {
        // A reload held at the stand-in: the counts wait for it.
        const int asked = standin().count(kInventory, "GET");
        // A gate once released stays open: one per case.
        standin().script("GET", kInventory, QJsonObject{{"hold", c.what}, {"once", true}, {"json", c.reply}});
        api_->fetch_inventory(kSession, {}, true);
        ASSERT_TRUE(wait_until([&] { return standin().count(kInventory, "GET") == asked + 1; }));

        QStringList before;
        const auto original = box->popup_opened;
        // The original handler runs first, then the counts are noted at the moment of opening,
        // before any script step. `before` belongs to this round of the loop, so the handler has
        // to be put back at the end of the round.
        box->popup_opened = [&, original](Menu* popup) {
            original(popup);
            for (QPushButton* entry : popup->entries)
                before << entry->property("groupCount").toString();
        };
        DialogScript script({
            {"popup", popup_shows(),
             [&] {
                 HomeGroupPopup* popup = open_popup();
                 EXPECT_EQ(popup->objectName(), "homeGroupPopup");
                 EXPECT_EQ(popup->body->objectName(), "homeGroupPopupBody");
                 // The body's place is checked in global coordinates, because the popup is a
                 // window of its own and shares no parent coordinates with the wall.
                 EXPECT_EQ(popup->body->mapToGlobal(QPoint(0, 0)), wall_->mapToGlobal(QPoint(120, 181)));
                 EXPECT_EQ(popup->body->width(), 308);
                 ASSERT_EQ(popup->entries.size(), 4);
                 const QStringList texts{"全部分组", "常用", "<b>A</b>", "空组"};
                 for (int i = 0; i < 4; ++i) {
                     QPushButton* entry = popup->entries[i];
                     EXPECT_EQ(entry->objectName(), "homeGroupPopupEntry");
                     EXPECT_EQ(entry->text(), texts[i]);
                     EXPECT_EQ(entry->property("groupOrdinal").toInt(), i + 1);
                     EXPECT_EQ(entry->property("groupSelected").toBool(), i == 1) << i;
                     // On Qt's older weight scale 63 is demi-bold and 50 is normal.
                     EXPECT_EQ(entry->font().weight(), i == 1 ? 63 : 50) << i;
                 }
                 // The reply is still held, so the dash must still be there. Releasing it is what
                 // lets the next step's condition come true.
                 EXPECT_EQ(popup->entries[0]->property("groupCount").toString(), "—") << c.what;
                 standin().release(c.what);
             }},
            {"counts", [&] { return open_popup()->entries[0]->property("groupCount").toString() != "—"; },
             [&] {
                 QStringList counts;
                 for (QPushButton* entry : open_popup()->entries)
                     counts << entry->property("groupCount").toString();
                 // The first entry leaving "—" is taken as the sign that the reply was applied;
                 // all four texts are then compared together.
                 EXPECT_EQ(counts, c.counts) << c.what;
                 // The markup of a group name is drawn as its characters.
                 QPushButton* marked = open_popup()->entries[2];
                 const QImage image = marked->grab().toImage().convertToFormat(QImage::Format_ARGB32);
                 const QRect ink = dark_box(image, 0x90);
                 // Drawn as rich text the name would be a single bold A, far narrower than the
                 // eight characters measured here. The 25% margin covers the difference between
                 // advance width and actual ink.
                 const double literal = QFontMetricsF(marked->font()).horizontalAdvance("<b>A</b>");
                 EXPECT_NEAR(ink.width(), literal, literal * 0.25) << c.what;
                 QTest::keyClick(open_popup()->windowHandle(), Qt::Key_Escape);
             }},
        });
        // Returns after the popup has closed, so the checks below see the final state.
        click_selector();
        EXPECT_TRUE(script.done());
        box->popup_opened = original;
        EXPECT_EQ(before, QStringList({"—", "—", "—", "—"})) << c.what;
        EXPECT_EQ(box->open_popup(), nullptr);
        EXPECT_EQ(box->currentIndex(), 1) << c.what;
    }
}

TEST_F(GroupsTest, ChoosingEscapeAndHidePopup)
{
    loaded_wall();
    HomeGroupSelector* box = selector();
    // Choosing and dismissing are not group actions, so this list must still be empty at the end.
    auto& actions = record_actions();

    // A click on the second entry: the group's devices load.
    DialogScript choose({{"popup", popup_shows(), [] { real_click(open_popup()->entries[1]); }}});
    click_selector();
    EXPECT_EQ(box->currentIndex(), 1);
    // Group 1 has devices 1 and 3, hence two.
    EXPECT_TRUE(wait_until([&] { return wall_->devices().size() == 2; }));

    // Both ways are run from a step while the popup's loop is active: one as a key from the user,
    // the other as a call from code. Neither may change the current index.
    const std::vector<std::pair<const char*, std::function<void()>>> dismissals = {
        {"escape", [] { QTest::keyClick(open_popup()->windowHandle(), Qt::Key_Escape); }},
        {"hidePopup", [&] { box->hidePopup(); }},
    };
    for (const auto& [what, dismiss] : dismissals) {
        DialogScript script({{"popup", popup_shows(), dismiss}});
        click_selector();
        EXPECT_TRUE(script.done()) << what;
        EXPECT_EQ(box->currentIndex(), 1) << what;
        EXPECT_EQ(box->open_popup(), nullptr) << what;
    }
    EXPECT_TRUE(actions.empty());
    EXPECT_EQ(wall_->devices().size(), 2u);
}

TEST_F(GroupsTest, GroupMenuOffersWhatTheEntryAllows)
{
    loaded_wall();
    HomeGroupSelector* box = selector();
    auto& actions = record_actions();

    // `reported` is the action and then the selector index: 0 creates, 1 renames and 2 deletes. A
    // right click on entry 2 followed by "删除分组" gives {2, 2}, and the empty space reports index
    // -1.
    struct Case {
        const char* what;
        int entry;  // -1: the popup's empty space above the first entry
        QStringList offered;
        QString chosen;
        std::pair<int, int> reported;
    };
    const Case cases[] = {
        {"all groups", 0, {"新建分组"}, "新建分组", {0, 0}},
        {"empty space", -1, {"新建分组"}, "新建分组", {0, -1}},
        {"a group", 2, {"新建分组", "-", "重命名分组", "删除分组"}, "删除分组", {2, 2}},
        {"rename", 1, {"新建分组", "-", "重命名分组", "删除分组"}, "重命名分组", {1, 1}},
    };
    for (const Case& c : cases) {
        actions.clear();
        DialogScript script({
            {"popup", popup_shows(),
             [&] {
                 HomeGroupPopup* popup = open_popup();
                 // The point 2 px below the body's top edge lies above the first entry, so the
                 // click reaches the body and no button.
                 if (c.entry >= 0)
                     real_click(popup->entries[c.entry], Qt::RightButton);
                 else
                     real_click(popup->body, Qt::RightButton, QPoint(popup->body->width() / 2, 2));
             }},
            {"group menu", [] { return open_group_menu() != nullptr; },
             [&] {
                 components::ContextMenu* menu = open_group_menu();
                 EXPECT_EQ(menu_texts(menu), c.offered) << c.what;
                 QPushButton* entry = menu_entry(menu, c.chosen);
                 ASSERT_NE(entry, nullptr) << c.what;
                 real_click(entry);
             }},
        });
        click_selector();
        EXPECT_TRUE(script.done()) << c.what;
        EXPECT_EQ(box->open_popup(), nullptr) << c.what;
        ASSERT_EQ(actions.size(), 1u) << c.what;
        EXPECT_EQ(actions[0], c.reported) << c.what;
        // A right click acts on the entry under it without selecting it, so "全部分组" stays current
        // through all the cases.
        EXPECT_EQ(box->currentIndex(), 0) << c.what;
    }

    // Dismissing the group menu leaves the popup open and reports nothing.
    actions.clear();
    DialogScript dismissed({
        {"popup", popup_shows(), [] { real_click(open_popup()->entries[1], Qt::RightButton); }},
        {"group menu", [] { return open_group_menu() != nullptr; },
         [] { QTest::keyClick(open_group_menu()->windowHandle(), Qt::Key_Escape); }},
        {"popup again", [] { return open_group_menu() == nullptr && popup_shows()(); },
         [] { QTest::keyClick(open_popup()->windowHandle(), Qt::Key_Escape); }},
    });
    click_selector();
    EXPECT_TRUE(dismissed.done());
    EXPECT_TRUE(actions.empty());
}

TEST_F(GroupsTest, ThePopupsChoiceAfterARefillGoesByGroup)
{
    loaded_wall();
    HomeGroupSelector* box = selector();
    auto& actions = record_actions();
    // While the popup is open the list is read again without "常用": every
    // group after it moves up one place.
    const auto refill = [&] {
        standin().set_data(QJsonObject{{"groups", QJsonArray{three_groups()[1], three_groups()[2]}}});
        api_->invalidate_inventory(kSession);
        wall_->refresh_groups(QString(), {});
        ASSERT_TRUE(wait_until([&] { return box->count() == 3; }));
    };
    // `entry` counts in the popup's old order, whereas `current` is a group id and `reported` uses
    // the new order. "空组" is clicked as entry 3 and reported as {1, 2}, since it moved to index 2
    // when "常用" went. An empty id means "全部分组".
    struct Case {
        const char* what;
        int entry;                 // the popup's entry clicked
        Qt::MouseButton button;    // left: chosen; right: its group menu
        QString current;           // the selector's group afterwards
        std::vector<std::pair<int, int>> reported;
    };
    const Case cases[] = {
        // "<b>A</b>" was entry 2 and is now entry 1.
        {"a group that moved", 2, Qt::LeftButton, "2", {}},
        // "常用" is gone: nothing is chosen, the list stays as read.
        {"a group that went", 1, Qt::LeftButton, "", {}},
        {"renaming a group that moved", 3, Qt::RightButton, "", {{1, 2}}},
        {"renaming a group that went", 1, Qt::RightButton, "", {}},
    };
    for (const Case& c : cases) {
        actions.clear();
        // Each case starts from the full list again, because the one before left three groups.
        // Checking the text at index 1 as well as the count makes sure "常用" is back in its old
        // place.
        standin().set_data(QJsonObject{{"groups", three_groups()}});
        api_->invalidate_inventory(kSession);
        box->setCurrentIndex(0);
        wall_->refresh_groups(QString(), {});
        ASSERT_TRUE(wait_until([&] { return box->count() == 4 && box->itemText(1) == "常用"; })) << c.what;
        ASSERT_EQ(box->currentIndex(), 0) << c.what;
        std::vector<DialogScript::Step> steps{
            {"popup", popup_shows(),
             [&] {
                 refill();
                 real_click(open_popup()->entries[c.entry], c.button);
             }}};
        // A left click is complete with the popup step; a right click needs one more step to pick
        // "重命名分组" from the menu.
        if (c.button == Qt::RightButton)
            steps.push_back({"group menu", [] { return open_group_menu() != nullptr; },
                             [] { real_click(menu_entry(open_group_menu(), "重命名分组")); }});
        DialogScript script(std::move(steps));
        click_selector();
        EXPECT_TRUE(script.done()) << c.what;
        EXPECT_EQ(box->currentData(Qt::UserRole).toString(), c.current) << c.what;
        EXPECT_EQ(box->count(), 3) << c.what;
        EXPECT_EQ(actions, c.reported) << c.what;
    }
    // The chosen group's devices were loaded: device 2 is "<b>A</b>"'s.
    box->setCurrentIndex(1);
    EXPECT_TRUE(wait_until([&] { return wall_->devices().size() == 1 && wall_->devices()[0].rent_id == "2"; }));
}

TEST_F(GroupsTest, AGroupToastShownAgainStaysItsFullTime)
{
    loaded_wall();
    QLabel* toast = group_toast();
    wall_->show_group_toast(QStringLiteral("第一条"), true);
    QElapsedTimer since_second;
    // The second text comes while the first still shows.
    orvane::test::spin_for(1200);
    ASSERT_TRUE(toast->isVisible());
    wall_->show_group_toast(QStringLiteral("第二条"), false);
    since_second.start();
    ASSERT_TRUE(wait_until([&] { return toast->isHidden(); }, 10000));
    // Hidden by the second text's own 2200 ms, not by the first's.
    EXPECT_GE(since_second.elapsed(), 2150);
    EXPECT_EQ(toast->text(), "第二条");
}

TEST_F(GroupsTest, SelectorDeletedWhileItsPopupIsOpen)
{
    loaded_wall();
    // Turns null when the selector is deleted, which is how the test confirms the deletion without
    // touching freed memory.
    QPointer<HomeGroupSelector> box = selector();
    int reported = 0;
    box->group_action_requested = [&](int, int) { ++reported; };
    DialogScript script({
        {"popup", popup_shows(), [] { real_click(open_popup()->entries[2], Qt::RightButton); }},
        {"group menu", [] { return open_group_menu() != nullptr; }, [&] { delete box.data(); }},
    });
    // The selector is deleted from within this very call, while both the popup's and the menu's
    // loops are running. showPopup() therefore has to unwind without using its own object, close
    // the popup and report no action.
    box->showPopup();
    EXPECT_TRUE(script.done());
    EXPECT_TRUE(box.isNull());
    EXPECT_EQ(open_popup(), nullptr);
    EXPECT_EQ(reported, 0);
    // The wall goes on without its selector.
    wall_->refresh_groups(QString(), {});
    // Gives the replies to the refresh time to arrive while there is no selector to fill.
    spin_for(200);
}

// --- the group actions -----------------------------------------------------------

TEST_F(GroupsTest, AllGroupsCannotBeRenamedOrDeleted)
{
    loaded_wall();
    QLabel* toast = group_toast();
    EXPECT_EQ(toast->textFormat(), Qt::PlainText);
    // Counted before the actions and compared at the end: a refusal must happen without any
    // request to either route.
    const int edits = standin().count(kUpdate) + standin().count(kDelete);
    // Action 1 is rename and 2 is delete; index 0 is "全部分组".
    for (const auto& [action, text] : {std::pair<int, QString>{1, "「全部分组」不能重命名"}, {2, "「全部分组」不能删除"}}) {
        wall_->request_group_action(action, 0);
        EXPECT_EQ(toast->text(), text);
        EXPECT_TRUE(toast->isVisible());
        EXPECT_FALSE(toast->property("success").toBool());
        // Red on the rendered toast.
        const QImage image = toast->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        // One pixel close to the colour is enough; the check is that the failure look was really
        // painted, beyond the property being false.
        EXPECT_GT(count_near_colour(image, QColor("#b2463e"), 40), 0);
        // The toast must be gone before the next round, or its visibility check could be met by
        // the first message.
        EXPECT_TRUE(wait_until([&] { return toast->isHidden(); }, 10000)) << action;
    }
    EXPECT_EQ(standin().count(kUpdate) + standin().count(kDelete), edits);
}

TEST_F(GroupsTest, CreateRefusedThenCreatedSelectsTheNewGroup)
{
    loaded_wall();
    HomeGroupSelector* box = selector();
    // A refusal first, with markup in its message.
    standin().script("POST", kAdd, QJsonObject{{"once", true}, {"json", QJsonObject{{"code", 500}, {"msg", "<b>太多</b>"}}}});

    DialogScript script({
        {"popup", popup_shows(), [] { real_click(open_popup()->entries[0], Qt::RightButton); }},
        {"group menu", [] { return open_group_menu() != nullptr; },
         [] { real_click(menu_entry(open_group_menu(), "新建分组")); }},
        {"prompt", shows("deviceInputDialog"),
         [] {
             FormDialog* d = open_dialog("deviceInputDialog");
             EXPECT_EQ(d->title_label()->text(), "新建分组");
             EXPECT_EQ(part<QLabel>(d, "deviceInputCaption")->text(), "分组名称（最长 10 字）");
             EXPECT_EQ(part<QLabel>(d, "deviceInputHint")->text(), "新建后可在设备右键菜单里把设备移入该分组。");
             auto* field = part<QLineEdit>(d, "deviceInputField");
             EXPECT_EQ(field->text(), "");
             EXPECT_EQ(field->maxLength(), 10);
             // The same name as an existing group.
             field->insert("常用");
             click(d, "deviceInputSubmit");
         }},
        {"refused", [] { return part<QLabel>(open_dialog("deviceInputDialog"), "deviceInputHint")->text() == "<b>太多</b>"; },
         [] {
             FormDialog* d = open_dialog("deviceInputDialog");
             // Plain text keeps the service's markup visible as characters instead of applying it.
             EXPECT_EQ(part<QLabel>(d, "deviceInputHint")->textFormat(), Qt::PlainText);
             // Submitted again without typing: the prompt stayed open and kept the name, which the
             // second request's query confirms.
             click(d, "deviceInputSubmit");
         }},
    });
    click_selector();
    // The popup returned; the prompt ran from its group action.
    EXPECT_TRUE(script.done());
    EXPECT_EQ(open_dialog("deviceInputDialog"), nullptr);
    EXPECT_EQ(group_toast()->text(), "分组已创建");
    EXPECT_TRUE(group_toast()->property("success").toBool());

    const QJsonArray adds = standin().requests(kAdd, "POST");
    ASSERT_EQ(adds.size(), 2);
    // The second request is the accepted one. A name that already exists goes out unchanged, since
    // nothing on the client refuses duplicates here.
    EXPECT_EQ(adds[1].toObject().value("query").toArray(),
              (QJsonArray{QJsonArray{"group_name", "常用"}, QJsonArray{"user_id", "42"}}));
    // The new "常用" (id 4) becomes current, not the old one.
    ASSERT_TRUE(wait_until([&] { return box->count() == 5; }));
    EXPECT_EQ(box->currentIndex(), 4);
    EXPECT_EQ(box->currentData(Qt::UserRole).toString(), "4");
    // The new group has no members, so the list empties. Had the older "常用" been chosen by name,
    // two devices would show.
    EXPECT_TRUE(wait_until([&] { return wall_->devices().empty(); }));
}

TEST_F(GroupsTest, CreateCancelledSendsNothing)
{
    loaded_wall();
    DialogScript script({{"prompt", shows("deviceInputDialog"), [] { click(open_dialog("deviceInputDialog"), "deviceInputCancel"); }}});
    // Creating has no target group, hence the empty optional. The call returns after the prompt
    // has closed, so the script can be checked directly.
    wall_->run_group_action(0, std::nullopt);
    EXPECT_TRUE(script.done());
    EXPECT_EQ(standin().count(kAdd), 0);
    EXPECT_EQ(selector()->count(), 4);
    EXPECT_EQ(selector()->currentIndex(), 0);
}

TEST_F(GroupsTest, RenameKeepsTheMembersAsTheyAreWhenItIsSent)
{
    loaded_wall();
    // What the held refresh will answer: the new name together with device 4, so the list shows
    // "新名" only once that reply is released.
    QJsonArray renamed = three_groups();
    renamed[0] = group_json(1, "新名", {1, 3, 4});

    DialogScript script({
        {"prompt", shows("deviceInputDialog"),
         [&] {
             // While the prompt is open another client puts device 4 into
             // the group. The members are read afresh for the update; the
             // refresh after the rename waits, so the status can be read.
             QJsonArray changed = three_groups();
             changed[0] = group_json(1, "常用", {1, 3, 4});
             standin().set_data(QJsonObject{{"groups", changed}});
             // The replies are used in order: the first read passes through to the data set just
             // above, with device 4 in the group, and the second is held until "refresh" is
             // released.
             standin().script("GET", kInventory,
                              QJsonArray{QJsonObject{{"pass", true}},
                                         QJsonObject{{"hold", "refresh"},
                                                     {"once", true},
                                                     {"json", inventory_reply(five_devices(), renamed)}}});
             FormDialog* d = open_dialog("deviceInputDialog");
             EXPECT_EQ(d->title_label()->text(), "重命名分组");
             EXPECT_EQ(part<QLabel>(d, "deviceInputSummary0")->text(), "常用");
             // Device 4 was added after the prompt opened, so its summary still shows the two
             // members known then.
             EXPECT_EQ(part<QLabel>(d, "deviceInputSummary1")->text(), "2 台");
             EXPECT_EQ(part<QLabel>(d, "deviceInputHint")->text(), "改名不影响组内设备，也不影响云机数据。");
             auto* field = part<QLineEdit>(d, "deviceInputField");
             EXPECT_EQ(field->text(), "常用");
             field->clear();
             field->insert("新名");
             click(d, "deviceInputSubmit");
         }},
    });
    const int reads = standin().count(kInventory, "GET");
    wall_->request_group_action(1, 1);
    ASSERT_TRUE(wait_until([&] { return script.done() && !open_dialog("deviceInputDialog"); }));
    // The two further reads are the fresh member read and the refresh after the rename. Once the
    // second has arrived and is held, the status text can be read without the refresh changing it.
    ASSERT_TRUE(wait_until([&] { return standin().count(kInventory, "GET") >= reads + 2; }));
    EXPECT_EQ(status()->text(), "分组已重命名。");

    const QJsonArray updates = standin().requests(kUpdate, "PUT");
    ASSERT_EQ(updates.size(), 1);
    const QJsonObject body = QJsonDocument::fromJson(StandIn::body(updates[0].toObject())).object();
    EXPECT_EQ(body.value("id").toVariant().toString(), "1");
    EXPECT_EQ(body.value("group_name").toString(), "新名");
    // "5104" is the device added while the prompt was open. An update built from the two members
    // shown in the prompt would lack it and so drop that device from the group.
    EXPECT_EQ(body.value("group_phone").toObject().keys(), (QStringList{"5101", "5103", "5104"}));

    standin().release("refresh");
    EXPECT_TRUE(wait_until([&] { return selector()->itemText(1) == "新名"; }));
}

TEST_F(GroupsTest, RenameOfAGroupDeletedMeanwhileIsRefusedInThePrompt)
{
    loaded_wall();
    DialogScript script({
        {"prompt", shows("deviceInputDialog"),
         [&] {
             // The group disappears after the prompt has opened, so it is the read made on submit
             // that finds it missing.
             standin().set_data(QJsonObject{{"groups", QJsonArray{three_groups()[1], three_groups()[2]}}});
             FormDialog* d = open_dialog("deviceInputDialog");
             auto* field = part<QLineEdit>(d, "deviceInputField");
             field->clear();
             field->insert("新名");
             click(d, "deviceInputSubmit");
         }},
        {"refused",
         [] {
             // The dialog is tested first because the label lookup needs one, and this condition
             // is also evaluated while none is open.
             return open_dialog("deviceInputDialog") &&
                    part<QLabel>(open_dialog("deviceInputDialog"), "deviceInputHint")->text() == "分组已不存在，请刷新列表";
         },
         [] { click(open_dialog("deviceInputDialog"), "deviceInputCancel"); }},
    });
    wall_->request_group_action(1, 1);
    ASSERT_TRUE(wait_until([&] { return script.done() && !open_dialog("deviceInputDialog"); }));
    // The refusal comes from the client's own member read, so no update may have been sent.
    EXPECT_EQ(standin().count(kUpdate), 0);
}

TEST_F(GroupsTest, DeleteTheCurrentGroupShowsAllDevices)
{
    loaded_wall();
    HomeGroupSelector* box = selector();
    box->setCurrentIndex(1);
    ASSERT_TRUE(wait_until([&] { return wall_->devices().size() == 2; }));

    // Cancelled first: nothing is sent.
    for (const char* button : {"appMessageCancel", "appMessageSubmit"}) {
        DialogScript script({
            {"message", shows("appMessageDialog"),
             [button] {
                 FormDialog* d = open_dialog("appMessageDialog");
                 EXPECT_EQ(d->title_label()->text(), "删除分组");
                 EXPECT_EQ(part<QLabel>(d, "appMessageText")->text(), "确定删除分组「常用」吗？");
                 EXPECT_EQ(part<QLabel>(d, "appMessageImpact")->text(), "组内 2 台设备会移到「全部分组」，设备本身不会被删除。");
                 EXPECT_EQ(part<QLabel>(d, "appMessageImpact1")->text(), "分组只是本机列表的归类，不影响云机上的任何数据。");
                 EXPECT_EQ(part<QAbstractButton>(d, "appMessageSubmit")->text(), "删除分组");
                 EXPECT_EQ(part<QAbstractButton>(d, "appMessageCancel")->text(), "取消");
                 // The refresh after the delete waits, so the status can be read first.
                 standin().script("GET", kInventory,
                                  QJsonObject{{"hold", "refresh"},
                                              {"once", true},
                                              {"json", inventory_reply(five_devices(),
                                                                       QJsonArray{three_groups()[1], three_groups()[2]})}});
                 click(d, button);
             }},
        });
        wall_->request_group_action(2, 1);
        ASSERT_TRUE(wait_until([&] { return script.done() && !open_dialog("appMessageDialog"); }));
        // Checked in the cancel round only, since the submit round does send a delete.
        if (QLatin1String(button) == QLatin1String("appMessageCancel")) {
            EXPECT_EQ(standin().count(kDelete), 0);
        }
    }
    ASSERT_TRUE(wait_until([&] { return status()->text() == "分组已删除。"; }));
    const QJsonArray deletes = standin().requests(kDelete, "DELETE");
    ASSERT_EQ(deletes.size(), 1);
    // The delete route names its parameter `userid`, while the add route uses `user_id`.
    EXPECT_EQ(deletes[0].toObject().value("query").toArray(),
              (QJsonArray{QJsonArray{"group_id", "1"}, QJsonArray{"userid", "42"}}));

    standin().release("refresh");
    // With its group gone the selector falls back to "全部分组", so all five devices are listed again,
    // and "<b>A</b>" moves up to index 1.
    EXPECT_TRUE(wait_until([&] { return box->count() == 3 && wall_->devices().size() == 5; }));
    EXPECT_EQ(box->currentIndex(), 0);
    EXPECT_EQ(box->itemText(1), "<b>A</b>");
}

TEST_F(GroupsTest, MemberReadErrorStopsTheAction)
{
    loaded_wall();
    // Scripted without `once`, so the failure is not limited to a single read and both actions
    // below meet it.
    standin().script("GET", kInventory, QJsonObject{{"json", QJsonObject{{"code", 500}, {"msg", "成员读取失败"}}}});
    bool reloaded = false;
    // The wall loaded successfully before the failure was scripted. This read is made and waited
    // for so that the actions start from a failed inventory, not from the earlier good one.
    api_->fetch_inventory(kSession, [&](auto, auto, auto) { reloaded = true; }, true);
    ASSERT_TRUE(wait_until([&] { return reloaded; }));
    for (int action : {1, 2}) {
        // Without clearing, the message left by the rename would satisfy the delete's wait at
        // once.
        status()->clear();
        wall_->request_group_action(action, 1);
        ASSERT_TRUE(wait_until([&] { return status()->text() == "成员读取失败"; })) << action;
        EXPECT_EQ(open_dialog("deviceInputDialog"), nullptr);
        EXPECT_EQ(open_dialog("appMessageDialog"), nullptr);
    }
    EXPECT_EQ(standin().count(kUpdate) + standin().count(kDelete), 0);
}

TEST_F(GroupsTest, WallGoneWhileThePromptWaitsForTheService)
{
    loaded_wall();
    // The held reply keeps the prompt waiting after its submit, which opens the moment in which
    // the wall is destroyed.
    standin().script("POST", kAdd, QJsonObject{{"hold", "add"}, {"json", QJsonObject{{"code", 200}}}});
    DialogScript script({
        {"prompt", shows("deviceInputDialog"),
         [] {
             FormDialog* d = open_dialog("deviceInputDialog");
             part<QLineEdit>(d, "deviceInputField")->insert("新组");
             click(d, "deviceInputSubmit");
         }},
        {"sent", [] { return standin().count(kAdd) == 1; }, [this] { wall_.reset(); }},
    });
    // Watches the wall after `wall_` has let go of it, and also guards the timer below in case the
    // wall is already gone when it fires.
    QPointer<ui::DeviceWall> wall = wall_.get();
    // Started from a timer because the call stays in the prompt's loop. The wall is destroyed
    // inside that loop, so run_group_action() must return without using its own object.
    QTimer::singleShot(0, [wall] {
        if (wall)
            wall->run_group_action(0, std::nullopt);
    });
    ASSERT_TRUE(wait_until([&] { return script.done(); }));
    EXPECT_TRUE(wall.isNull());
    // The reply is let go when there is no wall or prompt to take it, and the spin gives it time
    // to arrive, so a callback still pointing at either would run here.
    standin().release("add");
    spin_for(300);
}
