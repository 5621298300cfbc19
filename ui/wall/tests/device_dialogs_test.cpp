// The wall's device dialogs on real widgets against the stand-in: the text
// prompt and its submission, the single and batch rename, the details with
// the copy button and the group lookup, the replacement, and the device menu
// that opens them. Modal dialogs are driven by a script of steps that runs
// from timers while the dialog's own loop blocks the test.

#include "ui/wall/device_dialogs.h"
#include "ui/wall/device_wall.h"
#include "ui/wall/home_check_box.h"
#include "ui/wall/tests/device_wall_fixture.h"
#include "ui/wall/tests/wall_test_util.h"
#include "ui/wall/tests/wall_dialog_driver.h"

#include "transport/api/tests/api_test_env.h"
#include "tests/support/qstring_print.h"
#include "ui/components/button.h"
#include "ui/components/choice_card.h"
#include "ui/components/context_menu.h"
#include "ui/components/form_dialog.h"
#include "ui/components/input.h"
#include "ui/components/list_table.h"
#include "ui/components/typography.h"
#include "tests/support/file_environment.h"

#include <QApplication>
#include <QBoxLayout>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDeadlineTimer>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <vector>

using namespace orvane;
namespace components = orvane::ui::components;
using components::FormDialog;
using orvane::test::DeviceWallTest;
using orvane::test::kSession;
using orvane::test::spin_for;
using orvane::test::standin;
using orvane::test::wait_until;
using namespace orvane::test;

namespace {

// Runs as a static initialiser, so the environment is handed over before main starts any test.
const auto* const env = orvane::test::add_file_environment(__FILE__, new orvane::test::ApiTestEnvironment);

const QString kRename = QStringLiteral("/api/app/rent/updateNickName");
const QString kSwap = QStringLiteral("/api/app/rent/swap");
const QString kInventory = QStringLiteral("/api/app/rent/allPhone");

int open_max(const QString& path)
{
    return QJsonDocument::fromJson(standin().control("GET", "/__control/open_max")).object().value(path).toInt();
}

// Turns the recorded GET renames into one string per request, in recorded order. The recorded
// pairs ["rent_id","2"] and ["nick_name","新名"] become "rent_id=2&nick_name=新名", so one list
// comparison checks the number of requests, their order, the parameter order and the exact text
// sent.
QStringList rename_queries()
{
    QStringList out;
    for (const QJsonValue& request : standin().requests(kRename, "GET")) {
        QStringList items;
        for (const QJsonValue& item : request.toObject().value("query").toArray())
            items << item.toArray().at(0).toString() + "=" + item.toArray().at(1).toString();
        out << items.join("&");
    }
    return out;
}

// Tests of the device wall take it from loaded_wall(), and tests of a dialog on its own take a
// bare window from owner(). Both are kept in members, so a test can destroy the parent in the
// middle of a dialog by resetting the pointer.
class DeviceDialogsTest : public DeviceWallTest {
protected:
    void SetUp() override
    {
        DeviceWallTest::SetUp();
        // The group reads name each device's plan from the package list.
        const QJsonArray vips{QJsonObject{{"id", 2}, {"vip_name", "V2"}, {"device_json", "{\"memory\":8,\"storage\":128}"}}};
        // Has to be in place before a wall is made, because the wall loads from it. A test that
        // needs other devices or groups sets its own data first and calls loaded_wall()
        // afterwards.
        standin().set_data(QJsonObject{
            {"devices", five_devices()}, {"groups", QJsonArray()}, {"new_user", false}, {"vips", vips}});
        // The clipboard outlives a single test, so text left by an earlier one could satisfy a
        // copy check here.
        QGuiApplication::clipboard()->clear();
    }

    ui::DeviceWall* loaded_wall()
    {
        ui::DeviceWall* wall = make_wall();
        EXPECT_TRUE(wait_until([&] { return wall->devices().size() == std::size_t(standin_devices_); }));
        return wall;
    }

    // A plain shown window to own dialogs that need no wall.
    QWidget* owner()
    {
        // A second call destroys the previous window together with any dialog it owns.
        owner_ = std::make_unique<QWidget>();
        owner_->resize(1200, 800);
        owner_->show();
        // Pixel grabs and layout checks need a window that is really on screen, not just one asked
        // to show.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(owner_.get()));
        return owner_.get();
    }

    // Looked up anew on each call and reached through wall_, so it can't be used once a test has
    // reset the wall.
    QLabel* toast() { return wall_->findChild<QLabel*>("moveGroupToast"); }
    // Reads the label drawn in the row, not the wall's device data, so a match proves that the
    // list on screen was refreshed as well.
    QString row_name(std::size_t i)
    {
        return wall_->tick_boxes().at(i)->parentWidget()->findChild<QLabel*>("deviceListName")->text();
    }

    int standin_devices_ = 5;
    std::unique_ptr<QWidget> owner_;
};

}  // namespace

// --- texts and rows -----------------------------------------------------------------

