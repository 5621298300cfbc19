#include "ui/commerce/activation_dialog.h"
#include "ui/commerce/activation_result_overlay.h"

#include "transport/api/real_api_client.h"
#include "transport/api/tests/api_test_env.h"
#include "tests/support/log_capture.h"
#include "tests/support/wait.h"
#include "ui/components/button.h"
#include "ui/components/code_editor.h"
#include "ui/components/device_table.h"
#include "ui/components/list_select_all.h"
#include "tests/support/file_environment.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace orvane;
using orvane::test::standin;
using orvane::test::wait_until;

namespace {

// A namespace-scope initialiser runs before main, so the environment is registered before the
// tests start. The pointer itself is not used again.
const auto* const env = orvane::test::add_file_environment(__FILE__, new orvane::test::ApiTestEnvironment);

// The id and token must agree with the "tokens" entry in SetUp, and the renewal test expects the
// same id back as user_id.
const core::UserSession kSession{"42", "Someone", "tok-1"};
// Searches the captured lines that carry the dialog's tag. Lines pile up until SetUp clears them,
// so within one test a match may come from an earlier page.
bool log_contains(const QString& text)
{
    for (const QString& line : orvane::test::logged(QStringLiteral("[activation]")))
        if (line.contains(text))
            return true;
    return false;
}

const QString kActivate = QStringLiteral("/api/app/activateCode/activate");
const QString kRenew = QStringLiteral("/api/app/activateCode/renew");

// Local time at whole seconds, as the device list writes it; a negative argument gives a moment in
// the past. The dropped fraction makes the stamp up to a second early, so a device with 40 days
// left is really a shade under, and "40 天" depends on rounding up.
QString stamp_in(qint64 seconds)
{
    return QDateTime::currentDateTime().addSecs(seconds).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// One device in the shape used both by the device list and by activation replies. The other fields
// follow from rent_id and vip: rent 12 with vip 2 gives phone_id 5012, "dev-12", "AX1-12", "V2"
// and "12+256G". A vip other than 1 is treated as 2.
QJsonObject device_json(int rent_id, const QString& name, int vip, const QString& android, qint64 seconds_left)
{
    return QJsonObject {{"rent_id", rent_id}, {"id", rent_id}, {"nick_name", name}, {"phone_id", 5000 + rent_id},
                        {"phone_identify", QStringLiteral("dev-%1").arg(rent_id)}, {"online_status", true},
                        {"is_shared", false}, {"android_version", android}, {"over_time", stamp_in(seconds_left)},
                        {"device_designation", QStringLiteral("AX1-%1").arg(rent_id)}, {"vip_id", vip},
                        {"vip_level", vip == 1 ? "V1" : "V2"}, {"configuration_tier", vip == 1 ? "8+128G" : "12+256G"}};
}

// A reply of the activation routes: success with devices and days, or a failure message.
QJsonObject ok_reply(const QJsonArray& devices, double delay = 0, int days = 30)
{
    QJsonArray with_json;
    // Array values are copies, so the device_json text goes into a copied object that is appended
    // to a new array. Vip 1 gets 8/128 and others 12/256, in step with the VIP list in SetUp.
    for (const QJsonValue& d : devices) {
        QJsonObject o = d.toObject();
        o.insert("device_json", o.value("vip_id").toInt() == 1 ? R"({"memory":8,"storage":128})"
                                                               : R"({"memory":12,"storage":256})");
        with_json.append(o);
    }
    return QJsonObject {{"json", QJsonObject {{"code", 200}, {"msg", "ok"},
                                              {"data", QJsonObject {{"devices", with_json}, {"time_type", 1},
                                                                    {"buy_day", days}}}}},
                        {"delay", delay}};
}

// A refusal inside a well-formed JSON body, where the message reaches the dialog. A failing HTTP
// status is scripted differently, with "status" and "body".
QJsonObject fail_reply(const QString& msg, double delay = 0)
{
    return QJsonObject {{"json", QJsonObject {{"code", 400}, {"msg", msg}}}, {"delay", delay}};
}

int open_max(const QString& path)
{
    return QJsonDocument::fromJson(standin().control("GET", "/__control/open_max")).object().value(path).toInt();
}

class ActivationDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Clears scripts and request counts left by the previous test; exact counts in the tests
        // depend on starting from zero.
        standin().reset();
        // The four devices are picked for their edges: 40 days, 25 hours, 30 minutes and one
        // minute past expiry. Their (vip, Android) pairs are (1,12), (2,12), (1,10) and (1,12), so
        // three are distinct. Changing them shifts the expected texts, filters and counts below.
        standin().set_data(QJsonObject {
            {"tokens", QJsonObject {{"tok-1", "42"}}},
            {"vips", QJsonArray {QJsonObject {{"id", 1}, {"vip_name", "V1"}, {"device_json", R"({"memory":8,"storage":128})"}},
                                 QJsonObject {{"id", 2}, {"vip_name", "V2"}, {"device_json", R"({"memory":12,"storage":256})"}}}},
            {"devices", QJsonArray {device_json(11, "甲", 1, "12", 40 * 86400), device_json(12, "乙", 2, "12", 25 * 3600),
                                    device_json(13, "丙", 1, "10", 30 * 60), device_json(14, "丁", 1, "12", -60)}}});
        orvane::test::clear_log();
        qInstallMessageHandler(orvane::test::capture_log_message);
        api_ = std::make_unique<transport::RealApiClient>();
    }
    void TearDown() override
    {
        // The page holds a raw pointer to the client, so it goes first. The message handler is
        // removed last, which keeps anything logged during destruction in the capture.
        page_.reset();
        api_.reset();
        qInstallMessageHandler(nullptr);
    }

