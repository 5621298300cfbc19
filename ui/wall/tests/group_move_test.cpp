// The "移动分组" dialog against the stand-in: loading, counting, the holding
// groups and the preselected row, stale replies, and the row checks; then
// the wall's move of the ticked devices, checked in the stand-in's recorded
// group updates. The modal dialog is driven from script steps with real
// clicks.

#include "ui/wall/device_dialogs.h"
#include "ui/wall/device_wall.h"
#include "ui/wall/group_list_dialog.h"
#include "ui/wall/home_group_selector.h"
#include "ui/wall/tests/device_wall_fixture.h"
#include "ui/wall/tests/wall_dialog_driver.h"
#include "ui/wall/tests/wall_test_util.h"

#include "tests/support/qstring_print.h"
#include "ui/components/button.h"
#include "ui/components/check_box.h"
#include "ui/components/design_px.h"
#include "ui/components/line_label.h"
#include "ui/components/list_table.h"
#include "ui/components/paragraph_label.h"
#include "ui/components/typography.h"
#include "ui/components/window_coordinates.h"
#include "tests/support/file_environment.h"

#include <QHeaderView>
#include <QJsonDocument>
#include <QLabel>

#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <set>

using namespace orvane;
using namespace orvane::test;
namespace components = orvane::ui::components;
using ui::GroupListDialog;

namespace {

const auto* const env = orvane::test::add_file_environment(__FILE__, new ApiTestEnvironment);

// One reply from this path carries both the devices and the groups with their members, so counting
// its GETs shows how often either was read.
const QString kInventory = QStringLiteral("/api/app/rent/allPhone");
const QString kUpdate = QStringLiteral("/api/app/group/update");

// Null while the dialog is not open, so the first step of a script tests for that before it reads
// any part. Steps look the dialog up afresh instead of keeping a pointer.
GroupListDialog* move_dialog()
{
    return qobject_cast<GroupListDialog*>(open_dialog("deviceGroupDialog"));
}

// A cell without an item adds an empty string, so the list keeps one entry per row and a gap shows
// in the comparison.
QStringList column(GroupListDialog* d, int c)
{
    QStringList out;
    for (int row = 0; row < d->table()->rowCount(); ++row)
        out << (d->table()->item(row, c) ? d->table()->item(row, c)->text() : QString());
    return out;
}

// Reads the check state of the number item in column 0, not the box widget drawn over it. Row 0 is
// "全部分组", so the first group is row 1.
std::vector<int> checked_rows(GroupListDialog* d)
{
    std::vector<int> rows;
    for (int row = 0; row < d->table()->rowCount(); ++row)
        if (d->table()->item(row, 0)->checkState() == Qt::Checked)
            rows.push_back(row);
    return rows;
}

// The check box of a row clicked, from a timer of its own.
void press_row_box(GroupListDialog* d, int row)
{
    QWidget* host = d->table()->cellWidget(row, 0);
    ASSERT_NE(host, nullptr);
    QPointer<QAbstractButton> box = host->findChild<QAbstractButton*>("listTablePick");
    ASSERT_NE(box, nullptr);
    // The click runs from the event loop after the current step has returned, so its effect can be
    // checked in a later step at the earliest. The QPointer covers a box that is gone by then.
    QTimer::singleShot(0, [box] {
        if (box)
            box->click();
    });
}

// A real click on the check box of a row, from a timer of its own.
void click_row_box(GroupListDialog* d, int row)
{
    QWidget* host = d->table()->cellWidget(row, 0);
    ASSERT_NE(host, nullptr);
    auto* box = host->findChild<QWidget*>("listTablePick");
    ASSERT_NE(box, nullptr);
    // The dialog shows its parts through its canvas: the click goes to the
    // dialog's native window, where the box really is.
    QPointer<QWidget> window = d;
    // Worked out now, while the box is known to exist; the timer then needs only the point and the
    // guarded window. A layout change in between would make the click miss.
    const QPoint at = ui::map_rect_to_window(box).center().toPoint();
    QTimer::singleShot(0, [window, at] {
        if (window && window->windowHandle())
            QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, at);
    });
}