TEST(LeaseRemainingText, DaysHoursMinutes)
{
    // A fixed moment passed in as the current time keeps the results independent of the real
    // clock.
    const QDateTime now = QDateTime::fromString("2026-03-01 10:00:00", "yyyy-MM-dd HH:mm:ss");
    // Minutes round up and parts that are zero are left out. 61 seconds gives 2 minutes, and 3600
    // gives just "1 时". 90061 is 86400 + 3600 + 61, hence one day, one hour and two minutes. Zero
    // already counts as expired, the same as a negative remainder.
    const struct {
        qint64 seconds;
        const char* text;
    } cases[] = {
        {1, "1 分"},       {59, "1 分"},   {60, "1 分"},   {61, "2 分"},
        {3600, "1 时"},    {3601, "1 时 1 分"}, {86400, "1 天"}, {90061, "1 天 1 时 2 分"},
        {0, "已过期"},     {-5, "已过期"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ui::lease_remaining_text(now.addSecs(c.seconds), now), QString::fromUtf8(c.text)) << c.seconds;
    // An invalid time on either side gives the same text: a missing lease end must not read as
    // expired, and a missing current time must not yield a number.
    EXPECT_EQ(ui::lease_remaining_text(QDateTime(), now), "租期缺失或格式错误");
    EXPECT_EQ(ui::lease_remaining_text(now, QDateTime()), "租期缺失或格式错误");
}

TEST(DevicePackageText, MissingPartsNamed)
{
    // Only the plan is set, so the Android version and the hardware are each named as missing.
    // With "12" filled in below, the function itself adds the "安卓" prefix.
    core::DeviceSummary device;
    device.plan_name = "V2";
    EXPECT_EQ(ui::device_package_text(device), "V2 • 安卓版本缺失 配置未采集");
    device.android_version = "12";
    device.hardware_text = "8+128G";
    EXPECT_EQ(ui::device_package_text(device), "V2 • 安卓12 8+128G");
}

TEST_F(DeviceDialogsTest, DetailRowsFullAndCompact)
{
    QWidget* host = owner();
    auto* layout = new QVBoxLayout(host);
    layout->setContentsMargins(20, 20, 20, 20);
    // The returned label is the value and carries the given name. The frame around it is found
    // under that name with "Row" added, and the optional note under the name with "Note" added.
    QLabel* full = ui::add_detail_row(layout, host, "键", "<b>忙</b>", "full");
    QLabel* compact = ui::add_detail_row(layout, host, "键", "值", "tight", true, "附注");
    QLabel* plain = ui::add_detail_row(layout, host, "键", "忙", "plain");
    layout->addStretch();
    // Lets the layout settle, since the grabs and widths below depend on final sizes.
    spin_for(50);

    auto* full_row = host->findChild<QFrame*>("fullRow");
    auto* tight_row = host->findChild<QFrame*>("tightRow");
    // The lines below dereference both frames, so a missing one has to end the test here.
    ASSERT_TRUE(full_row && tight_row);
    EXPECT_EQ(full->objectName(), "full");
    EXPECT_EQ(compact->objectName(), "tight");
    auto* note = host->findChild<QLabel*>("tightNote");
    ASSERT_TRUE(note);
    EXPECT_EQ(note->text(), "附注");
    EXPECT_EQ(text_colour(note), QColor("#9a9a9a"));
    EXPECT_EQ(text_colour(full), QColor("#111111"));
    EXPECT_EQ(full_row->layout()->contentsMargins(), QMargins(0, 13, 0, 13));
    EXPECT_EQ(tight_row->layout()->contentsMargins(), QMargins(0, 4, 0, 4));
    EXPECT_EQ(full_row->layout()->spacing(), 21);

    // The rule under a full row, none under a compact one.
    const QImage full_image = full_row->grab().toImage();
    // The sample points are worked out from the image's own size, not the widget's, so they still
    // hit the bottom pixel row when the screen is scaled and the grab is larger than the widget.
    const QImage tight_image = tight_row->grab().toImage();
    EXPECT_TRUE(orvane::test::near_colour(
        orvane::test::pixel_at(full_image, full_image.width() / 2, full_image.height() - 1), QColor("#f7f7f7")));
    EXPECT_FALSE(orvane::test::near_colour(
        orvane::test::pixel_at(tight_image, tight_image.width() / 2, tight_image.height() - 1), QColor("#f7f7f7")));

    // Plain text: the markup is drawn, not applied.
    EXPECT_EQ(full->textFormat(), Qt::PlainText);
    EXPECT_EQ(full->text(), "<b>忙</b>");
    // Compares the drawn width of the two values. Shown literally, "<b>忙</b>" is eight characters,
    // while the plain row has just the one. Had the markup been applied, both would be about one
    // character wide and the factor of three would fail.
    const QRect literal = orvane::test::dark_box(full->grab().toImage(), 128);
    const QRect word = orvane::test::dark_box(plain->grab().toImage(), 128);
    EXPECT_GT(literal.width(), 3 * word.width());
}

// --- the text prompt ------------------------------------------------------------------

TEST_F(DeviceDialogsTest, PromptChecksSubmitsAndShowsRefusalsAsPlainText)
{
    QWidget* window = owner();
    int calls = 0;
    QString sent;
    ui::DeviceInputDone pending;
    // Stores the completion callback and does not answer at once, so the script can look at the
    // waiting state and then decide how the request ends. Capturing locals by reference works
    // because the prompt call below blocks until the dialog is over.
    auto submit = [&](QString text, ui::DeviceInputDone done) {
        ++calls;
        sent = text;
        pending = std::move(done);
    };
    // Filled in by the first step and read by the later ones, which is valid because the same
    // dialog stays open through the refusals.
    FormDialog* d = nullptr;
    components::Input* field = nullptr;
    QAbstractButton* ok = nullptr;
    QLabel* hint = nullptr;
    // Has to exist before the prompt is called, since that call does not return until these steps
    // have closed the dialog. Each step has a name, a condition to wait for and an action.
    DialogScript script({
        {"prompt shown", shows("deviceInputDialog"),
         [&] {
             d = open_dialog("deviceInputDialog");
             field = part<components::Input>(d, "deviceInputField");
             ok = part<QAbstractButton>(d, "deviceInputSubmit");
             hint = part<QLabel>(d, "deviceInputHint");
             ASSERT_TRUE(field && ok && hint);
             EXPECT_EQ(d->windowTitle(), "改个名");
             EXPECT_EQ(part<QLabel>(d, "deviceInputCaption")->text(), "名称");
             EXPECT_EQ(text_colour(part<QLabel>(d, "deviceInputCaption")), QColor("#6b6b6b"));
             EXPECT_EQ(field->text(), "旧的名字");
             EXPECT_EQ(field->maxLength(), 10);
             // The old name starts out selected, so typing replaces it and nothing has to be
             // deleted first.
             EXPECT_EQ(field->selectedText(), "旧的名字");
             // Asks the panel for its focus child, not the application for its focus widget, so
             // the check holds even if the window system hasn't activated the window.
             EXPECT_EQ(d->panel()->focusWidget(), field);
             EXPECT_EQ(part<QLabel>(d, "deviceInputSummary0")->text(), "AX1-7");
             EXPECT_EQ(part<QLabel>(d, "deviceInputSummary1")->text(), "V2");
             EXPECT_EQ(hint->text(), "提示文字");
             EXPECT_EQ(text_colour(hint), QColor("#9a9a9a"));
             EXPECT_EQ(hint->textFormat(), Qt::PlainText);
             // The summary card's light fill, read from its pixels.
             auto* card = part<components::ChoiceCard>(d, "deviceInputSummaryCard");
             ASSERT_TRUE(card);
             const QImage image = card->grab().toImage();
             EXPECT_TRUE(orvane::test::near_colour(orvane::test::pixel_at(image, image.width() / 2, 4), QColor("#fafafa")));
             EXPECT_EQ(part<QAbstractButton>(d, "deviceInputCancel")->text(), "取消");
             EXPECT_EQ(ok->text(), "确定");
             // Three spaces are trimmed to nothing, so this must count as blank although the field
             // isn't empty.
             field->setText("   ");
             ok->click();
         }},
        {"blank refused", always(),
         [&] {
             // The refusal is made inside the dialog: the submit callback was not called and the
             // field stays open for correction.
             EXPECT_EQ(calls, 0);
             EXPECT_EQ(hint->text(), "不能为空");
             EXPECT_EQ(text_colour(hint), QColor("#b2463e"));
             EXPECT_TRUE(field->isEnabled());
             field->setText("  新名  ");
             ok->click();
         }},
        {"submitted", [&] { return calls == 1; },
         [&] {
             // The callback gets the trimmed text, not what stands in the field.
             EXPECT_EQ(sent, "新名");
             // Field and button are locked while an answer is due, so the text can't change and a
             // second submission can't start.
             EXPECT_FALSE(field->isEnabled());
             EXPECT_FALSE(ok->isEnabled());
             EXPECT_EQ(ok->text(), "提交中…");
             EXPECT_EQ(hint->text(), "正在提交…");
             // Answers after the submit callback has returned, as a network reply would. The
             // markup in the message shows whether the hint treats it as text.
             pending(false, "<b>忙</b>");
         }},
        {"refused", always(),
         [&] {
             EXPECT_TRUE(field->isEnabled());
             EXPECT_TRUE(ok->isEnabled());
             EXPECT_EQ(ok->text(), "确定");
             EXPECT_EQ(hint->text(), "<b>忙</b>");
             EXPECT_EQ(hint->textFormat(), Qt::PlainText);
             EXPECT_EQ(text_colour(hint), QColor("#b2463e"));
             // A refusal leaves the dialog open with the typed name in place, so the next click
             // sends the same name again without retyping.
             EXPECT_TRUE(open_dialog("deviceInputDialog"));
             ok->click();
         }},
        {"submitted again", [&] { return calls == 2; }, [&] { pending(true, ""); }},
    });
    // Blocks until the dialog ends. The result is the trimmed name, handed back only after the
    // second answer reported success.
    const QString result = ui::prompt_device_text(window, "改个名", "名称", "旧的名字", 10, submit,
                                                  {{"编号", "AX1-7"}, {"套餐等级", "V2"}}, "提示文字");
    EXPECT_EQ(result, "新名");
    // The dialog may still be on screen for a moment after the call returns, so its going is
    // waited for.
    EXPECT_TRUE(wait_until([] { return visible_dialogs("deviceInputDialog") == 0; }));
}

TEST_F(DeviceDialogsTest, PromptCancelledReturnsEmpty)
{
    // Text typed before a cancel is dropped and the submit callback stays uncalled. An empty
    // result is unambiguous for the caller, because a blank name can't be submitted.
    QWidget* window = owner();
    bool called = false;
    DialogScript script({{"prompt shown", shows("deviceInputDialog"), [&] {
                              FormDialog* d = open_dialog("deviceInputDialog");
                              part<QLineEdit>(d, "deviceInputField")->setText("写了一半");
                              click(d, "deviceInputCancel");
                          }}});
    const QString result = ui::prompt_device_text(window, "标题", "名称", "", 10,
                                                  [&](QString, ui::DeviceInputDone) { called = true; }, {}, "");
    EXPECT_TRUE(result.isEmpty());
    EXPECT_FALSE(called);
}

TEST_F(DeviceDialogsTest, ModalRunEndsWhenTheDialogIsDeleted)
{
    QWidget* window = owner();
    // QPointer turns null when the dialog is deleted, which lets the test check the deletion
    // afterwards without touching freed memory.
    QPointer<FormDialog> dialog = new FormDialog("probe", "探针", window);
    bool finished = false;
    // Fires inside the modal loop started on the next line, so the dialog vanishes while that
    // function is still running.
    QTimer::singleShot(50, [dialog] { delete dialog.data(); });
    // Deletion ends the loop with 0 and skips the callback. Without that, the call would wait for
    // a finish that can no longer come.
    EXPECT_EQ(ui::run_dialog_modal(dialog, [&](int) { finished = true; }), 0);
    EXPECT_FALSE(dialog);
    EXPECT_FALSE(finished);

    // A finished dialog reports its code, to the callback first.
    QPointer<FormDialog> second = new FormDialog("probe", "探针", window);
    // Starts at a value that is neither result code, so a callback that didn't run can't pass for
    // one.
    int seen = -1;
    QTimer::singleShot(50, [second] { second->accept(); });
    EXPECT_EQ(ui::run_dialog_modal(second, [&](int code) { seen = code; }), 1);
    EXPECT_EQ(seen, 1);
}

TEST_F(DeviceDialogsTest, PromptOwnerGoneDuringTheRequest)
{
    owner();
    // A raw pointer for the call below, because owner_ is emptied while that call is still on the
    // stack. It must not be used after the call.
    QWidget* window = owner_.get();
    // Lives outside the dialog, so the completion callback can still be called once the dialog is
    // gone.
    ui::DeviceInputDone pending;
    DialogScript script({
        {"prompt shown", shows("deviceInputDialog"),
         [&] {
             FormDialog* d = open_dialog("deviceInputDialog");
             part<QLineEdit>(d, "deviceInputField")->setText("名字");
             click(d, "deviceInputSubmit");
         }},
        {"request out", [&] { return bool(pending); }, [&] { owner_.reset(); }},
    });
    // Resetting the owner deletes the dialog as its child. The call has to notice this, return
    // empty and not read from the deleted field.
    const QString result = ui::prompt_device_text(window, "标题", "名称", "", 10,
                                                  [&](QString, ui::DeviceInputDone done) { pending = std::move(done); },
                                                  {}, "");
    EXPECT_TRUE(result.isEmpty());
    spin_for(50);
    // The late answer finds nothing to change.
    pending(true, "");
    // Success and failure are both tried, since one would close the dialog and the other would
    // write to its hint, and neither exists any more.
    pending(false, "晚了");
    spin_for(50);
}

// --- rename of one device ------------------------------------------------------------

TEST_F(DeviceDialogsTest, SingleRenameTrimsRefusesThenRenames)
{
    ui::DeviceWall* wall = loaded_wall();
    standin().script("GET", kRename, QJsonObject{{"once", true}, {"json", QJsonObject{{"code", 500}, {"msg", "名称已被占用"}}}});
    // Loading the wall has already read the inventory, so later checks compare with this count and
    // not with zero.
    const int loads = standin().count(kInventory, "GET");
    FormDialog* d = nullptr;
    DialogScript script({
        {"prompt shown", shows("deviceInputDialog"),
         [&] {
             d = open_dialog("deviceInputDialog");
             EXPECT_EQ(d->windowTitle(), "重命名设备");
             EXPECT_EQ(part<QLabel>(d, "deviceInputCaption")->text(), "设备名称");
             // The first label in a summary row is its caption. The value is the label that
             // carries the plain name.
             EXPECT_EQ(part<QFrame>(d, "deviceInputSummary0Row")->findChildren<QLabel*>().first()->text(), "编号");
             EXPECT_EQ(part<QLabel>(d, "deviceInputSummary0")->text(), "AX1-2");
             EXPECT_EQ(part<QFrame>(d, "deviceInputSummary1Row")->findChildren<QLabel*>().first()->text(), "套餐等级");
             EXPECT_EQ(part<QLabel>(d, "deviceInputSummary1")->text(), "V2");
             EXPECT_EQ(part<QLabel>(d, "deviceInputHint")->text(), "最多10个字符；改名不影响云机内的数据。");
             auto* field = part<QLineEdit>(d, "deviceInputField");
             EXPECT_EQ(field->text(), "设备2");
             EXPECT_EQ(field->maxLength(), 10);
             field->setText("  新名  ");
             click(d, "deviceInputSubmit");
         }},
        {"refused", [&] { return part<QLabel>(d, "deviceInputHint")->text() == "名称已被占用"; },
         [&] {
             EXPECT_EQ(part<QAbstractButton>(d, "deviceInputSubmit")->text(), "确定");
             EXPECT_TRUE(part<QLineEdit>(d, "deviceInputField")->isEnabled());
             // A refused rename changed nothing at the service, so the list must not be read again
             // for it.
             EXPECT_EQ(standin().count(kInventory, "GET"), loads);
             click(d, "deviceInputSubmit");
         }},
    });
    // Index 1 is the device with rent id 2. The call returns only when the prompt has closed, so
    // the checks below see the finished rename.
    wall->rename_device(wall->devices()[1]);
    // Two identical entries: the refused attempt and the retry, both with the spaces trimmed off.
    EXPECT_EQ(rename_queries(), (QStringList{"rent_id=2&nick_name=新名", "rent_id=2&nick_name=新名"}));
    EXPECT_TRUE(toast()->isVisible());
    EXPECT_EQ(toast()->text(), "设备名称已更新");
    // The group is read again and the stand-in serves the new name.
    EXPECT_TRUE(wait_until([&] { return row_name(1) == "新名"; }));
    EXPECT_GT(standin().count(kInventory, "GET"), loads);
}

TEST_F(DeviceDialogsTest, WallGoneWhileRenaming)
{
    ui::DeviceWall* wall = loaded_wall();
    // The reply is held back until release("rename"), which keeps the request open while the wall
    // is destroyed.
    standin().script("GET", kRename, QJsonObject{{"hold", "rename"}, {"json", QJsonObject{{"code", 200}}}});
    DialogScript script({
        {"prompt shown", shows("deviceInputDialog"),
         [&] {
             FormDialog* d = open_dialog("deviceInputDialog");
             part<QLineEdit>(d, "deviceInputField")->setText("别名");
             click(d, "deviceInputSubmit");
         }},
        {"request out", [&] { return standin().count(kRename, "GET") == 1; }, [&] { wall_.reset(); }},
    });
    wall->rename_device(wall->devices()[0]);
    standin().release("rename");
    // Gives the released reply time to arrive, when it must not reach the deleted wall or prompt.
    spin_for(300);
    EXPECT_EQ(visible_dialogs("deviceInputDialog"), 0);
}

// --- batch rename -------------------------------------------------------------------------

TEST_F(DeviceDialogsTest, BatchRenameWithABlankRowSendsNothing)
{
    ui::DeviceWall* wall = loaded_wall();
    DialogScript script({{"table shown", shows("deviceBatchRenameDialog"), [&] {
                              FormDialog* d = open_dialog("deviceBatchRenameDialog");
                              EXPECT_EQ(d->windowTitle(), "批量重命名");
                              // 720 * 1.32 is 950.4, which rounds to 950 pixels.
                              EXPECT_EQ(d->panel()->width(), qRound(720 * 1.32));
                              auto* table = part<components::ListTable>(d, "deviceBatchRenameTable");
                              ASSERT_TRUE(table);
                              EXPECT_EQ(table->height(), 449);
                              ASSERT_EQ(table->columnCount(), 4);
                              const QStringList headers{"编号", "当前名称", "新名称", "结果"};
                              for (int c = 0; c < 4; ++c) {
                                  EXPECT_EQ(table->horizontalHeaderItem(c)->text(), headers[c]);
                                  EXPECT_EQ(table->horizontalHeader()->sectionResizeMode(c), QHeaderView::Stretch);
                              }
                              ASSERT_EQ(table->rowCount(), 5);
                              EXPECT_EQ(table->rowHeight(3), qRound(components::list_row_pitch(table)));
                              EXPECT_EQ(table->item(0, 0)->text(), "AX1-1");
                              EXPECT_EQ(table->item(0, 1)->text(), "设备1");
                              // The text cells are read-only. The new name is edited in a separate
                              // line edit placed in column 2.
                              EXPECT_FALSE(table->item(0, 1)->flags() & Qt::ItemIsEditable);
                              // The cell holds a container with the line edit inside, so the field
                              // has to be searched for within it.
                              auto* input = table->cellWidget(2, 2)->findChild<QLineEdit*>();
                              ASSERT_TRUE(input);
                              EXPECT_EQ(input->objectName(), "deviceBatchRenameInput");
                              EXPECT_EQ(input->text(), "设备3");
                              EXPECT_EQ(input->maxLength(), 10);
                              // Blanks one row out of five. The others keep their prefilled
                              // current names, which count as valid input.
                              input->setText("  ");
                              auto* submit = part<QAbstractButton>(d, "deviceBatchRenameSubmit");
                              EXPECT_EQ(submit->text(), "开始重命名");
                              // The check covers all rows before anything is sent and finishes
                              // within the click, so the results can be read on the next lines.
                              // One blank row holds back the whole batch: row 2 gets the error and
                              // the others stay at "待提交".
                              submit->click();
                              for (int r = 0; r < 5; ++r) {
                                  auto* result = table->cellWidget(r, 3)->findChild<QLabel*>();
                                  EXPECT_EQ(result->text(), r == 2 ? "名称不能为空" : "待提交") << r;
                              }
                              // Nothing was locked, so the blank name can be corrected and the
                              // batch started again.
                              EXPECT_TRUE(submit->isEnabled());
                              EXPECT_TRUE(table->cellWidget(0, 2)->findChild<QLineEdit*>()->isEnabled());
                              click(d, "deviceBatchRenameCancel");
                          }}});
    wall->open_batch_rename(wall->devices());
    // A request sent by mistake would need a moment to be counted, so the zero below means
    // something only after this pause.
    spin_for(200);
    EXPECT_EQ(standin().count(kRename, "GET"), 0);
    EXPECT_FALSE(toast()->isVisible());
}

TEST_F(DeviceDialogsTest, BatchRenameRunsOneAfterAnother)
{
    ui::DeviceWall* wall = loaded_wall();
    // The delay keeps each request open for a while. If the dialog sent several at once they would
    // overlap, and open_max() would report more than 1.
    const QJsonObject ok{{"delay", 0.15}, {"json", QJsonObject{{"code", 200}}}};
    // One reply per request, in order: success, refusal with a message, refusal with an empty
    // message, success. The last one shows that failures don't stop the run.
    standin().script("GET", kRename,
                     QJsonArray{ok, QJsonObject{{"delay", 0.15}, {"json", QJsonObject{{"code", 500}, {"msg", "<b>忙</b>"}}}},
                                QJsonObject{{"delay", 0.15}, {"json", QJsonObject{{"code", 500}, {"msg", ""}}}}, ok});
    const int loads = standin().count(kInventory, "GET");
    // Deliberately not in list order, so the table and the requests must follow the order of the
    // targets: rent ids 4, 1, 5, 2.
    std::vector<core::DeviceSummary> targets{wall->devices()[3], wall->devices()[0], wall->devices()[4],
                                             wall->devices()[1]};
    FormDialog* d = nullptr;
    components::ListTable* table = nullptr;
    QAbstractButton* submit = nullptr;
    // Looks the label up at the time of the call, because table is still null when the lambda is
    // made.
    auto result = [&](int row) { return table->cellWidget(row, 3)->findChild<QLabel*>(); };
    DialogScript script({
        {"table shown", shows("deviceBatchRenameDialog"),
         [&] {
             d = open_dialog("deviceBatchRenameDialog");
             table = part<components::ListTable>(d, "deviceBatchRenameTable");
             submit = part<QAbstractButton>(d, "deviceBatchRenameSubmit");
             EXPECT_EQ(table->item(0, 0)->text(), "AX1-4");
             for (int r = 0; r < 4; ++r)
                 table->cellWidget(r, 2)->findChild<QLineEdit*>()->setText(QStringLiteral(" 新%1 ").arg(r));
             submit->click();
             // The lock is set within the click itself, before the first reply can arrive, so a
             // second click can't start another run.
             EXPECT_FALSE(submit->isEnabled());
             EXPECT_EQ(submit->text(), "正在提交…");
             for (int r = 0; r < 4; ++r)
                 EXPECT_FALSE(table->cellWidget(r, 2)->findChild<QLineEdit*>()->isEnabled());
         }},
        {"run over", [&] { return submit->text() == "完成"; },
         [&] {
             EXPECT_TRUE(submit->isEnabled());
             EXPECT_EQ(result(0)->text(), "设备名称已更新");
             EXPECT_EQ(result(1)->text(), "<b>忙</b>");
             EXPECT_EQ(result(1)->textFormat(), Qt::PlainText);
             // With an empty message from the service, the row falls back to a general failure
             // text so that it doesn't stay blank.
             EXPECT_EQ(result(2)->text(), "改名失败");
             EXPECT_EQ(result(3)->text(), "设备名称已更新");
             // The completion ran as the run ended: reloaded and told.
             EXPECT_TRUE(toast()->isVisible());
             EXPECT_EQ(toast()->text(), "批量改名请求已完成，请查看逐台结果");
             // Once the run is over, the same button closes the dialog.
             submit->click();
         }},
    });
    wall->open_batch_rename(targets);
    EXPECT_EQ(rename_queries(), (QStringList{"rent_id=4&nick_name=新0", "rent_id=1&nick_name=新1",
                                             "rent_id=5&nick_name=新2", "rent_id=2&nick_name=新3"}));
    // At most one rename was open at any time, which is what makes the order of the queries above
    // dependable.
    EXPECT_EQ(open_max(kRename), 1);
    EXPECT_GT(standin().count(kInventory, "GET"), loads);
    EXPECT_TRUE(wait_until([] { return visible_dialogs("deviceBatchRenameDialog") == 0; }));
}

TEST_F(DeviceDialogsTest, BatchRenameLeftMidRunChangesNothing)
{
    ui::DeviceWall* wall = loaded_wall();
    // Holds the first reply so that the dialog can be deleted while its request is open.
    standin().script("GET", kRename, QJsonObject{{"hold", "batch"}, {"json", QJsonObject{{"code", 200}}}});
    DialogScript script({
        {"table shown", shows("deviceBatchRenameDialog"),
         [&] { click(open_dialog("deviceBatchRenameDialog"), "deviceBatchRenameSubmit"); }},
        {"first request out", [&] { return standin().count(kRename, "GET") == 1; },
         [&] { delete open_dialog("deviceBatchRenameDialog"); }},
    });
    // The fields are prefilled with the current names, so the script can submit without typing.
    // Two targets are needed to show that the second is not sent.
    wall->open_batch_rename({wall->devices()[0], wall->devices()[1]});
    // The reply arrives after the dialog is gone. It must neither start the next row nor report
    // the batch as done.
    standin().release("batch");
    spin_for(300);
    // No second rename, no completion.
    EXPECT_EQ(standin().count(kRename, "GET"), 1);
    EXPECT_FALSE(toast()->isVisible());
}

TEST_F(DeviceDialogsTest, BatchRenameCancelledMidRunStopsAfterTheRequestInFlight)
{
    ui::DeviceWall* wall = loaded_wall();
    // The first rename waits at the service until the cancel was clicked.
    standin().script("GET", kRename,
                     QJsonArray{QJsonObject{{"hold", "first"}, {"json", QJsonObject{{"code", 200}}}},
                                QJsonObject{{"json", QJsonObject{{"code", 200}}}}});
    FormDialog* d = nullptr;
    components::ListTable* table = nullptr;
    QAbstractButton* submit = nullptr;
    auto result = [&](int row) { return table->cellWidget(row, 3)->findChild<QLabel*>()->text(); };
    DialogScript script({
        {"table shown", shows("deviceBatchRenameDialog"),
         [&] {
             d = open_dialog("deviceBatchRenameDialog");
             table = part<components::ListTable>(d, "deviceBatchRenameTable");
             submit = part<QAbstractButton>(d, "deviceBatchRenameSubmit");
             submit->click();
         }},
        {"first request out", [&] { return standin().count(kRename, "GET") == 1; },
         [&] {
             // Cancel stays usable while the run goes on.
             auto* cancel = part<QAbstractButton>(d, "deviceBatchRenameCancel");
             // The submit button is locked during a run, so cancel is the way to stop it.
             EXPECT_TRUE(cancel->isEnabled());
             EXPECT_TRUE(cancel->isVisibleTo(d));
             click(d, "deviceBatchRenameCancel");
             // The dialog waits for the request in flight.
             EXPECT_TRUE(d->isVisible());
             EXPECT_EQ(submit->text(), "正在停止…");
             // Released only after the stopping state was checked. Released earlier, the reply
             // could end the run before these lines read the button.
             standin().release("first");
         }},
        {"stopped", [&] { return submit->text() == "完成"; },
         [&] {
             // What was renamed, and what was not sent.
             EXPECT_EQ(result(0), "设备名称已更新");
             // Rows that were not sent are marked as cancelled, apart from row 0, whose request
             // was already out and succeeded.
             EXPECT_EQ(result(1), "已取消");
             EXPECT_EQ(result(2), "已取消");
             EXPECT_TRUE(submit->isEnabled());
             // The completion still runs after a stop, because a device may have been renamed by
             // then and the wall has to show it.
             EXPECT_EQ(toast()->text(), "批量改名请求已完成，请查看逐台结果");
             // Now cancel leaves the dialog.
             click(d, "deviceBatchRenameCancel");
         }},
    });
    wall->open_batch_rename({wall->devices()[0], wall->devices()[1], wall->devices()[2]});
    // The checks live in the script's steps, so a run that ended early would otherwise pass
    // without having made them.
    EXPECT_TRUE(script.done());
    spin_for(300);
    // Exactly one request, with the unchanged prefilled name of the first device.
    EXPECT_EQ(rename_queries(), QStringList{"rent_id=1&nick_name=设备1"});
    EXPECT_TRUE(wait_until([] { return visible_dialogs("deviceBatchRenameDialog") == 0; }));
}

// --- details --------------------------------------------------------------------------

TEST_F(DeviceDialogsTest, DetailsRowsCopyAndGroups)
{
    QJsonArray devices = five_devices();
    // A device without an Android version or configuration and with a lease end in the past, so
    // the dialog has to show the missing-part texts and the expired text.
    QJsonObject bare = device_json(3, "三号", "AX1-3");
    bare.remove("android_version");
    bare.remove("configuration_tier");
    bare.insert("over_time", "2020-01-01 00:00:00");
    // Index 2 held the device with id 3, so replacing it keeps the ids unique and the list at
    // five.
    devices[2] = bare;
    // Device 3 is in the first two groups but not in the third, so the third name must stay out of
    // the result. The second name contains markup to test that it is shown as text.
    standin().set_data(QJsonObject{{"devices", devices},
                                   {"groups", QJsonArray{group_json(1, "常用", {1, 3}), group_json(2, "<b>备用</b>", {3}),
                                                         group_json(3, "别组", {2})}}});
    ui::DeviceWall* wall = loaded_wall();
    FormDialog* d = nullptr;
    DialogScript script({
        {"details shown", shows("deviceDetailsDialog"),
         [&] {
             d = open_dialog("deviceDetailsDialog");
             EXPECT_EQ(d->windowTitle(), "设备详情");
             EXPECT_EQ(part<QLabel>(d, "deviceDetailsName")->text(), "三号");
             EXPECT_EQ(part<QLabel>(d, "deviceDetailsNumber")->text(), "AX1-3");
             EXPECT_EQ(part<QLabel>(d, "deviceDetailsPackage")->text(), "V2 • 安卓版本缺失 配置未采集");
             EXPECT_EQ(part<QLabel>(d, "deviceDetailsRemaining")->text(), "已过期");
             EXPECT_EQ(part<QLabel>(d, "deviceDetailsStatus")->text(), "在线");
             // The rows in their order, down the dialog.
             int last = -1;
             for (const char* name : {"deviceDetailsNameRow", "deviceDetailsNumberRow", "deviceDetailsCopyId",
                                      "deviceDetailsPackageRow", "deviceDetailsRemainingRow", "deviceDetailsGroupRow",
                                      "deviceDetailsStatusRow"}) {
                 QWidget* w = part(d, name);
                 ASSERT_TRUE(w) << name;
                 // The positions are mapped to the panel, since coordinates inside different
                 // parents can't be compared. Each one must lie strictly below the one before.
                 const int y = w->mapTo(d->panel(), QPoint(0, 0)).y();
                 EXPECT_GT(y, last) << name;
                 last = y;
             }
             auto* copy = part<components::Button>(d, "deviceDetailsCopyId");
             EXPECT_EQ(copy->text(), "复制设备 ID");
             EXPECT_EQ(copy->kind(), 1);
             // Right-aligned in the body.
             EXPECT_NEAR(copy->mapTo(d->panel(), QPoint(copy->width(), 0)).x(),
                         part(d, "deviceDetailsNameRow")->mapTo(d->panel(), QPoint(part(d, "deviceDetailsNameRow")->width(), 0)).x(), 1);
             // The button confirms the copy through its own caption, so the wall's toast stays
             // hidden.
             copy->click();
             EXPECT_EQ(QGuiApplication::clipboard()->text(), "AX1-3");
             EXPECT_EQ(copy->text(), "已复制");
             EXPECT_FALSE(toast()->isVisible());
             // This dialog has no cancel button at all, so the lookup gives null.
             EXPECT_FALSE(part(d, "deviceDetailsCancel"));
             EXPECT_EQ(part<QAbstractButton>(d, "deviceDetailsSubmit")->text(), "确定");
         }},
        {"groups read", [&] { return part<QLabel>(d, "deviceDetailsGroup")->text() != "读取中…"; },
         [&] {
             // The group names arrive after the dialog is shown and replace the placeholder this
             // step waited on. They are joined with "、" in group order.
             auto* groups = part<QLabel>(d, "deviceDetailsGroup");
             EXPECT_EQ(groups->text(), "常用、<b>备用</b>");
             EXPECT_EQ(groups->textFormat(), Qt::PlainText);
             click(d, "deviceDetailsSubmit");
         }},
    });
    wall->show_device_details(wall->devices()[2]);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "AX1-3");
}