    // Returns a page that is shown, active and loaded. The checks are EXPECT because gtest's
    // ASSERT macros return without a value and so do not compile in a function that returns a
    // pointer.
    ui::ActivationDialog* make_page()
    {
        page_ = std::make_unique<ui::ActivationDialog>(api_.get(), kSession, nullptr, false);
        page_->set_activated_handler([this] { ++activated_; });
        page_->resize(1200, 800);
        page_->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(page_.get()));
        page_->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(page_.get()));
        EXPECT_TRUE(wait_until([&] { return log_contains("[activation] devices-ready"); }));
        // One button is enough: 全部 is present even when both lists fail, so this also works for
        // tests that script a VIP failure.
        EXPECT_TRUE(wait_until([&] { return buttons("activationVipButton").size() >= 1; }));
        return page_.get();
    }

    // A missing name is recorded as a failure but null is still returned, and callers dereference
    // it directly. Names must therefore match the dialog's object names. Hidden widgets are found
    // too.
    template <typename T = QWidget>
    T* child(const char* name)
    {
        T* found = page_->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QList<QPushButton*> buttons(const char* name)
    {
        return page_->findChildren<QPushButton*>(QString::fromLatin1(name));
    }
    // Buttons of one filter group share an object name, so the visible text tells them apart.
    QPushButton* filter(const char* name, const QString& text)
    {
        for (QPushButton* b : buttons(name))
            if (b->text() == text)
                return b;
        ADD_FAILURE() << "no filter " << text.toStdString();
        return nullptr;
    }
    QString status() { return child<QLabel>("activationStatus")->text(); }
    // The error state is recognised by its colour in the style sheet; a new error colour in the
    // dialog has to be changed here as well.
    bool status_is_error() { return child<QLabel>("activationStatus")->styleSheet().contains("#b2463e"); }
    // Replaces the whole text instead of adding to it, and works while the code panel is shut.
    void paste(const QString& text) { child<QPlainTextEdit>("activationInput")->setPlainText(text); }
    // Ticks the table row showing this device name.
    void tick(const QString& name)
    {
        auto* table = child<QTableWidget>("activationDeviceTable");
        for (int row = 0; row < table->rowCount(); ++row)
            if (table->item(row, 1)->text() == name) {
                // Item views take mouse input on their viewport, so the click goes there, in the
                // viewport's coordinates. Column 1 holds the name; column 2 is clicked, which
                // shows that the row toggles away from its tick box. A second call for the same
                // name unticks it.
                QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                                  table->visualRect(table->model()->index(row, 2)).center());
                return;
            }
        ADD_FAILURE() << "no row " << name.toStdString();
    }
    // The overlay is null until the first run, so it is tested before it is used. A cancelled run
    // keeps running() true until the request in flight has ended.
    bool finished() { return page_->result_overlay() && !page_->running() && page_->result_overlay()->finished(); }

    // Declared before the page so that it is destroyed after it, should TearDown not have reset
    // both.
    std::unique_ptr<transport::RealApiClient> api_;
    std::unique_ptr<ui::ActivationDialog> page_;
    int activated_ = 0;
};