// The body of each recorded group update: group id -> sorted member keys.
std::vector<std::pair<QString, QStringList>> update_bodies()
{
    // Entries keep the order in which the requests were recorded, which the move tests rely on to
    // see that the target goes first. An update that empties a group gives an empty list, not a
    // missing entry.
    std::vector<std::pair<QString, QStringList>> out;
    for (const QJsonValue& request : standin().requests(kUpdate, "PUT")) {
        const QJsonObject body = QJsonDocument::fromJson(StandIn::body(request.toObject())).object();
        QStringList members = body.value("group_phone").toObject().keys();
        members.sort();
        // Going through QVariant reads the id alike whether it was sent as a number or as a
        // string.
        out.emplace_back(body.value("id").toVariant().toString(), members);
    }
    return out;
}

// The device list the wall reloads after a move waits at the stand-in, so
// the move's own status can be read first.
void hold_refresh(const char* gate)
{
    // Just the next read is held, so the move must take its group members from the list the client
    // has already loaded; a read of its own would be the one that waits here. Once released, the
    // reply is a failure.
    standin().script("GET", kInventory,
                     QJsonObject{{"hold", gate}, {"once", true}, {"json", QJsonObject{{"code", 500}, {"msg", "later"}}}});
}

class GroupMoveTest : public DeviceWallTest {
protected:
    void SetUp() override
    {
        DeviceWallTest::SetUp();
        // Device 1 is in "乙" alone, device 2 in "甲" and "乙", device 3 in the third group, and 4
        // and 5 in none. The markup in the third name shows up any label that would render it
        // instead of printing it.
        set_groups(QJsonArray{group_json(1, "甲", {2}), group_json(2, "乙", {1, 2}), group_json(3, "<b>丙</b>", {3})});
    }

    // Replaces devices and groups together, so a test that needs altered devices passes both. Call
    // it before the wall or the dialog loads.
    void set_groups(const QJsonArray& groups, const QJsonArray& devices = five_devices())
    {
        standin().set_data(QJsonObject{{"devices", devices}, {"groups", groups}, {"new_user", false}, {"vips", plan_vips()}});
    }

    // A shown window for the dialog to sit on. The fixture keeps it, so later dialogs of the same
    // test use the same one.
    QWidget* owner()
    {
        owner_ = std::make_unique<QWidget>();
        owner_->resize(1200, 800);
        owner_->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(owner_.get()));
        return owner_.get();
    }

    // The dialog for device `rent_id`, run modally while `steps` drive it.
    int run_dialog(const QString& current, const std::string& rent_id, int count,
                   std::vector<DialogScript::Step> steps, QString* chosen = nullptr)
    {
        // Made before the modal call, which does not return until the dialog closes; from then on
        // just the script can act.
        DialogScript script(std::move(steps));
        auto* dialog = new GroupListDialog(owner_ ? owner_.get() : owner(), api_.get(), kSession, current, rent_id,
                                           QStringLiteral("设备1 · AX1-1"), count);
        QPointer<GroupListDialog> guarded(dialog);
        // The choice is read in the finish callback, while the dialog still exists. It is read
        // after a rejection too, so the result code has to be checked separately.
        const int result = ui::run_dialog_modal(dialog, [&, guarded](int) {
            if (guarded && chosen)
                *chosen = guarded->selected_group_id();
        });
        // Fails if the dialog closed before all steps had run, which would otherwise skip their
        // checks unnoticed.
        EXPECT_TRUE(script.done());
        return result;
    }

    // A fresh stand-in holding the three groups, and a fresh client.
    void restart()
    {
        // The wall goes before the client it uses. The reset also drops scripts and recorded
        // requests, so counts start at 0 again and the login token has to be set once more. A new
        // client has no device list from the previous case.
        wall_.reset();
        standin().reset();
        standin().set_data(QJsonObject{{"tokens", QJsonObject{{"tok-1", "42"}}}, {"announcement", ""}});
        set_groups(QJsonArray{group_json(1, "甲", {2}), group_json(2, "乙", {1, 2}), group_json(3, "<b>丙</b>", {3})});
        api_ = std::make_unique<transport::RealApiClient>();
    }

    ui::DeviceWall* loaded_wall()
    {
        make_wall();
        EXPECT_TRUE(wait_until([&] { return wall_->devices().size() == 5; }));
        return wall_.get();
    }

    QLabel* status() { return wall_->findChild<QLabel*>("wallStatus"); }

    std::unique_ptr<QWidget> owner_;
};

}  // namespace

// --- the dialog --------------------------------------------------------------------