TEST_F(DeviceDialogsTest, DetailsGroupLookupOutcomes)
{
    QWidget* window = owner();
    // The group lookup goes by the rent id, so a summary with little else filled in is enough.
    core::DeviceSummary device;
    device.rent_id = "2";
    device.nick_name = "二号";
    // A device in no group shows the same text whether or not groups exist. Two memberships are
    // listed in group order. In the last case both group reads fail, so the same error appears
    // twice, joined with "；".
    struct Case {
        const char* what;
        QJsonObject data;
        QString shown;
    } cases[] = {
        {"no groups", QJsonObject{{"devices", five_devices()}, {"groups", QJsonArray()}}, "全部分组"},
        {"in none", QJsonObject{{"devices", five_devices()}, {"groups", QJsonArray{group_json(1, "甲", {1})}}},
         "全部分组"},
        {"in both", QJsonObject{{"devices", five_devices()},
                                {"groups", QJsonArray{group_json(1, "甲", {2}), group_json(2, "乙", {1, 2})}}},
         "甲、乙"},
        // The list is unreadable while the groups are: each group's read fails.
        {"reads fail", QJsonObject{{"devices", "?"}, {"groups", QJsonArray{group_json(1, "甲", {2}), group_json(2, "乙", {2})}}},
         "设备清单响应结构异常；设备清单响应结构异常"},
    };
    for (const Case& c : cases) {
        standin().set_data(c.data);
        // A new client for each case, so nothing held by the previous one can carry over into the
        // next answer.
        api_ = std::make_unique<transport::RealApiClient>();
        QString shown;
        // The condition is tried repeatedly, possibly before the dialog exists, so it checks for
        // the dialog before reading the label.
        DialogScript script({{"groups read", [&] {
                                  FormDialog* d = open_dialog("deviceDetailsDialog");
                                  return d && part<QLabel>(d, "deviceDetailsGroup")->text() != "读取中…";
                              },
                              [&] {
                                  FormDialog* d = open_dialog("deviceDetailsDialog");
                                  shown = part<QLabel>(d, "deviceDetailsGroup")->text();
                                  click(d, "deviceDetailsSubmit");
                              }}});
        // 1 is the code of a dialog closed through its submit button. Closing it early gives 0, as
        // the next test shows.
        EXPECT_EQ(ui::open_device_details_dialog(window, api_.get(), kSession, device), 1) << c.what;
        EXPECT_EQ(shown, c.shown) << c.what;
    }
}

