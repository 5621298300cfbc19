// The wall's device menu by ownership and share state, restart and factory
// reset of one and of several devices as the stand-in sees them, the
// device-operation and replacement signals, the open-device gate and the
// owner's temporary control, on real widgets. Modal boxes are driven by a
// script of steps that runs from timers while their loops block the test.

#include "ui/wall/device_wall.h"
#include "ui/wall/device_wall_rows.h"
#include "ui/wall/home_check_box.h"
#include "ui/wall/phone_frame.h"
#include "ui/wall/tests/device_wall_fixture.h"
#include "ui/wall/tests/wall_dialog_driver.h"

#include "tests/support/qstring_print.h"
#include "transport/api/tests/api_test_env.h"
#include "ui/components/context_menu.h"
#include "ui/components/share_table.h"
#include "ui/shares/share_overlay.h"
#include "ui/preview/device_preview.h"
#include "tests/support/file_environment.h"

#include <QAction>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QLabel>
#include <QTextDocumentFragment>

#include <optional>
#include <vector>

using namespace orvane;
using namespace orvane::test;
namespace components = orvane::ui::components;

namespace {

// Binding the result to a namespace-scope constant makes the registration run during static
// initialisation, before a test body can start.
const auto* const env = orvane::test::add_file_environment(__FILE__, new orvane::test::ApiTestEnvironment);

// Operations are counted at two paths. A body posted to kStart names the endpoint and the kind,
// which started_operations() decodes; the count of kAuthorize posts is what the tests compare to
// show that a cancelled or rejected command sent nothing.
const QString kStart = QStringLiteral("/api/device-operation");
const QString kAuthorize = QStringLiteral("/api/app/rent/operation-authorization");
// kShareList is read when the owner asks for temporary control, kActive when the wall refreshes
// its share markers. The tests tell the two apart by counting GETs per path.
const QString kShareList = QStringLiteral("/api/app/share/list");
const QString kActive = QStringLiteral("/api/app/share/active");
const QString kInventory = QStringLiteral("/api/app/rent/allPhone");

// The wall's clock: 200 s after the owner's requests, which wait 600 s.
const QDateTime kNow = QDateTime::fromString(QStringLiteral("2026-03-01T10:03:20Z"), Qt::ISODate);

// A share granted by this account. The menu cases show how control_status reads: 1 waits for
// consent, 2 is granted, 3 is refused and 0 has no request. At status 2, owner_may_operate decides
// between entering the device and having to ask again. The request time and the 600000 ms timeout
// leave 600 - 200 = 400 s at kNow, shown as 06:40. A `remaining` of 0 stands for a share that has
// run out.
QJsonObject sent_share(int id, int rent_id, int control_status, bool owner_may_operate, int remaining = 3600)
{
    return QJsonObject{{"id", id},
                       {"rent_id", rent_id},
                       {"device_name", "x"},
                       {"device_identify", QStringLiteral("dev-%1").arg(rent_id)},
                       {"counterparty_phone", "13700000000"},
                       {"end_at", "2099-01-01 00:00:00"},
                       {"status", 1},
                       {"active", true},
                       {"remaining_seconds", remaining},
                       {"online_status", true},
                       {"control_status", control_status},
                       {"control_requested_at", "2026-03-01T10:00:00Z"},
                       {"control_idle_timeout_ms", 600000},
                       {"grantee_may_operate", true},
                       {"owner_may_operate", owner_may_operate}};
}

// The same record seen from the grantee's side. Device 7 gets share id 907, clear of the sent ids
// 52 to 56, and `may_operate` is what the open-device gate turns on.
QJsonObject received_share(int rent_id, bool may_operate)
{
    QJsonObject share = sent_share(900 + rent_id, rent_id, 0, false);
    share["counterparty_phone"] = "13900000000";
    share["grantee_may_operate"] = may_operate;
    return share;
}

// Own devices 1 to 6 (2 to 6 granted out in each temporary-control state)
// and device 7 shared with the account.
QJsonArray seven_devices()
{
    // The order matters: index i holds rent id i + 1, so row(2) and devices()[2] both mean device
    // 3 throughout the tests.
    return QJsonArray{device_json(1, "设备1", "TZM01"), device_json(2, "设备2", "TZ"),
                      device_json(3, "设备3", "ATZM1"), device_json(4, "设备4", "AX1-4"),
                      device_json(5, "设备5", "AX1-5"), device_json(6, "设备6", "AX1-6"),
                      device_json(7, "设备7", "TZM01", true)};
}

QJsonArray sent_shares()
{
    // Share ids are 50 plus the rent id, so a request body with share_id 53 must concern device 3.
    // Device 1 is left out and so counts as not granted to anybody.
    return QJsonArray{sent_share(52, 2, 1, false), sent_share(53, 3, 2, true), sent_share(54, 4, 2, false),
                      sent_share(55, 5, 3, false), sent_share(56, 6, 0, false)};
}

// "label#id" per entry and "|" per separator, in menu order.
QString menu_layout(components::ContextMenu* menu)
{
    // Two neighbouring separators come out as "| |", so an empty section shows up in the
    // comparison instead of vanishing.
    QStringList parts;
    for (QAction* action : menu->actions())
        parts << (action->isSeparator() ? QStringLiteral("|")
                                        : action->text() + "#" + QString::number(action->data().toInt()));
    return parts.join(' ');
}

// The plain text of the menu's note, or an empty string when the label is missing or hidden.
QString menu_note(components::ContextMenu* menu)
{
    // isVisibleTo() asks about the label's own state relative to the menu, so the answer does not
    // depend on the menu being on screen. The text is converted from rich text so that the
    // expected strings need no markup.
    auto* note = menu->findChild<QLabel*>(QStringLiteral("contextMenuNote"));
    return note && note->isVisibleTo(menu) ? QTextDocumentFragment::fromHtml(note->text()).toPlainText() : QString();
}

// Title and text joined with " / ", so that one comparison covers both. The box must still exist
// when this runs.
QString message(FormDialog* d)
{
    return d->windowTitle() + " / " + part<QLabel>(d, "appMessageText")->text();
}

QJsonObject body_of(const QJsonValue& request)
{
    return QJsonDocument::fromJson(StandIn::body(request.toObject())).object();
}

// The rent ids of the operations started at the stand-in, in order, with
// their kinds.
QStringList started_operations()
{
    // Refused operations are listed too, because the requests are counted as they arrive and not
    // by their outcome.
    QStringList out;
    for (const QJsonValue& request : standin().requests(kStart, "POST")) {
        const QJsonObject body = body_of(request);
        const QString endpoint = body.value("endpoint").toString();
        // The marker is 16 characters long, so at + 16 is the first character of the id. An
        // endpoint ending in "/rtc/secure/dev-6?…" with kind "reboot" gives "6:reboot". Without a
        // "?" indexOf() returns -1 and left(-1) keeps the whole rest; an endpoint without the
        // marker gives an empty id, ":reboot", which fails the comparison.
        const int at = endpoint.indexOf("/rtc/secure/dev-");
        const QString rest = at < 0 ? QString() : endpoint.mid(at + 16);
        out << rest.left(rest.indexOf('?')) + ":" + body.value("kind").toString();
    }
    return out;
}

int open_max(const QString& path)
{
    return QJsonDocument::fromJson(standin().control("GET", "/__control/open_max")).object().value(path).toInt();
}

// A step that confirms the visible message box titled `title`, keeping its
// title and text.
DialogScript::Step answer(const QString& title, QString* seen, bool confirm = true)
{
    // The title is part of the condition because successive boxes share one object name. Without
    // it, the step for the second question could fire while the first box is still open.
    return {"message", [title] { return open_dialog("appMessageDialog") && open_dialog("appMessageDialog")->windowTitle() == title; },
            [seen, confirm] {
                // The box is looked up again when the step runs, and its text is read before the
                // click, which may close it. `seen` may be null; otherwise it must outlive the
                // script, since it is written from a timer.
                FormDialog* d = open_dialog("appMessageDialog");
                if (seen)
                    *seen = message(d);
                click(d, confirm ? "appMessageSubmit" : "appMessageCancel");
            }};
}

// A step that waits for the context menu and chooses the entry labelled `label`. The label is
// captured by value because the step runs after pick() has returned.
DialogScript::Step pick(const QString& label)
{
    return {"menu", [] { return open_menu() != nullptr; }, [label] { choose(open_menu(), label); }};
}

// Adds the seven devices with their shares to the wall fixture and replaces the opening of a
// device by a record in opened_.
class DeviceCommandsTest : public DeviceWallTest {
protected:
    void SetUp() override
    {
        // The base set-up comes first, and the data is in place before a test builds its wall, so
        // that the first list load already sees it. Tests that need other devices or delays change
        // the data before they call loaded_wall().
        DeviceWallTest::SetUp();
        standin().set_data(QJsonObject{{"devices", seven_devices()},
                                       {"groups", QJsonArray()},
                                       {"new_user", false},
                                       {"shares_sent", sent_shares()},
                                       {"shares_received", QJsonArray{received_share(7, true)}}});
        // Opening is recorded and not carried out; the callback in the last parameter is ignored.
        // Tests read opened_ to see which device, plan and tile the wall handed over.
        open_device_ = [this](core::DeviceSummary device, core::RealtimePlan plan, QPointer<ui::DevicePreview> tile,
                              std::function<void()>) { opened_.push_back({device, plan, tile}); };
    }