TEST_F(ActivationDialogTest, LoadsPackagesAndDevicesAndChecksEmptyInput)
{
    make_page();
    EXPECT_EQ(standin().count("/api/app/rent/allPhone", "GET"), 1);
    // A page load is expected to ask for the VIP list twice and for the device list once.
    EXPECT_TRUE(wait_until([] { return standin().count("/api/package/vip", "GET") == 2; }));
    // The one past expiry is device 14. The last figure is left open because it depends on the
    // hour: 30 minutes from now may already be tomorrow.
    EXPECT_TRUE(log_contains("[activation] devices-ready count= 4 error_present= false expiry_invalid= 0 "
                                           "expiry_past= 1 expiry_future_today="));
    EXPECT_FALSE(page_->renew_mode());
    EXPECT_TRUE(child("activationInputPanel")->isVisible());
    EXPECT_FALSE(child("activationDevicePanel")->isVisible());

    // Filters: 全部 plus one per plan name; one per (plan id, Android version).
    QStringList vip_texts;
    for (QPushButton* b : buttons("activationVipButton")) {
        vip_texts << b->text();
        EXPECT_EQ(b->size(), QSize(169, 37));
    }
    EXPECT_EQ(vip_texts, (QStringList {"全部", "V1", "V2"}));
    EXPECT_EQ(buttons("activationConfigButton").size(), 4);  // 全部, (1,12), (2,12), (1,10)

    QTest::mouseClick(child<QPushButton>("activationConfirm"), Qt::LeftButton);
    EXPECT_EQ(status(), "请先粘贴激活码");
    EXPECT_TRUE(status_is_error());
    // Gives a request sent by mistake time to arrive; without the wait the zero count would prove
    // little.
    orvane::test::spin_for(200);
    EXPECT_EQ(standin().count(kActivate), 0);

    // Line splitting.
    const struct {
        const char* text;
        int codes;
    } cases[] = {{"A\r\nB\rC\nD", 4}, {"A\r\n\r\n\n\rB", 2}, {"  \n\t\nA B  \n", 1}, {"", 0}};
    // CRLF counts as one break and so does a lone CR, giving 4 codes in the first case. Blank or
    // whitespace lines are dropped, and a space inside a line does not split it, so "A B" is one
    // code.
    for (const auto& c : cases) {
        paste(QString::fromUtf8(c.text));
        EXPECT_EQ(child<QLabel>("activationPickedSummary")->text(), QStringLiteral("%1 条").arg(c.codes)) << c.text;
    }
}