TEST_F(DeviceDialogsTest, DetailsClosedBeforeTheGroupsArrive)
{
    QWidget* window = owner();
    // Holds the inventory reply, so the dialog is shown while its group lookup is still open.
    standin().script("GET", kInventory,
                     QJsonObject{{"hold", "groups"},
                                 {"json", QJsonObject{{"code", 200},
                                                      {"data", QJsonObject{{"group", QJsonArray{group_json(1, "甲", {1})}},
                                                                           {"wallData", five_devices()}}}}}});
    core::DeviceSummary device;
    device.rent_id = "1";
    // Waits for the request as well as the dialog. Closing before the request was out would leave
    // no late answer to test.
    DialogScript script({{"details shown", [] { return standin().count(kInventory, "GET") == 1 && open_dialog("deviceDetailsDialog"); },
                          [&] { click(open_dialog("deviceDetailsDialog"), "deviceDetailsClose"); }}});
    EXPECT_EQ(ui::open_device_details_dialog(window, api_.get(), kSession, device), 0);
    // The late answer finds the dialog closed and must not write to its group label.
    standin().release("groups");
    spin_for(300);
}

// --- replacement ----------------------------------------------------------------------

class ReplaceTest : public DeviceDialogsTest {
protected:
    void SetUp() override
    {
        DeviceDialogsTest::SetUp();
        // Of these four, only the first may be replaced. The second has the prefix in lower case,
        // the third has just "TZ", and the fourth has a matching number but is made with the extra
        // flag set.
        standin().set_data(QJsonObject{{"devices", QJsonArray{device_json(1, "甲", "TZM01"), device_json(2, "乙", "tzm01"),
                                                              device_json(3, "丙", "TZ"),
                                                              device_json(4, "丁", "TZM01", true)}}});
        // Must match the list above, or loaded_wall() waits for a fifth device in vain.
        standin_devices_ = 4;
    }