TEST_F(GroupMoveTest, LoadsCountsAndPreselectsTheHoldingGroup)
{
    // The first read waits at the stand-in, so the loading state shows.
    standin().script("GET", kInventory,
                     QJsonObject{{"hold", "load"},
                                 {"once", true},
                                 {"json", inventory_reply(five_devices(), QJsonArray{group_json(1, "甲", {2}),
                                                                                    group_json(2, "乙", {1, 2}),
                                                                                    group_json(3, "<b>丙</b>", {3})})}});
    // A value no row can give: the "全部分组" row has an empty id, so an empty start could not be told
    // from a real choice.
    QString chosen = "unset";
    const int result = run_dialog(
        "", "1", 1,
        {
            {"loading", [] { return move_dialog() != nullptr; },
             [] {
                 GroupListDialog* d = move_dialog();
                 EXPECT_EQ(d->title_label()->text(), "移动分组");
                 EXPECT_EQ(part<QLabel>(d, "deviceGroupDevice")->text(), "设备1 · AX1-1");
                 EXPECT_EQ(d->current_value()->text(), "读取中…");
                 EXPECT_EQ(d->current_value()->textFormat(), Qt::PlainText);
                 // The caption for a single device; FailedCountsNameEveryGroup opens the dialog
                 // for two and gets a different one.
                 EXPECT_EQ(part<QWidget>(d, "deviceGroupCurrentRow")->findChildren<QLabel*>().first()->text(), "当前分组");
                 EXPECT_FALSE(d->table()->isEnabled());
                 EXPECT_EQ(d->table()->rowCount(), 0);
                 // Nothing can be submitted until the holding group is known.
                 EXPECT_FALSE(d->submit()->isEnabled());
                 EXPECT_TRUE(d->status()->isVisible());
                 EXPECT_EQ(d->status()->text(), "正在读取分组…");
                 EXPECT_EQ(text_colour(d->status()), QColor("#9a9a9a"));
                 EXPECT_EQ(d->status()->textFormat(), Qt::PlainText);
                 const QStringList headers{"序号", "分组名称", "设备数量"};
                 for (int c = 0; c < 3; ++c)
                     EXPECT_EQ(d->table()->horizontalHeaderItem(c)->text(), headers[c]);
                 EXPECT_EQ(d->table()->horizontalHeader()->sectionSize(0), 100);
                 EXPECT_EQ(d->table()->horizontalHeader()->sectionSize(2), 100);
                 EXPECT_EQ(d->table()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
                 // Comes last in the step, so the checks above cannot race with the reply.
                 standin().release("load");
             }},
            {"counted", [] { return move_dialog()->submit()->isEnabled(); },
             [] {
                 GroupListDialog* d = move_dialog();
                 EXPECT_TRUE(d->table()->isEnabled());
                 // Three groups give four rows, because "全部分组" takes the first and is numbered
                 // too. It has no count of its own and shows a dash.
                 EXPECT_EQ(column(d, 0), (QStringList{"1", "2", "3", "4"}));
                 EXPECT_EQ(column(d, 1), (QStringList{"全部分组", "甲", "乙", "<b>丙</b>"}));
                 EXPECT_EQ(column(d, 2), (QStringList{"—", "1 台", "2 台", "1 台"}));
                 QTableWidgetItem* number = d->table()->item(1, 0);
                 // An exact match: the item can be checked but neither edited nor selected.
                 EXPECT_EQ(number->flags(), Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
                 EXPECT_EQ(number->foreground().color(), QColor("#c8c8c8"));
                 EXPECT_EQ(number->font().pixelSize(), components::cell_font(d->table(), 0).pixelSize());
                 QTableWidgetItem* count = d->table()->item(1, 2);
                 EXPECT_EQ(count->foreground().color(), QColor("#9a9a9a"));
                 EXPECT_EQ(count->textAlignment(), int(Qt::AlignRight | Qt::AlignVCenter));
                 EXPECT_TRUE(d->status()->isHidden());
                 const int header = d->table()->horizontalHeader()->height();
                 // The height of the four rows is rounded once as a whole. A pitch of 40.4 would
                 // give 162, where rounding each row first would give 160.
                 EXPECT_EQ(d->table()->height(),
                           int(std::lround(components::list_row_pitch(d->table()) * 4)) + header);
                 // Device 1 is in "乙" only: that row.
                 EXPECT_EQ(d->current_value()->text(), "乙");
                 // Row 2 is the second group. The dialog was opened without a preselected group,
                 // so the check comes from the membership of device 1.
                 EXPECT_EQ(checked_rows(d), std::vector<int>{2});
                 click(d, "deviceGroupSubmit");
             }},
        },
        &chosen);
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_EQ(chosen, "2");
    // One device list answered the groups and every count.
    EXPECT_EQ(standin().count(kInventory, "GET"), 1);
}

TEST_F(GroupMoveTest, HoldingGroupsDecideTheCheckedRow)
{
    struct Case {
        const char* what;
        QJsonArray groups;
        QString preselected;
        QString current;
        std::vector<int> checked;
        bool submit;
    };
    // Membership outranks the preselected id: in no group checks row 0 although "1" was passed,
    // and in one group checks that group. The preselected id matters when several groups hold the
    // device: "2" is among them and is checked, "3" is not, so no row is checked and the button
    // stays off. An unknown id such as "7" is ignored.
    const Case cases[] = {
        {"in none", QJsonArray{group_json(1, "甲", {2})}, "1", "全部分组", {0}, true},
        {"in one", QJsonArray{group_json(1, "甲", {2}), group_json(2, "乙", {1})}, "", "乙", {2}, true},
        {"in two, the preselected elsewhere",
         QJsonArray{group_json(1, "甲", {1}), group_json(2, "<b>乙</b>", {1}), group_json(3, "丙", {})}, "3",
         "甲、<b>乙</b>", {}, false},
        {"in two, the preselected among them",
         QJsonArray{group_json(1, "甲", {1}), group_json(2, "乙", {1})}, "2", "甲、乙", {2}, true},
        {"no groups", QJsonArray{}, "7", "全部分组", {0}, true},
    };
    for (const Case& c : cases) {
        standin().reset();
        standin().set_data(QJsonObject{{"tokens", QJsonObject{{"tok-1", "42"}}}});
        set_groups(c.groups);
        api_ = std::make_unique<transport::RealApiClient>();
        // Waits for the current value instead of the button, because in one case the button never
        // becomes enabled.
        run_dialog(c.preselected, "1", 1,
                   {{"counted", [] { return move_dialog() && move_dialog()->current_value()->text() != "读取中…"; },
                     [&] {
                         GroupListDialog* d = move_dialog();
                         EXPECT_EQ(d->current_value()->text(), c.current) << c.what;
                         EXPECT_EQ(checked_rows(d), c.checked) << c.what;
                         EXPECT_EQ(d->submit()->isEnabled(), c.submit) << c.what;
                         if (c.groups.isEmpty()) {
                             EXPECT_EQ(column(d, 2), QStringList{"—"}) << c.what;
                         }
                         d->reject();
                     }}});
        EXPECT_EQ(standin().count(kInventory, "GET"), 1) << c.what;
    }
}

TEST_F(GroupMoveTest, FailedCountsNameEveryGroup)
{
    // Two devices, which changes the caption of the current-group row.
    run_dialog("", "1", 2,
               {
                   {"counted", [] { return move_dialog() && move_dialog()->submit()->isEnabled(); },
                    [&] {
                        EXPECT_EQ(part<QWidget>(move_dialog(), "deviceGroupCurrentRow")
                                      ->findChildren<QLabel*>()
                                      .first()
                                      ->text(),
                                  "当前设备分组");
                        // The list goes stale and its next read fails: every
                        // group's count fails with it.
                        standin().script("GET", kInventory,
                                         QJsonObject{{"json", QJsonObject{{"code", 500}, {"msg", "<i>坏了</i>"}}}});
                        // Without this the client could answer from the list it has just loaded,
                        // and the failure scripted above would not be reached.
                        api_->invalidate_inventory(kSession);
                        GroupListDialog* d = move_dialog();
                        // The ids and names alone are filled in; the counts have to come from the
                        // read that populate() starts, and that one fails.
                        std::vector<core::GroupSummary> groups(2);
                        groups[0].id = "1";
                        groups[0].name = "甲";
                        groups[1].id = "2";
                        groups[1].name = "乙";
                        d->populate(groups);
                    }},
                   {"failed", [] { return move_dialog()->current_value()->text() == "分组读取失败"; },
                    [] {
                        GroupListDialog* d = move_dialog();
                        EXPECT_EQ(column(d, 2), (QStringList{"—", "读取失败", "读取失败"}));
                        // One line per group, with the group's name before the service's message.
                        // The markup must appear as typed.
                        EXPECT_EQ(d->status()->text(), "甲：<i>坏了</i>\n乙：<i>坏了</i>");
                        EXPECT_TRUE(d->status()->isVisible());
                        EXPECT_EQ(text_colour(d->status()), QColor("#b2463e"));
                        // With no counts the holding group is unknown, so no row is checked and
                        // there is nothing to submit.
                        EXPECT_TRUE(checked_rows(d).empty());
                        EXPECT_FALSE(d->submit()->isEnabled());
                        d->reject();
                    }},
               });
}

TEST_F(GroupMoveTest, FailedGroupsRequestShowsItsText)
{
    // Here the very first read fails, so there are no group rows to mark. The service's text takes
    // the place of the current group and appears on the status line as well.
    standin().script("GET", kInventory, QJsonObject{{"json", QJsonObject{{"code", 500}, {"msg", "<b>读不到</b>"}}}});
    run_dialog("", "1", 1,
               {{"failed", [] { return move_dialog() && move_dialog()->current_value()->text() == "<b>读不到</b>"; },
                 [] {
                     GroupListDialog* d = move_dialog();
                     EXPECT_EQ(d->status()->text(), "<b>读不到</b>");
                     EXPECT_EQ(text_colour(d->status()), QColor("#b2463e"));
                     EXPECT_EQ(d->table()->rowCount(), 0);
                     EXPECT_FALSE(d->submit()->isEnabled());
                     d->reject();
                 }}});
}

TEST_F(GroupMoveTest, SecondLoadDropsTheFirstAndUserPickStands)
{
    QString chosen;
    run_dialog(
        "", "1", 1,
        {
            {"loaded", [] { return move_dialog() && move_dialog()->submit()->isEnabled(); },
             [&] {
                 // A delayed read: two loads wait on it. The first one's
                 // "丙" is not in the reply: its failure must never show.
                 standin().script("GET", kInventory,
                                  QJsonObject{{"hold", "slow"},
                                              {"once", true},
                                              {"json", inventory_reply(five_devices(),
                                                                       QJsonArray{group_json(1, "甲", {1, 4}),
                                                                                  group_json(2, "乙", {2})})}});
                 api_->invalidate_inventory(kSession);
                 GroupListDialog* d = move_dialog();
                 std::vector<core::GroupSummary> first(2);
                 first[0].id = "1", first[0].name = "甲";
                 first[1].id = "3", first[1].name = "丙";
                 // The first load is replaced before its read is answered. Its second group, id
                 // "3", is absent from the coming reply, so a leftover of this load would show up
                 // as a failed count.
                 d->populate(first);
                 std::vector<core::GroupSummary> second(2);
                 second[0].id = "2", second[0].name = "乙";
                 second[1].id = "1", second[1].name = "甲";
                 // The order is reversed on purpose: row 1 is now "乙" and row 2 "甲", so an answer
                 // placed by the first load's rows would land on the wrong line.
                 d->populate(second);
                 EXPECT_EQ(column(d, 2), (QStringList{"—", "读取中…", "读取中…"}));
                 EXPECT_FALSE(d->submit()->isEnabled());
             }},
            {"requested", [] { return standin().count(kInventory, "GET") == 2; },
             [] { press_row_box(move_dialog(), 1); }},
            {"picked", [] { return checked_rows(move_dialog()) == std::vector<int>{1}; },
             [] {
                 // Counts still running: the button waits.
                 EXPECT_FALSE(move_dialog()->submit()->isEnabled());
                 standin().release("slow");
             }},
            {"counted", [] { return move_dialog()->submit()->isEnabled(); },
             [] {
                 GroupListDialog* d = move_dialog();
                 EXPECT_EQ(column(d, 1), (QStringList{"全部分组", "乙", "甲"}));
                 // The reply has one member in "乙" and two in "甲", devices 1 and 4, matched to the
                 // rows by id.
                 EXPECT_EQ(column(d, 2), (QStringList{"—", "1 台", "2 台"}));
                 EXPECT_TRUE(d->status()->isHidden());
                 // Device 1 is in "甲", row 2, which would have been checked had the user not
                 // picked row 1 before the counts arrived.
                 EXPECT_EQ(d->current_value()->text(), "甲");
                 // The user's pick stands over the holding group.
                 EXPECT_EQ(checked_rows(d), std::vector<int>{1});
                 // Clicking the checked row keeps it; another moves the check.
                 press_row_box(d, 1);
             }},
            {"kept", [] { return checked_rows(move_dialog()) == std::vector<int>{1}; },
             [] { press_row_box(move_dialog(), 0); }},
            {"moved", [] { return checked_rows(move_dialog()) == std::vector<int>{0}; },
             [] {
                 EXPECT_TRUE(move_dialog()->submit()->isEnabled());
                 click(move_dialog(), "deviceGroupSubmit");
             }},
        },
        &chosen);
    // Row 0 was submitted, and its group id is empty.
    EXPECT_EQ(chosen, "");
}

TEST_F(GroupMoveTest, ClosedWhileCountsRun)
{
    standin().script("GET", kInventory,
                     QJsonObject{{"hold", "late"}, {"once", true},
                                 {"json", inventory_reply(five_devices(), QJsonArray{group_json(1, "甲", {1})})}});
    run_dialog("", "1", 1,
               {{"asked", [] { return move_dialog() && standin().count(kInventory, "GET") == 1; },
                 [] { move_dialog()->reject(); }}});
    standin().release("late");
    // Gives the late reply time to arrive after the dialog has closed. There is no value to
    // compare: the test holds if the reply's callback does no harm.
    spin_for(300);
}

// --- the move -------------------------------------------------------------------------

TEST_F(GroupMoveTest, MoveRefusalsSendNothing)
{
    loaded_wall();
    // No device is ticked, which gets a message of its own, apart from the one for ticks that
    // match no device in the list.
    wall_->move_ticked_to_group("1");
    EXPECT_EQ(status()->text(), "请先点击卡片选择设备。");
    // A tick of a device the list does not hold.
    wall_->set_device_ticked("99", true);
    wall_->move_ticked_to_group("1");
    EXPECT_EQ(status()->text(), "所选设备已不在当前列表中。");
    // Leaves time for an update sent late, so the count of 0 means that none was sent.
    spin_for(200);
    EXPECT_EQ(standin().count(kUpdate), 0);
}

// Each body is the group's whole membership after the change, by phone id. Moving 1 and 2 into the
// third group first sends 5101 and 5102 beside its own 5103, then empties "甲" and "乙". Moving them
// into "乙" sends a list equal to the present one and then empties "甲". With an empty target there
// is nothing to join, so just the two groups they leave are updated.
TEST_F(GroupMoveTest, MovesUpdateGroupsOneAfterAnother)
{
    struct Case {
        const char* what;
        QString target;
        std::vector<std::pair<QString, QStringList>> bodies;
        QString status;
        bool toast;
    };
    // Groups: 甲 {2}, 乙 {1, 2}, 丙 {3}; devices 1 and 2 are ticked. The
    // target goes first, the groups they leave after it.
    const Case cases[] = {
        {"out of every group", "", {{"1", {}}, {"2", {}}}, "已移出分组。", false},
        {"into 丙", "3", {{"3", {"5101", "5102", "5103"}}, {"1", {}}, {"2", {}}}, "已移动到目标分组。", true},
        {"into 乙, which holds them", "2", {{"2", {"5101", "5102"}}, {"1", {}}}, "已移动到目标分组。", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        // Each update answers late, so overlapping requests would show.
        standin().script("PUT", kUpdate, QJsonObject{{"delay", 0.2}, {"json", QJsonObject{{"code", 200}}}});
        loaded_wall();
        wall_->set_device_ticked("1", true);
        wall_->set_device_ticked("2", true);
        // The case's text doubles as the gate name. It is not released, so the reload cannot
        // replace the status line before it is read.
        hold_refresh(c.what);
        wall_->move_ticked_to_group(c.target);
        EXPECT_EQ(status()->text(), "正在读取分组成员...");
        // The reading text gives way to the outcome, so any other text means the move has ended.
        ASSERT_TRUE(wait_until([&] { return status()->text() != "正在读取分组成员..."; }));
        EXPECT_EQ(status()->text(), c.status);
        EXPECT_EQ(update_bodies(), c.bodies);
        EXPECT_EQ(QJsonDocument::fromJson(standin().control("GET", "/__control/open_max")).object().value(kUpdate).toInt(),
                  1);
        // A completed move clears the ticks; a failed one keeps them, as the next test shows.
        EXPECT_TRUE(wall_->checked_device_ids().empty());
        QLabel* toast = wall_->findChild<QLabel*>("moveGroupToast");
        // The toast may not exist at all when nothing was joined, so a null pointer counts as not
        // shown.
        EXPECT_EQ(toast && toast->isVisible() && toast->text() == "已加入分组", c.toast);
    }
}

namespace {

// The members of each group as the service holds them now.
std::map<QString, QStringList> service_groups(transport::RealApiClient* api)
{
    // Empty until the answer is in, which tells a service without groups from one that has not
    // replied.
    std::optional<std::map<QString, QStringList>> out;
    api->fetch_inventory(
        kSession,
        [&](std::vector<core::DeviceSummary>, std::vector<core::GroupSummary> groups, std::string) {
            std::map<QString, QStringList> members;
            for (const core::GroupSummary& g : groups) {
                QStringList ids;
                for (const std::string& id : g.member_phone_ids)
                    ids << QString::fromStdString(id);
                ids.sort();
                members[QString::fromStdString(g.id)] = ids;
            }
            // Set last, as this is what ends the wait below.
            out = members;
        },
        true);
    EXPECT_TRUE(wait_until([&] { return out.has_value(); }));
    return out.value_or(std::map<QString, QStringList>{});
}

}  // namespace

// Joining before leaving decides what a failure costs. If the second update is refused, device 1
// is in both groups: 5101 is in "3" and still in "2". If the first is refused, the move stops
// after one request and the groups are as before. Neither leaves the device in no group.
TEST_F(GroupMoveTest, AFailedUpdateLeavesTheDeviceInTheTargetAndSaysSo)
{
    struct Case {
        const char* what;
        int failing;  // which update the service refuses (1-based)
        std::vector<std::pair<QString, QStringList>> bodies;
        std::map<QString, QStringList> held;  // the groups afterwards
        QString status;
    };
    // Device 1 moves from 乙 {1, 2} into 丙 {3}: 丙 gains it first, then 乙
    // loses it.
    const Case cases[] = {
        {"the removal fails", 2,
         {{"3", {"5101", "5103"}}, {"2", {"5102"}}},
         {{"1", {"5102"}}, {"2", {"5101", "5102"}}, {"3", {"5101", "5103"}}},
         "<b>更新失败</b>；已加入目标分组，但仍在原分组：设备1"},
        {"the target's update fails", 1,
         {{"3", {"5101", "5103"}}},
         {{"1", {"5102"}}, {"2", {"5101", "5102"}}, {"3", {"5103"}}},
         "<b>更新失败</b>；未移动：设备1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        // The service takes the updates before the refused one for real.
        QJsonArray replies;
        // For a refusal of update 2 the list is one pass and then the failure; for update 1 the
        // loop adds nothing and the failure comes first.
        for (int i = 1; i < c.failing; ++i)
            replies.append(QJsonObject{{"pass", true}});
        replies.append(QJsonObject{{"json", QJsonObject{{"code", 500}, {"msg", "<b>更新失败</b>"}}}});
        standin().script("PUT", kUpdate, replies);
        loaded_wall();
        wall_->set_device_ticked("1", true);
        // Taken before the move, so a reload shows as a higher count. The log is cleared for the
        // same reason: the first load may have written the line waited for below.
        const int loads = standin().count(kInventory, "GET");
        clear_log();
        wall_->move_ticked_to_group("3");
        // Waits on the common start alone, so a wrong ending shows in the comparison below instead
        // of as a timeout.
        ASSERT_TRUE(wait_until([&] { return status()->text().startsWith("<b>更新失败</b>"); }));
        EXPECT_EQ(status()->text(), c.status);
        EXPECT_TRUE(status()->isVisible());
        EXPECT_EQ(status()->textFormat(), Qt::PlainText);
        EXPECT_EQ(update_bodies(), c.bodies);
        // The groups and the wall's list are read again; the outcome stays
        // on the status line over that load.
        ASSERT_TRUE(wait_until([&] { return standin().count(kInventory, "GET") > loads; }));
        ASSERT_TRUE(wait_until([&] { return !logged("[wall] device metadata updated").isEmpty(); }));
        // Time for the finished reload to write its own status; the move's outcome must still be
        // there afterwards.
        spin_for(300);
        EXPECT_EQ(status()->text(), c.status);
        EXPECT_TRUE(status()->isVisible());
        // The tick stays after a failure, so the same device can be moved again without picking it
        // anew.
        EXPECT_EQ(wall_->checked_device_ids(), (std::vector<std::string>{"1"}));
        // Compares with what the service really holds, not just with the bodies sent, since a
        // refused body was recorded but not applied.
        EXPECT_EQ(service_groups(api_.get()), c.held);
    }
}

TEST_F(GroupMoveTest, AFailedGroupReadSendsNothingAndSaysSo)
{
    loaded_wall();
    wall_->set_device_ticked("2", true);
    // The groups cannot be read.
    api_->invalidate_inventory(kSession);
    // The move would otherwise use the list loaded with the wall. With that list invalidated it
    // has to read again, and this one read is refused.
    standin().script("GET", kInventory, QJsonObject{{"once", true}, {"json", QJsonObject{{"code", 500}, {"msg", "读不到"}}}});
    wall_->move_ticked_to_group("1");
    ASSERT_TRUE(wait_until([&] { return status()->text().startsWith("读不到"); }));
    // The service's message comes first, then the devices that did not move.
    EXPECT_EQ(status()->text(), "读不到；未移动：设备2");
    spin_for(300);
    EXPECT_EQ(standin().count(kUpdate), 0);
}

TEST_F(GroupMoveTest, DeviceWithoutPhoneIdIsLeftOutAndNamed)
{
    QJsonArray devices = five_devices();
    // Index 2 is device 3. The array hands out a copy of the object, so the changed one has to be
    // written back.
    QJsonObject bare = devices[2].toObject();
    bare.remove("phone_id");
    devices[2] = bare;
    set_groups(QJsonArray{group_json(1, "甲", {})}, devices);
    loaded_wall();
    for (const char* id : {"1", "2", "3"})
        wall_->set_device_ticked(id, true);
    hold_refresh("refresh");
    wall_->move_ticked_to_group("1");
    ASSERT_TRUE(wait_until([&] { return status()->text() != "正在读取分组成员..."; }));
    // One line gives both outcomes: the target was updated for two devices, and the third is
    // counted and named as left out.
    EXPECT_EQ(status()->text(), "已移动到目标分组。1 台设备没有设备编号，未移动：设备3");
    // "甲" starts empty and no other group exists, so a single update with 5101 and 5102 is the
    // whole move.
    EXPECT_EQ(update_bodies(), (std::vector<std::pair<QString, QStringList>>{{"1", {"5101", "5102"}}}));
}

TEST_F(GroupMoveTest, DialogFromTheWallMovesTheTickedDevices)
{
    loaded_wall();
    wall_->set_device_ticked("1", true);
    wall_->set_device_ticked("4", true);
    // The script must exist before the dialog opens, because open_group_move_dialog does not
    // return until it closes.
    DialogScript script({
        {"dialog", [] { return move_dialog() && move_dialog()->submit()->isEnabled(); },
         [] {
             GroupListDialog* d = move_dialog();
             // The label counts the ticked devices but names the one whose card opened the dialog,
             // and the current group below is that device's as well.
             EXPECT_EQ(part<QLabel>(d, "deviceGroupDevice")->text(), "已选 2 台 · 设备1 · AX1-1");
             EXPECT_EQ(d->current_value()->text(), "乙");
             // Row 1 is "甲". This click goes through the native window, so the mapping from the
             // box to the window is tested too.
             click_row_box(d, 1);
         }},
        {"picked", [] { return checked_rows(move_dialog()) == std::vector<int>{1}; },
         [] { click(move_dialog(), "deviceGroupSubmit"); }},
    });
    hold_refresh("refresh");
    wall_->open_group_move_dialog(wall_->devices()[0]);
    EXPECT_TRUE(script.done());
    ASSERT_TRUE(wait_until([&] { return status()->text() == "已移动到目标分组。"; }));
    // "甲" holds 5102 and gains 5101 and 5104. Then "乙" loses 5101 and keeps 5102, which was not
    // ticked. Device 4 was in no group, so no further update is needed.
    EXPECT_EQ(update_bodies(), (std::vector<std::pair<QString, QStringList>>{{"1", {"5101", "5102", "5104"}},
                                                                            {"2", {"5102"}}}));
}