TEST_F(ActivationDialogTest, RemainingTimeAndDurationTexts)
{
    const QString format = QStringLiteral("yyyy-MM-dd HH:mm:ss");
    // The round trip through text cuts off the milliseconds, so differences from the whole-second
    // expiries are exact: 30 minutes is precisely 1800 seconds.
    const QDateTime now = QDateTime::fromString(QDateTime::currentDateTime().toString(format), format);
    // Under a day the text is in minutes here, and days round up: 25 hours is 1.04 days and reads
    // "2 天". Five seconds past is already expired, and text that is no date gives a dash.
    const struct {
        QString expiry;
        const char* text;
    } remaining[] = {{now.addSecs(30 * 60).toString("yyyy-MM-dd HH:mm:ss"), "30 分钟"},
                     {now.addSecs(25 * 3600).toString("yyyy-MM-dd HH:mm:ss"), "2 天"},
                     {now.addSecs(-5).toString("yyyy-MM-dd HH:mm:ss"), "已过期"},
                     {"garbage", "—"}};
    for (const auto& c : remaining) {
        core::DeviceSummary d;
        d.expiry = c.expiry.toStdString();
        EXPECT_EQ(ui::activation_remaining_text(d, now), QString::fromUtf8(c.text)) << c.text;
    }
    // The largest fitting unit is used: 2592000 / 86400 = 30 days and 7200 / 3600 = 2 hours, while
    // 90 stays in seconds. Zero counts as unknown.
    EXPECT_EQ(ui::activation_duration_text(2592000), "30 天");
    EXPECT_EQ(ui::activation_duration_text(7200), "2 小时");
    EXPECT_EQ(ui::activation_duration_text(90), "90 秒");
    EXPECT_EQ(ui::activation_duration_text(0), "—");
    // Known refusals are matched in Chinese and English without regard to case. An empty message
    // gets the general failure text, and an unknown one passes through unchanged.
    const struct {
        const char* message;
        const char* status;
    } wording[] = {{"已使用", "已被激活"},     {"Code IS USED", "已被激活"}, {"Code NOT FOUND", "激活码错误"},
                   {"激活码不存在", "激活码错误"}, {"", "激活失败"},          {"库存不足", "库存不足"}};
    for (const auto& c : wording)
        EXPECT_EQ(ui::activation_status_text(QString::fromUtf8(c.message), false), QString::fromUtf8(c.status));
    // The success flag wins over whatever the message says.
    EXPECT_EQ(ui::activation_status_text("whatever", true), "激活成功");

    // The table marks the expired device only.
    make_page();
    QTest::mouseClick(child<QPushButton>("activationRenewMode"), Qt::LeftButton);
    auto* table = child<QTableWidget>("activationDeviceTable");
    // ASSERT, because the loop dereferences items of four rows.
    ASSERT_EQ(table->rowCount(), 4);
    const char* expected[] = {"40 天", "2 天", "30 分钟", "已过期"};
    for (int row = 0; row < 4; ++row) {
        EXPECT_EQ(table->item(row, 5)->text(), QString::fromUtf8(expected[row]));
        // The alert role is set for the expired row alone; 30 minutes left does not raise it.
        EXPECT_EQ(table->item(row, 5)->data(ui::components::DeviceTable::kAlertRole).toBool(), row == 3);
    }
}