    // The message dialog's title and text.
    static QString message(FormDialog* d)
    {
        // Joins title and text so that one comparison covers both.
        return d->windowTitle() + " / " + part<QLabel>(d, "appMessageText")->text();
    }
};

TEST_F(ReplaceTest, OnlyOwnTzmDevicesAsk)
{
    ui::DeviceWall* wall = loaded_wall();
    for (std::size_t i : {1, 2, 3}) {
        // No script is waiting here to close a dialog, so the call has to return by itself without
        // asking.
        wall->request_replace_device(wall->devices()[i]);
        EXPECT_FALSE(wall->replacing(wall->devices()[i].rent_id));
        EXPECT_EQ(visible_dialogs("appMessageDialog"), 0) << i;
    }
    // Leaves time for a wrongly sent swap to be counted before the zero is checked.
    spin_for(100);
    EXPECT_EQ(standin().count(kSwap, "POST"), 0);
}

TEST_F(ReplaceTest, CancelRetryConfirmSucceeds)
{
    ui::DeviceWall* wall = loaded_wall();
    // A copy, because the wall's own list is replaced when it reloads.
    const core::DeviceSummary device = wall->devices()[0];
    const int loads = standin().count(kInventory, "GET");
    DialogScript cancel({{"asked", shows("appMessageDialog"), [&] {
                              FormDialog* d = open_dialog("appMessageDialog");
                              EXPECT_EQ(message(d), "更换云机 / 将更换为同套餐、同安卓版本的 TZM 云机，保留剩余租期、备注和分组。\n\n"
                                                    "旧机数据将清除，应用和数据不迁移，此操作不可撤销。确定更换云机吗？");
                              EXPECT_EQ(d->property("appMessageKind").toInt(), 1);
                              EXPECT_EQ(part<QAbstractButton>(d, "appMessageSubmit")->text(), "确定更换");
                              EXPECT_EQ(part<QAbstractButton>(d, "appMessageCancel")->text(), "取消");
                              // A second request while this one is open is ignored.
                              wall->request_replace_device(device);
                              EXPECT_EQ(visible_dialogs("appMessageDialog"), 1);
                              click(d, "appMessageCancel");
                          }}});
    wall->request_replace_device(device);
    // Cancelling has to clear the mark for this device, or the retry below would be ignored as a
    // repeat.
    EXPECT_FALSE(wall->replacing(device.rent_id));
    EXPECT_EQ(standin().count(kSwap, "POST"), 0);

    QString told;
    // The question and the result share one object name, so the second step recognises the result
    // by its title.
    DialogScript confirm({
        {"asked again", shows("appMessageDialog"), [&] { click(open_dialog("appMessageDialog"), "appMessageSubmit"); }},
        {"told", [&] {
             FormDialog* d = open_dialog("appMessageDialog");
             return d && d->windowTitle() == "更换云机成功";
         },
         [&] {
             FormDialog* d = open_dialog("appMessageDialog");
             told = message(d);
             EXPECT_EQ(d->property("appMessageKind").toInt(), 0);
             EXPECT_FALSE(part(d, "appMessageCancel")->isVisible());
             // The mark is already cleared while the success message is still open.
             EXPECT_TRUE(wall->replacing(device.rent_id) == false);
             click(d, "appMessageSubmit");
         }},
    });
    // The swap's reply comes asynchronously, so the test waits for the script to finish before it
    // reads told.
    wall->request_replace_device(device);
    EXPECT_TRUE(wait_until([&] { return confirm.done(); }));
    EXPECT_EQ(told, "更换云机成功 / 旧机数据将清除，请从设备列表打开新云机。");
    const QJsonArray swaps = standin().requests(kSwap, "POST");
    // One swap in all: the cancelled question and the ignored repeat sent nothing.
    ASSERT_EQ(swaps.size(), 1);
    // The rent id goes out as a JSON number.
    EXPECT_EQ(swaps[0].toObject().value("json").toObject(), (QJsonObject{{"rent_id", 1}, {"phone_id", 5101}}));
    EXPECT_GT(standin().count(kInventory, "GET"), loads);
    EXPECT_FALSE(wall->replacing(device.rent_id));
}