    // The wall with its first list and share markers applied, its timers
    // stopped so that only the test asks.
    ui::DeviceWall* loaded_wall()
    {
        // The fixed clock makes the countdowns in notes and messages exact. With both timers
        // stopped, a later rise in the marker count comes from the step under test and not from a
        // periodic refresh.
        ui::DeviceWall* wall = make_wall();
        wall->set_clock([] { return kNow; });
        wall->status_timer().stop();
        wall->share_marker_timer().stop();
        // The list and both kinds of share must have arrived: index 5 gets its flag from the sent
        // shares, index 6 from the received ones. Checking the size alone could let a test open a
        // menu before the markers apply. EXPECT is used because ASSERT cannot return from a
        // function with a value; on a timeout the wall is returned all the same.
        EXPECT_TRUE(wait_until([&] {
            return wall->devices().size() == 7 && wall->devices()[5].shared_out && wall->devices()[6].grantee_may_operate;
        }));
        return wall;
    }

    // The list row is reached as the parent of its tick box; at() throws on an index past the end.
    QWidget* row(std::size_t i) { return wall_->tick_boxes().at(i)->parentWidget(); }
    QLabel* toast() { return wall_->findChild<QLabel*>("moveGroupToast"); }

    // What the wall passed on for one opening. The QPointer turns null if the tile is destroyed
    // later, so a test can check it without touching a dead widget.
    struct Opened {
        core::DeviceSummary device;
        core::RealtimePlan plan;
        QPointer<ui::DevicePreview> tile;
    };
    std::vector<Opened> opened_;
};

}  // namespace

// --- the menu ---------------------------------------------------------------------------