TEST_F(ActivationDialogTest, NewDeviceCodesGoOneAfterAnother)
{
    // The delays keep rows in progress long enough for polling to see them. The third reply
    // returns rent id 11, which is already in the list, to exercise replacement next to the two
    // additions.
    standin().script("POST", kActivate,
                     QJsonArray {ok_reply({device_json(21, "新一", 1, "12", 30 * 86400)}, 0.3),
                                 ok_reply({device_json(22, "新二", 2, "12", 30 * 86400)}, 0.3),
                                 ok_reply({device_json(11, "甲改", 1, "12", 70 * 86400)}, 0.3)});
    make_page();
    paste("C1\nC2\r\nC3");
    QTest::mouseClick(child<QPushButton>("activationConfirm"), Qt::LeftButton);
    // Checked without waiting: the run must have begun by the time the click returns.
    ASSERT_TRUE(page_->running());
    auto* overlay = page_->result_overlay();
    ASSERT_TRUE(overlay && overlay->isVisible());
    QList<int> progress;
    // Connected after the run has begun, so the starting 0 is not recorded. The values are whole
    // percentages cut down: 100/3 gives 33, 200/3 gives 66, then 100.
    QObject::connect(overlay->findChild<QProgressBar*>("activationResultProgress"), &QProgressBar::valueChanged,
                     [&](int v) { progress << v; });
    EXPECT_FALSE(child("activationInput")->isEnabled());
    EXPECT_FALSE(child("activationRenewMode")->isEnabled());
    int most_in_progress = 0;
    // The predicate also samples how many rows are in progress at once. A maximum of exactly 1
    // shows both that the state was seen and that no two samples overlapped; open_max confirms it
    // from the server's side.
    ASSERT_TRUE(wait_until([&] {
        int in_progress = 0;
        for (int r = 0; r < 3; ++r)
            in_progress += overlay->result_list()->status_text(r) == "激活中";
        most_in_progress = std::max(most_in_progress, in_progress);
        return finished();
    }));
    EXPECT_EQ(most_in_progress, 1);
    EXPECT_EQ(open_max(kActivate), 1);
    EXPECT_EQ(progress, (QList<int> {33, 66, 100}));

    const QJsonArray sent = standin().requests(kActivate, "POST");
    ASSERT_EQ(sent.size(), 3);
    for (int i = 0; i < 3; ++i) {
        const QJsonObject body = sent[i].toObject().value("json").toObject();
        EXPECT_EQ(body.value("activate_code").toString(), QStringLiteral("C%1").arg(i + 1));
        EXPECT_EQ(body.value("tag_side").toInt(), 2);
        // renew_rent_id belongs to renewals; a code for a new device must go out without it.
        EXPECT_FALSE(body.contains("renew_rent_id"));
        EXPECT_EQ(overlay->result_list()->status_text(i), "激活成功");
        EXPECT_EQ(overlay->result_list()->state(i), 1);
    }
    // The texts are name, designation, VIP level, configuration and duration. The configuration is
    // compared with itself, so this check leaves it open.
    EXPECT_EQ(overlay->result_list()->details(0),
              (QStringList {"新一", "AX1-21", "V1", overlay->result_list()->details(0)[3], "30 天"}));
    EXPECT_EQ(status(), "激活完成，成功 3 个");
    EXPECT_FALSE(status_is_error());
    // The handler runs once for the batch, not once per accepted code.
    EXPECT_EQ(activated_, 1);
    EXPECT_TRUE(log_contains("[activation] batch-finished total= 3 success= 3 already= 0 failed= 0"));

    // Merge: 11 replaced in place, 21 and 22 appended; the table lists them.
    ASSERT_EQ(page_->inventory().size(), 6u);
    EXPECT_EQ(page_->inventory()[0].nick_name, "甲改");
    EXPECT_EQ(page_->inventory()[5].rent_id, "22");
    EXPECT_EQ(child<QLabel>("activationPickedSummary")->text(), "3 条");  // the editor keeps its codes
    QTest::mouseClick(child<QPushButton>("activationRenewMode"), Qt::LeftButton);
    EXPECT_EQ(child<QTableWidget>("activationDeviceTable")->rowCount(), 6);

    // The finished overlay closes with its button.
    QTest::mouseClick(overlay->action_button(), Qt::LeftButton);
    EXPECT_FALSE(overlay->isVisible());
}

TEST_F(ActivationDialogTest, RowWordingCountsAndPlainText)
{
    // Accepted, but with an empty device list: the row counts as a success and its details cannot
    // be filled.
    QJsonObject with_error = ok_reply({});
    standin().script("POST", kActivate,
                     QJsonArray {fail_reply("Code is used"), fail_reply("Code NOT FOUND"), fail_reply("<b>坏</b>"),
                                 with_error, with_error});
    make_page();
    paste("A\nB\nC\nD\nE");
    QTest::mouseClick(child<QPushButton>("activationConfirm"), Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return finished(); }));
    ui::ActivationResultList* list = page_->result_overlay()->result_list();
    EXPECT_EQ(list->status_text(0), "已被激活");
    // Row states: 1 is success, 2 already used, -1 failed and 0 still open.
    EXPECT_EQ(list->state(0), 2);
    EXPECT_EQ(list->status_text(1), "激活码错误");
    EXPECT_EQ(list->state(1), -1);
    EXPECT_EQ(list->status_text(2), "<b>坏</b>");
    EXPECT_EQ(list->state(2), -1);
    // D and E succeeded, A was already used, B and C failed. Any row short of success switches to
    // this longer wording and the error colour.
    EXPECT_EQ(status(), "激活完成，成功 2 个，已被激活 1 个，失败 2 个");
    EXPECT_TRUE(status_is_error());
    // Some successes are enough for the handler to run, even though the batch is reported as an
    // error.
    EXPECT_EQ(activated_, 1);
    // Two accepted rows whose replies carried no device data.
    auto* note = page_->result_overlay()->findChild<QLabel*>("activationResultMetadataStatus");
    // Row numbers in the note count from 1, so indexes 3 and 4 appear as 4 and 5.
    EXPECT_EQ(note->text(), "设备参数读取失败：第 4 条：激活响应未返回本次设备资料；第 5 条：激活响应未返回本次设备资料");
    EXPECT_TRUE(note->isVisible());

    // Service texts stay plain text: on the status line and in the rows.
    EXPECT_EQ(child<QLabel>("activationStatus")->textFormat(), Qt::PlainText);
    EXPECT_EQ(note->textFormat(), Qt::PlainText);
    QLabel* cell = list->cell(2, 7);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->text(), "<b>坏</b>");
    EXPECT_EQ(cell->textFormat(), Qt::PlainText);
    // The lists are fetched when a page is made, so the failure is scripted first and then a new
    // page is built to meet it.
    standin().script("GET", "/api/package/vip", fail_reply("<b>坏</b>"));
    page_.reset();
    make_page();
    EXPECT_TRUE(wait_until([&] { return status().contains("<b>坏</b>"); }));
    EXPECT_EQ(child<QLabel>("activationStatus")->textFormat(), Qt::PlainText);
}