TEST_F(ReplaceTest, DeviceGoneAfterConfirming)
{
    ui::DeviceWall* wall = loaded_wall();
    const core::DeviceSummary device = wall->devices()[0];
    QString told;
    DialogScript script({
        {"asked", shows("appMessageDialog"),
         [&] {
             // Takes the device away while the question is still open. The script confirms only
             // after the wall has loaded the shorter list, so the confirmation refers to a device
             // that is no longer there.
             standin().set_data(QJsonObject{{"devices", QJsonArray{device_json(2, "乙", "tzm01")}}});
             wall->reload_devices();
         }},
        {"list reloaded", [&] { return wall->devices().size() == 1; },
         [&] { click(open_dialog("appMessageDialog"), "appMessageSubmit"); }},
        {"told", [&] {
             FormDialog* d = open_dialog("appMessageDialog");
             return d && d->windowTitle() == "设备信息已变化";
         },
         [&] {
             FormDialog* d = open_dialog("appMessageDialog");
             told = message(d);
             EXPECT_EQ(d->property("appMessageKind").toInt(), 1);
             click(d, "appMessageSubmit");
         }},
    });
    wall->request_replace_device(device);
    // After the confirmation the device is checked against the current list again. It is missing,
    // so the user is told to choose anew and, as checked below, no swap is sent.
    EXPECT_EQ(told, "设备信息已变化 / 请重新选择需要更换的云机。");
    EXPECT_FALSE(wall->replacing(device.rent_id));
    spin_for(100);
    EXPECT_EQ(standin().count(kSwap, "POST"), 0);
}