TEST_F(DeviceCommandsTest, MenuFollowsOwnershipAndShareState)
{
    ui::DeviceWall* wall = loaded_wall();
    // The number after "#" is the entry's data, so label and action id are checked together. That
    // matters for 7, which carries "授权给他人" on one device and "申请临时控制" on others.
    const QString head = "设备详情#1 | 批量粘贴#13 | 重启设备#2 恢复出厂#3";
    // `own` already ends with a separator. Device 5, refused and still inside its waiting time,
    // has no sharing entry, so the "| 续费#8" added to it gives two separators in a row.
    const QString own = " | 重命名#4 复制编号#5 移动分组#6 | ";
    const struct {
        std::size_t row;
        QString layout;
        QString note;
    } cases[] = {
        {0, head + " 更换云机#14" + own + "授权给他人#7 | 续费#8", ""},
        {1, head + own + "撤回申请#10 | 续费#8", "等待同意 · 剩余 06:40"},
        {2, head + own + "进入设备#9 结束临时控制#11 | 续费#8", "已获准 · 双方可同时操作"},
        {3, head + own + "申请临时控制#7 | 续费#8", "已获准 · 双方可同时操作"},
        {4, head + own + "| 续费#8", "已拒绝 · 06:40 后可重新申请"},
        {5, head + own + "申请临时控制#7 | 续费#8", ""},
        // Another owner's device: no replacement, rename, move or sharing.
        {6, head + " | 复制编号#5 | | 续费#8", ""},
    };
    // The script must exist before the right click, because the menu's loop blocks inside
    // right_click() and only the script's timer can answer it.
    for (const auto& c : cases) {
        QString layout;
        QString note;
        // Starts true and is and-ed over the entries, so a single entry without an icon turns the
        // case false.
        bool icons = true;
        DialogScript script({{"menu", [] { return open_menu() != nullptr; }, [&] {
                                  layout = menu_layout(open_menu());
                                  note = menu_note(open_menu());
                                  for (auto* entry : open_menu()->findChildren<components::ContextEntry*>())
                                      icons = icons && entry->has_icon();
                                  // Rejecting closes the menu with nothing chosen, which ends its
                                  // loop and lets right_click() return for the next case.
                                  open_menu()->reject();
                              }}});
        right_click(row(c.row));
        EXPECT_EQ(layout, c.layout) << c.row;
        EXPECT_EQ(note, c.note) << c.row;
        EXPECT_TRUE(icons) << c.row;
    }

    // A tile's right click opens the same menu as its row.
    ASSERT_TRUE(wait_until([&] { return wall->tile_for("1") != nullptr; }));
    QString from_tile;
    DialogScript script({{"menu", [] { return open_menu() != nullptr; }, [&] {
                              from_tile = menu_layout(open_menu());
                              open_menu()->reject();
                          }}});
    // Here the click goes to the tile, which is built separately from its row; hence the wait for
    // tile_for() above.
    right_click(wall->tile_for("1"));
    EXPECT_EQ(from_tile, cases[0].layout);
}

// --- restart and factory reset ----------------------------------------------------------

TEST_F(DeviceCommandsTest, RestartOfOneDeviceRunsAtTheStandIn)
{
    ui::DeviceWall* wall = loaded_wall();
    // These ticks must be dropped by the coming right click on device 1. If they survived, the
    // batch question would appear in place of the one for a single device.
    for (const char* id : {"4", "5", "6"})
        wall->set_device_ticked(id, true);
    // Right click on an unticked device: it alone is ticked and restarted.
    QString asked;
    std::vector<std::string> ticked_while_asked;
    DialogScript script({pick("重启设备"), {"asked", shows("appMessageDialog"), [&] {
                                                 FormDialog* d = open_dialog("appMessageDialog");
                                                 asked = message(d);
                                                 // Read while the question is still open, which shows
                                                 // that the selection changed before the user
                                                 // confirmed and not as a result of the restart.
                                                 ticked_while_asked = wall->checked_device_ids();
                                                 click(d, "appMessageSubmit");
                                             }}});
    // Returns once the menu and the question have been answered, since both block inside it. The
    // toast is waited for separately because it follows the service's reply.
    right_click(row(0));
    EXPECT_TRUE(script.done());
    EXPECT_EQ(asked, "重启设备 / 确定要重启设备“设备1”吗？\n\n重启后设备将在10 分钟内恢复正常，期间无法控制云手机。");
    EXPECT_EQ(ticked_while_asked, (std::vector<std::string>{"1"}));
    ASSERT_TRUE(wait_until([this] { return toast()->isVisible(); }));
    EXPECT_EQ(toast()->text(), "设备将在10 分钟内完成重启，期间无法控制云手机");
    EXPECT_EQ(started_operations(), (QStringList{"1:reboot"}));
    // A choice keeps the menu's selection.
    EXPECT_EQ(wall->checked_device_ids(), (std::vector<std::string>{"1"}));

    // Refused: the service's message as the toast, no done.
    standin().set_data(QJsonObject{{"operation_refusals", QJsonObject{{"2", "设备忙，请稍后"}}}});
    int done = 0;
    DialogScript refused({answer("重启设备", nullptr)});
    // Called directly, without the menu, to pass a done callback. It must stay uncalled on a
    // refusal, or the caller would take the device for restarting.
    wall->restart_device(wall->devices()[1], nullptr, [&] { ++done; });
    // The wait is on the text, because the toast of the first restart may still be visible.
    ASSERT_TRUE(wait_until([&] { return toast()->text() == "设备忙，请稍后"; }));
    EXPECT_EQ(done, 0);

    // Cancelled: nothing goes out.
    const int authorizations = standin().count(kAuthorize, "POST");
    DialogScript cancelled({answer("重启设备", nullptr, false)});
    wall->restart_device(wall->devices()[2], nullptr, [&] { ++done; });
    // Gives a request sent by mistake time to arrive before the counts are compared.
    spin_for(300);
    EXPECT_EQ(standin().count(kAuthorize, "POST"), authorizations);
    EXPECT_EQ(started_operations().size(), 2);
    EXPECT_EQ(done, 0);
}