TEST_F(ActivationDialogTest, AllFailedRunsNoHandler)
{
    // A single object instead of an array answers both codes alike.
    standin().script("POST", kActivate, fail_reply("Code NOT FOUND"));
    make_page();
    paste("A\nB");
    QTest::mouseClick(child<QPushButton>("activationConfirm"), Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return finished(); }));
    // With no success there is nothing new to report, so the handler stays silent.
    EXPECT_EQ(activated_, 0);
    EXPECT_EQ(status(), "激活完成，成功 0 个，已被激活 0 个，失败 2 个");
    EXPECT_TRUE(status_is_error());
}

TEST_F(ActivationDialogTest, RenewalPairsCodesInTickOrder)
{
    // Replies are listed in the tick order built below: 13, 12, 11.
    standin().script("POST", kRenew,
                     QJsonArray {ok_reply({device_json(13, "丙", 1, "10", 40 * 86400)}),
                                 ok_reply({device_json(12, "乙", 2, "12", 40 * 86400)}, 0, 30),
                                 ok_reply({device_json(11, "甲", 1, "12", 70 * 86400)})});
    make_page();
    QTest::mouseClick(child<QPushButton>("activationRenewMode"), Qt::LeftButton);
    EXPECT_TRUE(page_->renew_mode());
    EXPECT_TRUE(child("activationDevicePanel")->isVisible());

    // With nothing ticked the step is refused before the code panel opens.
    QTest::mouseClick(child<QPushButton>("activationNext"), Qt::LeftButton);
    EXPECT_EQ(status(), "请先选择需要续费的设备");
    EXPECT_FALSE(child("activationCodeOverlay")->isVisible());

    // Tick 丙, 甲, 乙; untick and tick 甲 again: the order is 丙, 乙, 甲.
    tick("丙");
    tick("甲");
    tick("乙");
    tick("甲");
    tick("甲");
    // Unticking removes an id and ticking again appends it: 13, 11, 12 becomes 13, 12 and then 13,
    // 12, 11. This order decides which code goes to which device.
    EXPECT_EQ(page_->ticked_rent_ids(), (std::vector<std::string> {"13", "12", "11"}));
    EXPECT_EQ(child<QPushButton>("activationNext")->text(), "下一步：输入激活码（3 台）");

    // Filter V2: one row shown, three still ticked.
    QTest::mouseClick(filter("activationVipButton", "V2"), Qt::LeftButton);
    // A filter narrows the rows shown but leaves ticks alone; device 12 is the one V2 match among
    // the three ticked.
    EXPECT_EQ(child<QTableWidget>("activationDeviceTable")->rowCount(), 1);
    EXPECT_EQ(child<QLabel>("activationPickedDevices")->text(), "已选 3 台（当前筛选 1 台）");
    EXPECT_EQ(child<QLabel>("activationDeviceCount")->text(), "筛选 1 / 共 4 台");
    QTest::mouseClick(filter("activationVipButton", "全部"), Qt::LeftButton);
    EXPECT_EQ(child<QLabel>("activationDeviceCount")->text(), "共 4 台");

    // Ctrl+Return does nothing while the panel is shut.
    paste("R1\nR2\nR3");
    // Three codes already match three devices, so the closed panel is what holds the run back.
    QTest::keyClick(child("activationDeviceTable"), Qt::Key_Return, Qt::ControlModifier);
    orvane::test::spin_for(100);
    EXPECT_FALSE(page_->running());

    QTest::mouseClick(child<QPushButton>("activationNext"), Qt::LeftButton);
    ASSERT_TRUE(child("activationCodeOverlay")->isVisible());
    EXPECT_EQ(child<QLabel>("activationPairStatus")->text(), "3 台云机 · 3 条激活码，一一对应");
    EXPECT_TRUE(child<QLabel>("activationPairStatus")->styleSheet().contains("#111111"));
    paste("R1\nR2");
    EXPECT_EQ(child<QLabel>("activationPairStatus")->text(), "数量不一致：已选 3 台云机，激活码 2 条，还差 1 条");
    EXPECT_TRUE(child<QLabel>("activationPairStatus")->styleSheet().contains("#b2463e"));
    EXPECT_EQ(child<QLabel>("activationCodeCount")->text(), "已填 2 / 需要 3 条");
    // Confirming with unequal counts is refused outright; pairing part of the list could spend a
    // code on the wrong device.
    QTest::mouseClick(child<QPushButton>("activationCodeConfirm"), Qt::LeftButton);
    EXPECT_EQ(status(), "激活码数量(2)与选中的设备数量(3)不一致");
    EXPECT_FALSE(page_->running());
    paste("R1\nR2\nR3\nR4");
    EXPECT_EQ(child<QLabel>("activationPairStatus")->text(), "数量不一致：已选 3 台云机，激活码 4 条，多 1 条");

    // Escape closes the panel.
    QTest::keyClick(child("activationInput"), Qt::Key_Escape);
    EXPECT_FALSE(child("activationCodeOverlay")->isVisible());

    QTest::mouseClick(child<QPushButton>("activationNext"), Qt::LeftButton);
    paste("R1\nR2\nR3");
    QTest::keyClick(child("activationInput"), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(page_->running());
    EXPECT_FALSE(child("activationCodeOverlay")->isVisible());
    // Rows show their paired devices before any reply.
    EXPECT_EQ(page_->result_overlay()->result_list()->details(0)[0], "丙");
    // The last row shows 甲, which was ticked again last.
    EXPECT_EQ(page_->result_overlay()->result_list()->details(2)[0], "甲");
    ASSERT_TRUE(wait_until([&] { return finished(); }));

    const QJsonArray sent = standin().requests(kRenew, "POST");
    ASSERT_EQ(sent.size(), 3);
    const int expected_ids[] = {13, 12, 11};
    for (int i = 0; i < 3; ++i) {
        const QJsonObject body = sent[i].toObject().value("json").toObject();
        EXPECT_EQ(body.value("activate_code").toString(), QStringLiteral("R%1").arg(i + 1));
        // Code R1 goes with device 13, R2 with 12 and R3 with 11.
        EXPECT_EQ(body.value("renew_rent_id").toInt(), expected_ids[i]);
        // Going through QVariant accepts the id as a JSON number or as a string.
        EXPECT_EQ(body.value("user_id").toVariant().toString(), "42");
    }
    EXPECT_EQ(standin().count(kActivate), 0);
    // Renewed devices replace their entries by rent id, so the count stays at 4, and the ticks
    // survive the run.
    EXPECT_EQ(page_->inventory().size(), 4u);
    EXPECT_EQ(page_->ticked_rent_ids().size(), 3u);
    EXPECT_EQ(status(), "激活完成，成功 3 个");
}

TEST_F(ActivationDialogTest, CancelLetsTheHeldCodeComplete)
{
    // The second reply is held so that cancelling meets a request in flight. The third is there to
    // be left unused.
    standin().script("POST", kActivate,
                     QJsonArray {ok_reply({device_json(21, "新一", 1, "12", 30 * 86400)}),
                                 ok_reply({device_json(22, "新二", 1, "12", 30 * 86400)}, 1.5),
                                 ok_reply({device_json(23, "新三", 1, "12", 30 * 86400)})});
    make_page();
    paste("A\nB\nC\nD\nE");
    QTest::mouseClick(child<QPushButton>("activationConfirm"), Qt::LeftButton);
    ui::ActivationResultOverlay* overlay = page_->result_overlay();
    ui::ActivationResultList* list = overlay->result_list();
    ASSERT_TRUE(wait_until([&] { return list->status_text(1) == "激活中"; }));
    // Row 2's request is held at the stand-in.
    ASSERT_TRUE(wait_until([] { return standin().count(kActivate) == 2; }));
    // A request already sent may still consume its code, so cancelling stops the waiting rows at
    // once and lets row 1 run on behind the hidden overlay.
    QTest::mouseClick(overlay->action_button(), Qt::LeftButton);
    for (int row = 2; row < 5; ++row) {
        EXPECT_EQ(list->status_text(row), "已取消");
        EXPECT_EQ(list->state(row), -1);
    }
    EXPECT_EQ(list->status_text(1), "激活中");
    EXPECT_FALSE(overlay->isVisible());
    EXPECT_EQ(status(), "已取消，未处理的激活码保留在输入框里");
    EXPECT_TRUE(status_is_error());
    EXPECT_TRUE(page_->running());

    ASSERT_TRUE(wait_until([&] { return !page_->running(); }));
    EXPECT_EQ(list->status_text(1), "激活成功");
    // A and B were sent; C, D and E must not follow after the cancel.
    EXPECT_EQ(standin().count(kActivate), 2);
    // The end of the run must not replace the cancel text with the usual summary.
    EXPECT_EQ(status(), "已取消，未处理的激活码保留在输入框里");
    EXPECT_EQ(activated_, 1);
    EXPECT_EQ(page_->inventory().size(), 6u);
    // The three cancelled codes appear in the total but under none of the outcomes, so the figures
    // need not add up.
    EXPECT_TRUE(log_contains("[activation] batch-finished total= 5 success= 2 already= 0 failed= 0"));
}

TEST_F(ActivationDialogTest, FailedListsLeaveAnEmptyPage)
{
    standin().script("GET", "/api/package/vip", QJsonObject {{"status", 500}, {"body", "down"}});
    standin().script("GET", "/api/app/rent/allPhone", QJsonObject {{"status", 500}, {"body", "down"}});
    page_ = std::make_unique<ui::ActivationDialog>(api_.get(), kSession, nullptr, false);
    page_->show();
    ASSERT_TRUE(wait_until([&] { return log_contains("[activation] devices-ready count= 0 error_present= true"); }));
    // One line for each failed list, although the VIP route is asked more than once.
    ASSERT_TRUE(wait_until([&] { return status().split('\n').size() == 2; }));
    QTest::mouseClick(child<QPushButton>("activationRenewMode"), Qt::LeftButton);
    EXPECT_EQ(buttons("activationVipButton").size(), 1);
    EXPECT_EQ(child<QLabel>("activationDeviceCount")->text(), "共 0 台");
    EXPECT_EQ(child<QLabel>("activationEmptyText")->text(), "名下还没有云机");
    EXPECT_TRUE(child("activationEmptyText")->isVisible());
    QTest::mouseClick(child<QPushButton>("activationNext"), Qt::LeftButton);
    // A new message goes first and the two load errors stay below it, which makes three lines.
    const QStringList lines = status().split('\n');
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], "请先选择需要续费的设备");
    EXPECT_TRUE(status_is_error());
}

TEST_F(ActivationDialogTest, RepliesAfterThePageIsGoneAreDropped)
{
    standin().script("POST", kActivate, ok_reply({device_json(21, "新一", 1, "12", 30 * 86400)}, 0.5));
    make_page();
    paste("A");
    QTest::mouseClick(child<QPushButton>("activationConfirm"), Qt::LeftButton);
    ASSERT_TRUE(wait_until([] { return standin().count(kActivate) == 1; }));
    page_.reset();
    // The client outlives the page, so the held reply does arrive during this wait. It must
    // neither run the handler nor touch the destroyed page.
    orvane::test::spin_for(900);
    EXPECT_EQ(activated_, 0);
}

}  // namespace