TEST_F(ReplaceTest, RefusalShownAndRetryAllowed)
{
    ui::DeviceWall* wall = loaded_wall();
    const core::DeviceSummary device = wall->devices()[0];
    standin().script("POST", kSwap, QJsonObject{{"json", QJsonObject{{"code", 500}, {"msg", "<b>库存不足</b>"}}}});
    QString told;
    DialogScript script({
        {"asked", shows("appMessageDialog"), [&] { click(open_dialog("appMessageDialog"), "appMessageSubmit"); }},
        {"told", [&] {
             FormDialog* d = open_dialog("appMessageDialog");
             return d && d->windowTitle() == "更换云机失败";
         },
         [&] {
             FormDialog* d = open_dialog("appMessageDialog");
             told = message(d);
             // The service's message contains markup, which must be shown literally.
             EXPECT_EQ(part<QLabel>(d, "appMessageText")->textFormat(), Qt::PlainText);
             click(d, "appMessageSubmit");
         }},
    });
    wall->request_replace_device(device);
    EXPECT_TRUE(wait_until([&] { return script.done(); }));
    EXPECT_EQ(told, "更换云机失败 / <b>库存不足</b>");
    // A failed swap clears the mark too, otherwise the device could not be tried again.
    EXPECT_FALSE(wall->replacing(device.rent_id));
    EXPECT_EQ(standin().count(kSwap, "POST"), 1);
}