TEST_F(DeviceCommandsTest, ControlWindowRestartIsAnchoredAtItsWindowAndDone)
{
    ui::DeviceWall* wall = loaded_wall();
    // A plain widget plays the control window that asks for the restart. The question has to be
    // parented to it and not to the wall.
    QWidget window;
    window.setObjectName("controlWindowStandIn");
    window.resize(500, 700);
    window.show();
    int done = 0;
    QWidget* owner = nullptr;
    DialogScript script({{"asked", shows("appMessageDialog"), [&] {
                              FormDialog* d = open_dialog("appMessageDialog");
                              // The parent is noted while the box is alive and compared after the
                              // restart has finished.
                              owner = d->parentWidget();
                              click(d, "appMessageSubmit");
                          }}});
    wall->request_restart(wall->devices()[2], &window, [&] { ++done; });
    // The done callback runs when the service has accepted the restart, so it is also the sign
    // that the operation can be looked up.
    ASSERT_TRUE(wait_until([&] { return done == 1; }));
    EXPECT_EQ(owner, &window);
    EXPECT_EQ(started_operations(), (QStringList{"3:reboot"}));

    // Without a restart handler nothing is asked and the done is dropped.
    wall->set_restart_handler({});
    // With an empty handler the request ends at once: no box opens and done stays at 1 from the
    // first restart.
    wall->request_restart(wall->devices()[3], &window, [&] { ++done; });
    spin_for(300);
    EXPECT_EQ(visible_dialogs("appMessageDialog"), 0);
    EXPECT_EQ(done, 1);
}

TEST_F(DeviceCommandsTest, FactoryResetAsksTwiceThenSendsTheReset)
{
    loaded_wall();
    QString first;
    QString second;
    // The two questions have different titles, so the script fails to finish if one is left out or
    // if they come in the wrong order.
    DialogScript script({pick("恢复出厂"), answer("恢复出厂设置", &first), answer("最终确认", &second)});
    right_click(row(1));
    ASSERT_TRUE(wait_until([this] { return toast()->isVisible(); }));
    EXPECT_EQ(first, "恢复出厂设置 / 确定要恢复设备“设备2”的出厂设置吗？\n\n警告：此操作将清除设备上的所有数据，且无法恢复！");
    EXPECT_EQ(second, "最终确认 / 您即将清除设备“设备2”的所有数据，此操作不可逆！\n\n请再次确认是否继续？");
    EXPECT_EQ(toast()->text(), "设备正在恢复出厂设置，请稍等片刻");
    EXPECT_EQ(started_operations(), (QStringList{"2:restore"}));

    // Cancelled at the final question: nothing goes out.
    const int authorizations = standin().count(kAuthorize, "POST");
    DialogScript cancelled({pick("恢复出厂"), answer("恢复出厂设置", nullptr), answer("最终确认", nullptr, false)});
    right_click(row(2));
    // Both boxes run inside right_click(), so the script is complete when it returns and no wait
    // is needed.
    EXPECT_TRUE(cancelled.done());
    spin_for(200);
    EXPECT_EQ(standin().count(kAuthorize, "POST"), authorizations);
}

TEST_F(DeviceCommandsTest, BatchRestartSendsOneAfterAnotherAndReportsEachDevice)
{
    // A nickname holding "%2" stays as it is in the result lines.
    QJsonArray devices = seven_devices();
    // Chained QString::arg() calls would take the "%2" inside an already inserted nickname for a
    // place marker and put the result text there.
    devices[3] = device_json(4, "A%2B", "AX1-4");
    // Device 4 is refused in the middle of the run, to show that device 1 is still tried after it.
    // The delays keep each request open long enough that requests sent in parallel would overlap
    // and raise open_max above 1.
    standin().set_data(QJsonObject{{"devices", devices},
                                   {"operation_refusals", QJsonObject{{"4", "忙"}}},
                                   {"operation_delays", QJsonObject{{"6", 0.3}, {"4", 0.3}, {"1", 0.3}}}});
    ui::DeviceWall* wall = loaded_wall();
    // Ticked in an order unlike the list's, so that the question, the result lines and the
    // requests can be checked for tick order.
    for (const char* id : {"6", "4", "1"})
        wall->set_device_ticked(id, true);
    QString asked;
    QString result;
    QString toast_text;
    DialogScript script({pick("重启设备"), answer("批量重启设备", &asked),
                         {"result", [] { return open_dialog("appMessageDialog") != nullptr; }, [&] {
                              // Read while the result box is open, which shows that the summary
                              // toast is already set by then.
                              toast_text = toast()->text();
                              FormDialog* d = open_dialog("appMessageDialog");
                              result = message(d);
                              click(d, "appMessageSubmit");
                          }}});
    // Row 3 is device 4, which is ticked, so the right click keeps all three ticks and the batch
    // flow runs.
    right_click(row(3));
    // The result box opens after the last reply, by which time right_click() may have returned;
    // the script is therefore awaited with a long limit.
    ASSERT_TRUE(wait_until([&] { return script.done(); }, 20000));
    EXPECT_EQ(asked, "批量重启设备 / 确定重启已选的 3 台设备吗？\n\n设备6、A%2B、设备1");
    EXPECT_EQ(result, "批量重启结果 / 设备6：服务器已接受命令\nA%2B：忙\n设备1：服务器已接受命令");
    // Two of three: devices 6 and 1 were accepted and device 4 was refused.
    EXPECT_EQ(toast_text, "服务器已接受 2/3 条命令；设备状态仍以实际连接为准");
    // Strictly one after another at the stand-in, in tick order.
    EXPECT_EQ(started_operations(), (QStringList{"6:reboot", "4:reboot", "1:reboot"}));
    EXPECT_EQ(open_max(kStart), 1);
    EXPECT_EQ(open_max(kAuthorize), 1);
}

TEST_F(DeviceCommandsTest, BatchFactoryResetAsksTwiceAndReports)
{
    ui::DeviceWall* wall = loaded_wall();
    // Ticking 3 before 2 makes tick order differ from list order; the questions, the result and
    // the requests all have to follow 3, 2.
    for (const char* id : {"3", "2"})
        wall->set_device_ticked(id, true);
    QString first;
    QString second;
    QString result;
    DialogScript script({pick("恢复出厂"), answer("批量恢复出厂设置", &first), answer("最终确认", &second),
                         answer("批量恢复出厂结果", &result)});
    right_click(row(1));
    // As with the batch restart, the last step answers a result box that appears when both devices
    // have been handled.
    ASSERT_TRUE(wait_until([&] { return script.done(); }, 20000));
    EXPECT_EQ(first, "批量恢复出厂设置 / 确定恢复已选的 2 台设备吗？\n\n设备3、设备2\n\n此操作会清除设备数据，且无法恢复。");
    EXPECT_EQ(second, "最终确认 / 将逐台向服务器提交恢复出厂命令，共 2 台设备。请再次确认。\n\n设备3、设备2");
    EXPECT_EQ(result, "批量恢复出厂结果 / 设备3：服务器已接受命令\n设备2：服务器已接受命令");
    EXPECT_EQ(started_operations(), (QStringList{"3:restore", "2:restore"}));
}

TEST_F(DeviceCommandsTest, TicksTheListNoLongerHoldsSendNothing)
{
    ui::DeviceWall* wall = loaded_wall();
    wall->set_device_ticked("1", true);
    // No device has the id 99, yet the tick is kept. Device 1 is ticked as well, so the right
    // click on its row leaves the selection as it is and the command meets both ids.
    wall->set_device_ticked("99", true);
    // The three entries share the check: one unknown id rejects the whole selection, and device 1
    // is not handled on its own.
    for (const QString& entry : {QStringLiteral("重启设备"), QStringLiteral("恢复出厂"), QStringLiteral("续费")}) {
        QString told;
        DialogScript script({pick(entry), answer("设备信息已变化", &told)});
        right_click(row(0));
        EXPECT_EQ(told, "设备信息已变化 / 所选设备列表与当前设备信息不一致，请刷新后重试。") << entry.toStdString();
    }
    EXPECT_EQ(standin().count(kAuthorize, "POST"), 0);
}

// --- the other entries --------------------------------------------------------------------

TEST_F(DeviceCommandsTest, EntriesOpenTheirFlows)
{
    ui::DeviceWall* wall = loaded_wall();
    std::vector<std::vector<std::string>> renewed;
    // Records the rent ids of each call, so the final comparison covers the number of calls, the
    // devices in them and their order.
    wall->set_batch_renewal_handler([&](std::vector<core::DeviceSummary> devices) {
        std::vector<std::string> ids;
        for (const auto& d : devices)
            ids.push_back(d.rent_id);
        renewed.push_back(ids);
    });
    DialogScript renew_one({pick("续费")});
    right_click(row(0));
    // The first right click left device 1 ticked; without clearing it, the second renewal would
    // hold three devices.
    wall->clear_ticked();
    for (const char* id : {"3", "2"})
        wall->set_device_ticked(id, true);
    DialogScript renew_ticked({pick("续费")});
    right_click(row(1));
    EXPECT_EQ(renewed, (std::vector<std::vector<std::string>>{{"1"}, {"3", "2"}}));

    // Set inside the step, as proof that the group dialog opened; it is then cancelled so that no
    // device moves.
    bool moved = false;
    DialogScript move({pick("移动分组"), {"move", shows("deviceGroupDialog"), [&] {
                                             moved = true;
                                             click(open_dialog("deviceGroupDialog"), "deviceGroupCancel");
                                         }}});
    right_click(row(4));
    EXPECT_TRUE(moved);

    QString replace;
    // Answered with cancel: the question is what is checked here, and device 1 has to stay for the
    // steps below.
    DialogScript swap({pick("更换云机"), answer("更换云机", &replace, false)});
    right_click(row(0));
    EXPECT_TRUE(replace.startsWith("更换云机 / 将更换为同套餐"));

    // Batch paste opens its dialog for the ticked devices.
    DialogScript paste({pick("批量粘贴")});
    right_click(row(0));
    QWidget* paste_dialog = nullptr;
    // The paste dialog is looked up by name among the application's top-level windows and waited
    // for, as it may open after right_click() has returned.
    ASSERT_TRUE(wait_until([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "batchPasteDialog" && w->isVisible())
                paste_dialog = w;
        return paste_dialog != nullptr;
    }));
    paste_dialog->close();

    // Granting reads the inventory and the shares again, then opens the
    // grant form over the wall for the clicked device.
    standin().set_data(QJsonObject{{"vips", orvane::test::plan_vips()}});
    DialogScript grant({pick("授权给他人")});
    right_click(row(0));
    ui::ShareOverlay* overlay = nullptr;
    ASSERT_TRUE(wait_until([&] {
        overlay = wall->findChild<ui::ShareOverlay*>("shareGrantOverlay");
        return overlay && overlay->isVisible();
    }));
    auto* granted = overlay->findChild<ui::components::ShareTable*>("shareGrantTable");
    ASSERT_TRUE(granted);
    // Exactly one row, that of the clicked device, although the inventory holds seven.
    ASSERT_EQ(granted->rows().size(), 1);
    EXPECT_EQ(granted->rows()[0].id, "1");
    // Removes the overlay from the wall before the next right click.
    delete overlay;

    // "进入设备" opens the device through its tile's open action.
    DialogScript enter({pick("进入设备")});
    right_click(row(2));
    ASSERT_EQ(opened_.size(), 1u);
    EXPECT_EQ(opened_[0].device.rent_id, "3");
    // Opening from the menu passes no ready plan, so the receiver gets an invalid one together
    // with the tile.
    EXPECT_FALSE(opened_[0].plan.is_valid());
    ASSERT_TRUE(opened_[0].tile);
    EXPECT_EQ(opened_[0].tile.data(), wall->tile_for("3"));
}