TEST_F(ReplaceTest, WallGoneBeforeTheReply)
{
    ui::DeviceWall* wall = loaded_wall();
    // Keeps the swap unanswered until release("swap"), so the wall can be destroyed in between.
    standin().script("POST", kSwap, QJsonObject{{"hold", "swap"}, {"json", QJsonObject{{"code", 200}}}});
    DialogScript script({
        {"asked", shows("appMessageDialog"), [&] { click(open_dialog("appMessageDialog"), "appMessageSubmit"); }},
    });
    wall->request_replace_device(wall->devices()[0]);
    // An ASSERT, because destroying the wall before the request has gone out would leave no reply
    // to arrive late.
    ASSERT_TRUE(wait_until([] { return standin().count(kSwap, "POST") == 1; }));
    wall_.reset();
    standin().release("swap");
    spin_for(300);
    // With the wall gone, the outcome has no window to be reported in, so no message may appear.
    EXPECT_EQ(visible_dialogs("appMessageDialog"), 0);
}

// --- the device menu ------------------------------------------------------------------


TEST_F(ReplaceTest, MenuEntriesByDevice)
{
    ui::DeviceWall* wall = loaded_wall();
    // Expected entries per device, in the order of the fixture's list. The replacement entry
    // appears for the first device only. The fourth, made with the extra flag, also lacks
    // renaming, moving to a group and authorising others.
    const QStringList expected[] = {
        {"设备详情", "批量粘贴", "重启设备", "恢复出厂", "更换云机", "重命名", "复制编号", "移动分组", "授权给他人", "续费"},
        {"设备详情", "批量粘贴", "重启设备", "恢复出厂", "重命名", "复制编号", "移动分组", "授权给他人", "续费"},
        {"设备详情", "批量粘贴", "重启设备", "恢复出厂", "重命名", "复制编号", "移动分组", "授权给他人", "续费"},
        {"设备详情", "批量粘贴", "重启设备", "恢复出厂", "复制编号", "续费"},
    };
    for (std::size_t i = 0; i < 4; ++i) {
        QStringList seen;
        // A new script for each device, made before the right-click because that call blocks while
        // the menu is open.
        DialogScript script({{"menu", [] { return open_menu() != nullptr; }, [&] {
                                  seen = menu_labels(open_menu());
                                  // Closes the menu without a choice, so no entry's action runs.
                                  open_menu()->reject();
                              }}});
        right_click(wall->tick_boxes()[i]->parentWidget());
        EXPECT_EQ(seen, expected[i]) << i;
    }
}

TEST_F(DeviceDialogsTest, MenuTicksOnlyItsDeviceAndRestoresOnNoChoice)
{
    ui::DeviceWall* wall = loaded_wall();
    for (const char* id : {"2", "4", "5"})
        wall->set_device_ticked(id, true);
    // Captured while the menu is open, since the ticks are changed back as soon as it closes.
    std::vector<std::string> during;
    DialogScript script({{"menu", [] { return open_menu() != nullptr; }, [&] {
                              during = wall->checked_device_ids();
                              open_menu()->reject();
                          }}});
    // Device 1 is not among the ticked ones, so it becomes the only tick while the menu is open.
    // Rejecting the menu brings back 2, 4 and 5.
    right_click(wall->tick_boxes()[0]->parentWidget());
    EXPECT_EQ(during, (std::vector<std::string>{"1"}));
    EXPECT_EQ(wall->checked_device_ids(), (std::vector<std::string>{"2", "4", "5"}));
}

TEST_F(DeviceDialogsTest, MenuCopiesTheNumber)
{
    ui::DeviceWall* wall = loaded_wall();
    DialogScript script({{"menu", [] { return open_menu() != nullptr; }, [] { choose(open_menu(), "复制编号"); }}});
    // Index 3 is the fourth device, hence "AX1-4" on the clipboard.
    right_click(wall->tick_boxes()[3]->parentWidget());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "AX1-4");
    EXPECT_TRUE(toast()->isVisible());
    EXPECT_EQ(toast()->text(), "已复制");
}

TEST_F(DeviceDialogsTest, MenuOpensDetailsRenameAndBatchRename)
{
    ui::DeviceWall* wall = loaded_wall();
    QString details;
    DialogScript first({
        {"menu", [] { return open_menu() != nullptr; }, [] { choose(open_menu(), "设备详情"); }},
        {"details", shows("deviceDetailsDialog"), [&] {
             FormDialog* d = open_dialog("deviceDetailsDialog");
             details = part<QLabel>(d, "deviceDetailsName")->text();
             click(d, "deviceDetailsSubmit");
         }},
    });
    // Returns after both the menu and the details dialog opened from it have closed.
    right_click(wall->tick_boxes()[1]->parentWidget());
    EXPECT_EQ(details, "设备2");

    // One ticked device: the prompt.
    QString prompt;
    DialogScript second({
        {"menu", [] { return open_menu() != nullptr; }, [] { choose(open_menu(), "重命名"); }},
        {"prompt", shows("deviceInputDialog"), [&] {
             FormDialog* d = open_dialog("deviceInputDialog");
             prompt = part<QLineEdit>(d, "deviceInputField")->text();
             click(d, "deviceInputCancel");
         }},
    });
    // This device is not one of several ticked ones, so renaming goes to the single prompt and not
    // to the batch table.
    right_click(wall->tick_boxes()[2]->parentWidget());
    EXPECT_EQ(prompt, "设备3");

    // Right-click on one of two ticked devices: both, in tick order.
    for (const std::string& id : wall->checked_device_ids())
        wall->set_device_ticked(id, false);
    // Ticked with 5 before 2, the reverse of the list, so the table's row order can tell tick
    // order from list order.
    for (const char* id : {"5", "2"})
        wall->set_device_ticked(id, true);
    QStringList numbers;
    DialogScript third({
        {"menu", [] { return open_menu() != nullptr; }, [] { choose(open_menu(), "重命名"); }},
        {"table", shows("deviceBatchRenameDialog"), [&] {
             FormDialog* d = open_dialog("deviceBatchRenameDialog");
             auto* table = part<components::ListTable>(d, "deviceBatchRenameTable");
             for (int r = 0; r < table->rowCount(); ++r)
                 numbers << table->item(r, 0)->text();
             click(d, "deviceBatchRenameCancel");
         }},
    });
    // The clicked device 2 is already ticked, so the whole selection is kept, unlike a click on an
    // unticked one. Two devices lead to the batch table, with 5 first.
    right_click(wall->tick_boxes()[1]->parentWidget());
    EXPECT_EQ(numbers, (QStringList{"AX1-5", "AX1-2"}));
}