// --- the open-device gate -----------------------------------------------------------------

TEST_F(DeviceCommandsTest, OpenGateReadsTheLatestShareState)
{
    ui::DeviceWall* wall = loaded_wall();
    const struct {
        std::size_t index;
        const char* told;  // empty: the device opens
        bool requests;     // the temporary-control request flow runs
    } cases[] = {
        {0, "", false},
        {1, "临时控制 / 等待同意 · 剩余 06:40", false},
        {2, "", false},
        {3, "临时控制 / 已获准 · 双方可同时操作", false},
        {4, "临时控制 / 已拒绝 · 06:40 后可重新申请", false},
        {5, "", true},
        {6, "", false},
    };
    for (const auto& c : cases) {
        // The record and the log are emptied for each case, so an opening left over from the case
        // before cannot satisfy this one.
        opened_.clear();
        clear_log();
        QString told;
        // A script is created only for the cases that expect a message; in the others no box would
        // come and its step would never finish.
        std::optional<DialogScript> script;
        if (*c.told)
            script.emplace(std::vector<DialogScript::Step>{answer("临时控制", &told)});
        // The tile's copy is stale on purpose: the gate reads the list.
        core::DeviceSummary stale = wall->devices()[c.index];
        // With both flags cleared the copy looks like an unshared own device. A gate that trusted
        // it would open devices 2, 4, 5 and 6 at once, and those cases would fail.
        stale.shared_out = false;
        stale.is_shared = false;
        wall->open_device(stale, {});
        if (c.requests) {
            // The owner's confirmation of the request opens over the wall.
            EXPECT_TRUE(wait_until(shows("shareControlDialog")));
            // The expectation above does not stop the test, so a missing dialog has to be guarded
            // against here.
            if (FormDialog* confirmation = open_dialog("shareControlDialog")) {
                EXPECT_EQ(part<QLabel>(confirmation, "shareControlOperation")->text(), "申请临时控制");
                // Closes the dialog without sending a request, so device 6 keeps its state.
                confirmation->reject();
            }
        }
        if (script) {
            EXPECT_TRUE(wait_until([&] { return script->done(); }));
        }
        EXPECT_EQ(told, QString::fromUtf8(c.told)) << c.index;
        // The three outcomes exclude one another: a message (device 2), the request flow (device
        // 6) or an opening (device 1).
        const bool opens = !*c.told && !c.requests;
        ASSERT_EQ(opened_.size(), opens ? 1u : 0u) << c.index;
        if (opens) {
            EXPECT_EQ(opened_[0].device.rent_id, wall->devices()[c.index].rent_id);
            EXPECT_FALSE(opened_[0].plan.is_valid());
            ASSERT_TRUE(opened_[0].tile) << c.index;
            // The wall must pass the tile it holds for the device, not another one.
            EXPECT_EQ(opened_[0].tile.data(), wall->tile_for(opened_[0].device.rent_id));
        }
    }

    // The share of device 7 no longer lets this account operate it.
    standin().set_data(QJsonObject{{"shares_received", QJsonArray{received_share(7, false)}}});
    // The marker timer is stopped, so the changed share reaches the list through this call alone.
    // The wait that follows matters because the gate judges by the list.
    wall->refresh_share_markers();
    ASSERT_TRUE(wait_until([&] { return !wall->devices()[6].grantee_may_operate; }));
    opened_.clear();
    QString told;
    DialogScript script({answer("授权已结束", &told)});
    // The message box blocks inside open_device(), so the script is done on return.
    wall->open_device(wall->devices()[6], {});
    EXPECT_TRUE(script.done());
    EXPECT_EQ(told, "授权已结束 / 当前授权已不能操作设备，请刷新列表。");
    EXPECT_TRUE(opened_.empty());
}

// --- temporary control -------------------------------------------------------------------

TEST_F(DeviceCommandsTest, AskingForTemporaryControlReadsTheShareFirst)
{
    loaded_wall();
    DialogScript ask({pick("申请临时控制")});
    right_click(row(5));
    ASSERT_TRUE(wait_until(shows("shareControlDialog")));
    // The share list is read once between the choice in the menu and the dialog.
    EXPECT_EQ(standin().count(kShareList, "GET"), 1);
    FormDialog* confirmation = open_dialog("shareControlDialog");
    EXPECT_EQ(part<QLabel>(confirmation, "shareControlOperation")->text(), "申请临时控制");
    EXPECT_EQ(part<QLabel>(confirmation, "shareControlCounterparty")->text(), "13700000000");
    // Nothing is asked of the service before the password is confirmed.
    EXPECT_EQ(standin().count("/api/app/share/requestControl", "POST"), 0);
    // Taken before the confirmation, so that the growth checked below comes from the successful
    // request.
    int markers = standin().count(kActive, "GET");
    // The leading space is deliberate: the password has to arrive exactly as typed, untrimmed.
    part<QLineEdit>(confirmation, "shareControlPassword")->setText(" pass-56");
    click(confirmation, "shareControlConfirm");
    ASSERT_TRUE(wait_until([] { return standin().count("/api/app/share/requestControl", "POST") == 1; }));
    const QJsonObject sent = body_of(standin().requests("/api/app/share/requestControl", "POST")[0]);
    // Going through QVariant accepts the id both as a JSON number and as a string.
    EXPECT_EQ(sent.value("share_id").toVariant().toString(), "56");
    EXPECT_EQ(sent.value("password").toString(), " pass-56");
    EXPECT_TRUE(wait_until([] { return !open_dialog("shareControlDialog"); }));
    EXPECT_TRUE(wait_until([&] { return standin().count(kActive, "GET") > markers; }));

    // The share has run out meanwhile: told so, and the markers are read again.
    QJsonArray ended = sent_shares();
    // Index 4 is share 56 of device 6, now with no seconds left but still marked active. Only the
    // list's reply is replaced; the markers still show the share, so the menu goes on offering the
    // request.
    ended[4] = sent_share(56, 6, 0, false, 0);
    standin().script_json("GET", kShareList, QJsonObject{{"code", 200}, {"data", ended}});
    markers = standin().count(kActive, "GET");
    QString told;
    DialogScript gone({pick("申请临时控制"), answer("授权已结束", &told)});
    right_click(row(5));
    EXPECT_TRUE(wait_until([&] { return gone.done(); }));
    EXPECT_EQ(told, "授权已结束 / 该授权已结束，请刷新设备列表。");
    EXPECT_TRUE(wait_until([&] { return standin().count(kActive, "GET") > markers; }));

    // The list cannot be read: its error, titled "临时控制".
    standin().script_json("GET", kShareList, QJsonObject{{"code", 500}, {"msg", "授权服务不可用"}});
    // The box's title differs from the one before, which keeps an unreadable list apart from a
    // share that has ended.
    DialogScript failed({pick("申请临时控制"), answer("临时控制", &told)});
    right_click(row(5));
    EXPECT_TRUE(wait_until([&] { return failed.done(); }));
    EXPECT_EQ(told, "临时控制 / 授权列表响应失败（code=500）：授权服务不可用");
    // Still the one request from the first part: neither the ended share nor the failed read sent
    // another.
    EXPECT_EQ(standin().count("/api/app/share/requestControl", "POST"), 1);
    EXPECT_FALSE(open_dialog("shareControlDialog"));
}

TEST_F(DeviceCommandsTest, EndingAndWithdrawingRefreshTheMarkers)
{
    loaded_wall();
    int markers = standin().count(kActive, "GET");
    DialogScript end({pick("结束临时控制")});
    // Row 2 is device 3, the one whose owner may operate it at present, through share 53.
    right_click(row(2));
    ASSERT_TRUE(wait_until(shows("shareControlDialog")));
    FormDialog* confirmation = open_dialog("shareControlDialog");
    EXPECT_EQ(part<QLabel>(confirmation, "shareControlOperation")->text(), "结束临时控制");
    part<QLineEdit>(confirmation, "shareControlPassword")->setText("pass-53");
    click(confirmation, "shareControlConfirm");
    ASSERT_TRUE(wait_until([] { return standin().count("/api/app/share/returnControl", "POST") == 1; }));
    const QJsonObject returned = body_of(standin().requests("/api/app/share/returnControl", "POST")[0]);
    EXPECT_EQ(returned.value("share_id").toVariant().toString(), "53");
    EXPECT_EQ(returned.value("password").toString(), "pass-53");
    // Ending control goes through returnControl; the similar closeOwnerControl path must stay
    // unused.
    EXPECT_EQ(standin().count("/api/app/share/closeOwnerControl", "POST"), 0);
    EXPECT_TRUE(wait_until([&] { return standin().count(kActive, "GET") > markers; }));

    markers = standin().count(kActive, "GET");
    // The script has no step for a password dialog: a withdrawal goes out straight from the menu.
    DialogScript withdraw({pick("撤回申请")});
    right_click(row(1));
    ASSERT_TRUE(wait_until([] { return standin().count("/api/app/share/cancelRequest", "POST") == 1; }));
    EXPECT_EQ(body_of(standin().requests("/api/app/share/cancelRequest", "POST")[0]).value("share_id").toVariant().toString(),
              "52");
    EXPECT_TRUE(wait_until([&] { return standin().count(kActive, "GET") > markers; }));

    // A refused withdrawal is shown; the markers are read again all the same.
    standin().script_json("POST", "/api/app/share/cancelRequest", QJsonObject{{"code", 400}, {"msg", "申请已处理"}});
    // A new baseline, since the successful withdrawal has already caused a refresh of its own.
    markers = standin().count(kActive, "GET");
    QString told;
    DialogScript refused({pick("撤回申请"), answer("撤回申请失败", &told)});
    right_click(row(1));
    EXPECT_TRUE(wait_until([&] { return refused.done(); }));
    EXPECT_EQ(told, "撤回申请失败 / 申请已处理");
    EXPECT_TRUE(wait_until([&] { return standin().count(kActive, "GET") > markers; }));
}

// --- what the API client tells the wall ---------------------------------------------------

TEST_F(DeviceCommandsTest, TilesFollowTheOperationAndReconnectAfterIt)
{
    ui::DeviceWall* wall = loaded_wall();
    ASSERT_TRUE(wait_until([&] { return wall->tile_for("1") != nullptr; }));
    QPointer<ui::DevicePreview> tile = wall->tile_for("1");
    // Route generations are looked up by this key. The test follows the number as it rises, first
    // when the operation starts and again when it ends.
    const std::string key = ui::device_phone_key(wall->devices()[0]);
    const std::uint64_t before = wall->route_generation(key);

    DialogScript script({answer("重启设备", nullptr)});
    wall->restart_device(wall->devices()[0], nullptr, {});
    // The tile is held by a QPointer, so the condition turns false and does not crash if the wall
    // replaces the tile while waiting.
    ASSERT_TRUE(wait_until([&] { return tile && tile->in_operation_state(); }));
    EXPECT_EQ(tile->operation_status(), "重启中");
    const std::uint64_t during = wall->route_generation(key);
    EXPECT_GT(during, before);

    // The stand-in reports the restart done at the client's next poll.
    clear_log();
    // The limit is long because the end of the operation is noticed at a poll and not when it
    // happens.
    ASSERT_TRUE(wait_until([&] { return tile && !tile->in_operation_state(); }, 30000));
    EXPECT_GT(wall->route_generation(key), during);
    EXPECT_TRUE(wait_until([] { return !logged("[wall] switch_preview_route device= 1").isEmpty(); }));
    // The same tile object has to live through the operation; it reconnects and is not rebuilt.
    EXPECT_EQ(wall->tile_for("1"), tile.data());
}

TEST_F(DeviceCommandsTest, ReplacedDeviceGoesDeadUntilTheListIsReadAgain)
{
    ui::DeviceWall* wall = loaded_wall();
    ASSERT_TRUE(wait_until([&] { return wall->tile_for("1") != nullptr; }));
    // Held weakly, so that the destruction of the tile can be seen later.
    QPointer<ui::DevicePreview> tile = wall->tile_for("1");
    for (const char* id : {"1", "2"})
        wall->set_device_ticked(id, true);
    // Makes device 1 the group leader, a role it must lose when it is replaced.
    wall->start_group_control("1");
    const std::string key = ui::device_phone_key(wall->devices()[0]);
    const std::uint64_t before = wall->route_generation(key);

    // A list load in flight when the swap is told is discarded.
    QJsonArray renamed = seven_devices();
    // The new nickname of device 2 is a marker: if the held reply were applied after all, "新名字"
    // would appear in the list.
    renamed[1] = device_json(2, "新名字", "TZ");
    standin().script("GET", kInventory, QJsonObject{{"hold", "list"}, {"json", inventory_reply(renamed, QJsonArray())}});
    const int lists = standin().count(kInventory, "GET");
    api_->invalidate_inventory(kSession);
    wall->reload_current_group();
    ASSERT_TRUE(wait_until([&] { return standin().count(kInventory, "GET") == lists + 1; }));

    emit api_->device_replaced("1", "5101");
    standin().release("list");
    // Leaves the released reply time to arrive, so that the unchanged nickname means it was
    // discarded and not that it was late.
    spin_for(500);
    EXPECT_EQ(wall->devices()[1].nick_name, "设备2");
    EXPECT_FALSE(tile);
    EXPECT_EQ(wall->tile_for("1"), nullptr);
    EXPECT_FALSE(wall->cells()[0]->isEnabled());
    EXPECT_FALSE(row(0)->isEnabled());
    EXPECT_TRUE(wall->group_leader_id().empty());
    // Device 1 loses its tick and device 2 keeps its own, so a later batch cannot include the
    // replaced device.
    EXPECT_EQ(wall->checked_device_ids(), (std::vector<std::string>{"2"}));
    // The generation rises although the route state itself is gone, so work begun under the old
    // number can be told from new work.
    EXPECT_GT(wall->route_generation(key), before);
    EXPECT_FALSE(wall->has_route_state(key));
    EXPECT_EQ(child<QLabel>("wallStatus")->text(), "云机已更换，正在读取新云机资料…");
    // Its tile is never built again, nor can it be opened.
    wall->update_visible_previews();
    // The old entry is still in devices(), so refusing to open it has to rest on the replacement
    // and not on a missing device.
    wall->open_device(wall->devices()[0], {});
    spin_for(300);
    EXPECT_EQ(wall->tile_for("1"), nullptr);
    EXPECT_TRUE(opened_.empty());

    // A swap of a device the wall does not list, or with another phone id,
    // changes nothing.
    emit api_->device_replaced("2", "9999");
    // Device 2 is listed, but the id given with the signal is not its phone id, so its row has to
    // stay usable.
    EXPECT_TRUE(row(1)->isEnabled());
}

TEST_F(DeviceCommandsTest, BatchRunEndsQuietlyWithTheWall)
{
    // The delay keeps the operation of device 2 open while the wall is destroyed, with device 3
    // still to come.
    standin().set_data(QJsonObject{{"operation_delays", QJsonObject{{"2", 0.5}}}});
    ui::DeviceWall* wall = loaded_wall();
    for (const char* id : {"2", "3"})
        wall->set_device_ticked(id, true);
    DialogScript script({pick("重启设备"), answer("批量重启设备", nullptr)});
    right_click(row(1));
    ASSERT_TRUE(wait_until([] { return standin().count(kStart, "POST") == 1; }));
    // Destroys the wall in the middle of the run, after exactly one operation has started.
    wall_.reset();
    // Waits past the delayed reply. A run that outlived its wall would now send the operation for
    // device 3 or show the result box.
    spin_for(1000);
    EXPECT_EQ(standin().count(kStart, "POST"), 1);
    EXPECT_EQ(visible_dialogs("appMessageDialog"), 0);
}
