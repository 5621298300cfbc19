// The device transfer dialog on a fixed clock (TZ fixed: expiry times are
// local): the 24-hour rule and the remaining time, the rows as loaded from
// the stand-in's device list, the selection, the client's refusals, and one
// transfer whose success refreshes the page's summary and devices.
#include "ui/account/transfer_devices_dialog.h"
#include "ui/account/tests/settings_test_util.h"

#include "tests/support/qstring_print.h"
#include "tests/support/wait.h"
#include "ui/components/input.h"
#include "ui/components/list_select_all.h"
#include "ui/components/list_table.h"

#include <QAbstractButton>
#include <QHeaderView>
#include <QJsonArray>
#include <QScrollBar>

namespace {

using namespace settings_test;

const char kTransfer[] = "/api/app/clientUser/translatePhone";
const char kDevices[] = "/api/app/rent/allPhone";
// Local time, like the expiry texts that stamp() makes from it. Noon leaves room for hour offsets
// on either side of the day.
const QDateTime kNow(QDate(2026, 3, 1), QTime(12, 0, 0), Qt::LocalTime);
constexpr qint64 kHour = 3600;
constexpr qint64 kDay = 86400;

// The text carries no time zone: stamp(25 * kHour) is "2026-03-02 13:00:00", to be read as local
// time.
QString stamp(qint64 seconds_from_now)
{
    return kNow.addSecs(seconds_from_now).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// The defaults give a device of the account's own with a phone id, so a table row names only what
// it changes. With a valid expiry of more than a day such a device may be transferred.
core::DeviceSummary device(const QString& expiry, bool shared = false, const char* phone_id = "5101")
{
    core::DeviceSummary d;
    d.rent_id = "1";
    d.phone_id = phone_id;
    d.expiry = expiry.toStdString();
    d.is_shared = shared;
    return d;
}

// A device may go only with strictly more than 24 hours left: 86400 seconds is refused, 86401
// passes. Days are rounded down, so 8 * 86400 - 1 = 691199 seconds reads as 7 days. Red covers
// less than 2 days, amber 2 to 7 days, grey 8 and more. An expiry that cannot be read wins over
// the shared mark, as the row with "later" shows, and a shared device shows that mark instead of
// its days. An empty phone id leaves text and colour alone but blocks the transfer.
TEST(TransferRules, RemainingTimeAndEligibility)
{
    const struct {
        core::DeviceSummary device;
        const char* text;
        const char* colour;
        bool eligible;
    } cases[] = {
        {device(stamp(23 * kHour)), "不足 24 小时", "#b2463e", false},
        {device(stamp(kDay)), "不足 24 小时", "#b2463e", false},
        {device(stamp(kDay + 1)), "1 天", "#b2463e", true},
        {device(stamp(25 * kHour)), "1 天", "#b2463e", true},
        {device(stamp(2 * kDay)), "2 天", "#a8851a", true},
        {device(stamp(3 * kDay)), "3 天", "#a8851a", true},
        {device(stamp(8 * kDay - 1)), "7 天", "#a8851a", true},
        {device(stamp(8 * kDay)), "8 天", "#6b6b6b", true},
        {device(stamp(10 * kDay)), "10 天", "#6b6b6b", true},
        {device(stamp(0)), "已过期", "#b2463e", false},
        {device(stamp(-kHour)), "已过期", "#b2463e", false},
        // The status poll writes the lease end it works out as UTC ISO 8601.
        {device(kNow.addSecs(5 * kDay).toUTC().toString(Qt::ISODate)), "5 天", "#a8851a", true},
        {device("2026-02-30 12:00:00"), "租期缺失", "#a8851a", false},
        {device(""), "租期缺失", "#a8851a", false},
        {device(stamp(5 * kDay), true), "他人授权", "#a8851a", false},
        {device("later", true), "租期缺失", "#a8851a", false},
        {device(stamp(5 * kDay), false, ""), "5 天", "#a8851a", false},
    };
    for (const auto& c : cases) {
        // Names the failing row by its input, since all rows share the same three expectations.
        SCOPED_TRACE(c.device.expiry + (c.device.is_shared ? " shared" : "") + " [" + c.device.phone_id + "]");
        const ui::TransferRemaining left = ui::transfer_remaining(c.device, kNow);
        EXPECT_EQ(left.text, QString::fromUtf8(c.text));
        EXPECT_EQ(left.colour, QColor(QLatin1String(c.colour)));
        EXPECT_EQ(ui::is_transferable(c.device, kNow), c.eligible);
    }
}

// Builds one entry of the device list reply. Without a phone_id the default null is replaced by
// 5100 + rent_id, so device 3 gets 5103, while an empty string is passed on as it is and stands
// for a device that has no phone id.
QJsonObject device_json(int rent_id, const QString& name, qint64 seconds_left, int vip = 1, bool shared = false,
                        const QJsonValue& phone_id = QJsonValue())
{
    QJsonObject d{{"rent_id", rent_id},
                  {"id", rent_id},
                  {"nick_name", name},
                  {"phone_id", phone_id.isUndefined() || phone_id.isNull() ? QJsonValue(5100 + rent_id) : phone_id},
                  {"phone_identify", QStringLiteral("dev-%1").arg(rent_id)},
                  {"online_status", true},
                  {"is_shared", shared},
                  {"device_designation", QStringLiteral("AX1-%1").arg(rent_id)},
                  {"vip_level", QStringLiteral("V%1").arg(vip)},
                  {"vip_id", vip},
                  {"android_version", "12"},
                  {"over_time", stamp(seconds_left)}};
    // A shared device repeats its end in two more forms, a second time stamp and a count of
    // seconds, both taken from the same seconds_left so that they agree.
    if (shared) {
        d.insert("share_id", 900 + rent_id);
        d.insert("end_at", stamp(seconds_left));
        d.insert("remaining_seconds", seconds_left);
    }
    return d;
}

// device_json is JSON inside a string, not a nested object. Its numbers come back in the
// configuration column: 8 and 128 as "8+128G" for V1, 12 and 256 as "12+256G" for V2.
QJsonArray plans()
{
    return QJsonArray{QJsonObject{{"id", 1}, {"vip_name", "V1"}, {"device_json", R"({"memory":8,"storage":128})"}},
                      QJsonObject{{"id", 2}, {"vip_name", "V2"}, {"device_json", R"({"memory":12,"storage":256})"}}};
}

// Listed: eligible, 23 hours, 25 hours, no phone id, eligible of another
// plan; a device shared with the account is not the account's own and is
// left out of the list.
QJsonArray six_devices()
{
    // With device 4 left out, rent ids 1, 2, 3, 5 and 6 become table rows 0 to 4. The tests below
    // address rows, so row 3 is device 5 and row 4 is device 6.
    return QJsonArray{device_json(1, "一号", 10 * kDay),      device_json(2, "二号", 23 * kHour),
                      device_json(3, "三号", 25 * kHour),     device_json(4, "别人的", 5 * kDay, 1, true),
                      device_json(5, "五号", 5 * kDay, 1, false, ""), device_json(6, "六号", 3 * kDay, 2)};
}

// The dialog's parts.
struct TransferDialog {
    // Guarded because the dialog deletes itself after closing. The other members are plain
    // pointers to its parts and must not be used once this one reads null; call open() again for a
    // fresh set.
    QPointer<FormDialog> dialog;
    ui::components::ListTable* table = nullptr;
    QLabel* selected = nullptr;
    ui::components::Input* phone = nullptr;
    QLabel* status = nullptr;
    QAbstractButton* all = nullptr;
    QAbstractButton* clear = nullptr;
    QAbstractButton* confirm = nullptr;

    // Only collects the parts by object name; open() is where they are checked to be there.
    static TransferDialog find()
    {
        TransferDialog d;
        d.dialog = shown_dialog("settingsTransferDialog");
        d.table = part<ui::components::ListTable>(d.dialog, QStringLiteral("settingsTransferTable"));
        d.selected = part<QLabel>(d.dialog, QStringLiteral("settingsTransferSelected"));
        d.phone = part<ui::components::Input>(d.dialog, QStringLiteral("settingsTransferPhone"));
        d.status = part<QLabel>(d.dialog, QStringLiteral("settingsTransferStatus"));
        d.all = part<QAbstractButton>(d.dialog, QStringLiteral("settingsTransferAll"));
        d.clear = part<QAbstractButton>(d.dialog, QStringLiteral("settingsTransferClear"));
        d.confirm = part<QAbstractButton>(d.dialog, QStringLiteral("settingsTransferSubmit"));
        return d;
    }
    // Waits for the loading text to go, whatever replaces it. A failed or empty list therefore
    // counts as loaded too, and the caller has to look at the status or the rows.
    bool loaded() const { return wait_until([this] { return status->text() != "正在加载设备列表…"; }); }
    QString cell(int row, int column) const { return table->item(row, column)->text(); }
    bool checked(int row) const { return table->row_checked(row); }
    // A click on the row's name cell, as the user would.
    void click_row(int row) const
    {
        // Item views take mouse input on their viewport, and visualRect() is in the viewport's
        // coordinates, so the two belong together. Column 1 is used to show that a click beside
        // the tick in column 0 works as well.
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                          table->visualRect(table->model()->index(row, 1)).center());
    }
    // Gives the whole style sheet text, so it is compared with "color:#b2463e;" and not with a
    // colour name.
    QString colour() const { return status->styleSheet(); }
    // Where a row's name cell is drawn, against the table's viewport.
    QRect name_rect(int row) const { return table->visualRect(table->model()->index(row, 1)); }
    // Readable asks only for the middle of the name cell to be in view, so a row cut off at its
    // lower edge passes here but fails row_whole().
    bool row_readable(int row) const { return table->viewport()->rect().contains(name_rect(row).center()); }
    bool row_whole(int row) const { return table->viewport()->rect().contains(name_rect(row)); }
    int header_height() const { return table->horizontalHeader()->height(); }
};

class TransferDialogTest : public SettingsPageTest {
protected:
    void SetUp() override
    {
        SettingsPageTest::SetUp();
        standin().set_data(QJsonObject{{"vips", plans()}, {"devices", six_devices()}});
        clock = kNow;
    }
    // Clicks the page's transfer button and returns the dialog it opens. The page and its hooks
    // are set up on the first call only; a test that has called make_page() itself keeps its own
    // setup, which is how the case without a provider is made. The clock hook reads the member at
    // each call, so a test can move the time while a dialog is open.
    TransferDialog open()
    {
        if (!page) {
            make_page();
            page->set_clock([this] { return clock; });
            page->set_selected_devices_provider([this] {
                ++provided;
                return preselect;
            });
            page->set_devices_changed_handler([this] { ++devices_changed; });
        }
        child<QPushButton>("settingsTransfer")->click();
        TransferDialog d = TransferDialog::find();
        EXPECT_TRUE(d.dialog && d.table && d.selected && d.phone && d.status && d.all && d.clear && d.confirm);
        return d;
    }

    QDateTime clock;
    // Only one of these can end up ticked: 1 is eligible, 2 has 23 hours left, 4 is shared and not
    // listed, 5 has no phone id and 9 is not in the list at all.
    std::vector<std::string> preselect{"1", "2", "4", "5", "9"};
    int provided = 0;
    int devices_changed = 0;
};

TEST_F(TransferDialogTest, RowsAsLoadedAndWhatMayBeTicked)
{
    // The reply is held back until release("list"), which leaves time to check the dialog in its
    // loading state.
    standin().script("GET", kDevices,
                     QJsonObject{{"hold", "list"},
                                 {"json", QJsonObject{{"code", 200},
                                                      {"data", QJsonObject{{"group", QJsonArray{}},
                                                                           {"wallData", six_devices()}}}}}});
    TransferDialog d = open();
    EXPECT_EQ(provided, 1);
    EXPECT_EQ(d.dialog->title_label()->text(), "转移云设备");
    EXPECT_EQ(d.dialog->design_width(), 720);
    EXPECT_EQ(d.phone->placeholderText(), "对方注册手机号");
    EXPECT_EQ(d.selected->text(), "已选 0 台");
    EXPECT_EQ(d.all->text(), "全选可转移");
    EXPECT_EQ(d.clear->text(), "清空");
    EXPECT_EQ(d.confirm->text(), "确认转移");
    EXPECT_FALSE(d.confirm->isEnabled());
    EXPECT_EQ(d.status->text(), "正在加载设备列表…");
    EXPECT_EQ(part<QLabel>(d.dialog, QStringLiteral("settingsTransferTips"))->text(),
              "转移说明：① 设备剩余时间需大于 24 小时；② 转移会扣除 6 小时时长；③ 转移不可逆，请确认接收方账号；④ "
              "走闲鱼等第三方担保平台交易，私下交易被骗平台无法挽回损失。");
    ASSERT_EQ(d.table->columnCount(), 6);
    const QStringList titles{"", "设备名称", "编号", "套餐名称", "配置", "剩余时间"};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(d.table->horizontalHeaderItem(i)->text(), titles[i]);
    ASSERT_TRUE(wait_until([&] { return standin().count(kDevices) == 1; }));
    standin().release("list");
    ASSERT_TRUE(d.loaded());

    ASSERT_EQ(d.table->rowCount(), 5);
    const struct {
        const char* name;
        const char* number;
        const char* plan;
        const char* left;
        const char* left_colour;
        bool enabled;
        bool checked;
    } rows[] = {
        {"一号", "AX1-1", "V1", "10 天", "#6b6b6b", true, true},
        {"二号", "AX1-2", "V1", "不足 24 小时", "#b2463e", false, false},
        {"三号", "AX1-3", "V1", "1 天", "#b2463e", true, false},
        {"五号", "AX1-5", "V1", "5 天", "#a8851a", false, false},
        {"六号", "AX1-6", "V2", "3 天", "#a8851a", true, false},
    };
    for (int row = 0; row < 5; ++row) {
        SCOPED_TRACE(row);
        const auto& r = rows[row];
        // The first column shows the row's number counted from 1, not the rent id: device 5 stands
        // in row 3 and shows 4.
        EXPECT_EQ(d.cell(row, 0), QString::number(row + 1));
        EXPECT_EQ(d.cell(row, 1), QString::fromUtf8(r.name));
        EXPECT_EQ(d.cell(row, 2), QString::fromUtf8(r.number));
        EXPECT_EQ(d.cell(row, 3), QString::fromUtf8(r.plan));
        EXPECT_EQ(d.cell(row, 4), QString::fromUtf8(r.plan) == "V1" ? "安卓12 8+128G" : "安卓12 12+256G");
        EXPECT_EQ(d.cell(row, 5), QString::fromUtf8(r.left));
        EXPECT_EQ(d.table->item(row, 5)->foreground().color(), QColor(QLatin1String(r.left_colour)));
        // Whether a row may be ticked is carried by the enabled flag of its first cell. The name
        // and number cells only follow it in colour, turning to #c0c0c0.
        EXPECT_EQ(bool(d.table->item(row, 0)->flags() & Qt::ItemIsEnabled), r.enabled);
        EXPECT_EQ(d.checked(row), r.checked);
        EXPECT_EQ(d.table->item(row, 1)->foreground().color(), QColor(r.enabled ? "#6b6b6b" : "#c0c0c0"));
        EXPECT_EQ(d.table->item(row, 2)->foreground().color(), QColor(r.enabled ? "#9a9a9a" : "#c0c0c0"));
        EXPECT_EQ(d.table->item(row, 1)->toolTip(), QString::fromUtf8(r.name));
    }
    EXPECT_EQ(d.selected->text(), "已选 1 台");
    EXPECT_TRUE(d.confirm->isEnabled());
    EXPECT_FALSE(d.status->isVisible());
    // Under its header the table holds up to 246 px of rows: the fifth
    // row, where a device an activation added last shows, can be read.
    int rows_height = 2;
    for (int row = 0; row < 5; ++row)
        rows_height += d.table->rowHeight(row);
    // The 2 px on top of the row heights count towards the limit: five rows of 50 px would make
    // 252 and be cut to 246.
    EXPECT_EQ(d.table->height(), d.header_height() + std::min(rows_height, 246));
    for (int row = 0; row < 4; ++row)
        EXPECT_TRUE(d.row_whole(row)) << row;
    EXPECT_TRUE(d.row_readable(4)) << d.name_rect(4).y() << " in " << d.table->viewport()->height();


    // The header buttons touch the rows that may go, and only those.
    d.all->click();
    EXPECT_EQ(d.selected->text(), "已选 3 台");
    EXPECT_TRUE(d.checked(0) && d.checked(2) && d.checked(4));
    EXPECT_FALSE(d.checked(1) || d.checked(3));
    d.clear->click();
    EXPECT_EQ(d.selected->text(), "已选 0 台");
    EXPECT_FALSE(d.confirm->isEnabled());

    // The table's own ticks count alike: a row's click, the select-all box.
    d.click_row(2);
    EXPECT_EQ(d.selected->text(), "已选 1 台");
    EXPECT_TRUE(d.confirm->isEnabled());
    // Row 1 has 23 hours left, so the click must neither tick it nor change the count.
    d.click_row(1);
    EXPECT_FALSE(d.checked(1));
    EXPECT_EQ(d.selected->text(), "已选 1 台");
    ASSERT_TRUE(d.table->select_all_box());
    d.table->select_all_box()->click();
    EXPECT_EQ(d.selected->text(), "已选 3 台");
    EXPECT_FALSE(d.checked(1) || d.checked(3));
    // A click toggles: row 0 was ticked by the select-all box, so three become two.
    d.click_row(0);
    EXPECT_EQ(d.selected->text(), "已选 2 台");

    // A new dialog per click, asking the provider again.
    part<QAbstractButton>(d.dialog, QStringLiteral("settingsTransferCancel"))->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(d.dialog.isNull());
    TransferDialog second = open();
    EXPECT_EQ(provided, 2);
    ASSERT_TRUE(second.loaded());
    // The first dialog was left with two ticks. One here shows that the selection starts again
    // from the provider's list and is not carried over.
    EXPECT_EQ(second.selected->text(), "已选 1 台");
    EXPECT_EQ(standin().count(kDevices), 2);
}

TEST_F(TransferDialogTest, NoProviderAnEmptyListAndAFailedList)
{
    // Making the page here keeps open() from installing a provider, so nothing is ticked although
    // device 1 could be.
    make_page();
    page->set_clock([] { return kNow; });
    TransferDialog d = open();
    ASSERT_TRUE(d.loaded());
    EXPECT_EQ(d.selected->text(), "已选 0 台");
    EXPECT_FALSE(d.confirm->isEnabled());
    d.dialog->reject();

    // Many devices stop at 246 px of rows and scroll.
    standin().set_data(QJsonObject{{"devices", [] {
        QJsonArray many;
        for (int i = 1; i <= 12; ++i)
            many.append(device_json(i, QStringLiteral("设备%1").arg(i), 10 * kDay));
        return many;
    }()}});
    TransferDialog crowded = open();
    ASSERT_TRUE(crowded.loaded());
    // Twelve rows go past the limit, so the height is exactly the header plus 246 and no longer
    // depends on the row heights.
    EXPECT_EQ(crowded.table->height(), crowded.header_height() + 246);
    EXPECT_TRUE(crowded.row_readable(4));
    // Rows 0 to 4 fit; the middle of the sixth is already below the visible part.
    EXPECT_FALSE(crowded.row_readable(5));
    crowded.dialog->reject();
    // Two rows: the table is as tall as its header and the two, both whole.
    standin().set_data(QJsonObject{{"devices", QJsonArray{device_json(1, "一号", 10 * kDay), device_json(2, "二号", 10 * kDay)}}});
    TransferDialog pair = open();
    ASSERT_TRUE(pair.loaded());
    EXPECT_EQ(pair.table->height(), pair.header_height() + 2 + pair.table->rowHeight(0) + pair.table->rowHeight(1));
    EXPECT_TRUE(pair.row_whole(0) && pair.row_whole(1));
    pair.dialog->reject();
    standin().set_data(QJsonObject{{"devices", [] {
        QJsonArray many;
        for (int i = 1; i <= 12; ++i)
            many.append(device_json(i, QStringLiteral("设备%1").arg(i), 10 * kDay));
        return many;
    }()}});
    crowded = open();
    ASSERT_TRUE(crowded.loaded());
    // The scroll range follows from the table's layout, so it is waited for instead of read once.
    EXPECT_TRUE(wait_until([&] { return crowded.table->verticalScrollBar()->maximum() > 0; }));
    crowded.dialog->reject();

    standin().set_data(QJsonObject{{"devices", QJsonArray{}}});
    d = open();
    ASSERT_TRUE(d.loaded());
    EXPECT_EQ(d.status->text(), "当前没有设备");
    EXPECT_TRUE(d.status->isVisible());
    EXPECT_EQ(d.table->rowCount(), 0);
    // Without rows the table does not shrink to its header but keeps 45 px below it.
    EXPECT_EQ(d.table->height(), d.header_height() + 45);
    EXPECT_FALSE(d.confirm->isEnabled());
    d.dialog->reject();

    // The tags in the message must show as typed. Plain text format keeps a server's message from
    // being rendered as markup.
    standin().script_json("GET", kDevices, QJsonObject{{"code", 500}, {"msg", "<b>列表失败</b>"}});
    d = open();
    ASSERT_TRUE(d.loaded());
    EXPECT_EQ(d.status->text(), "<b>列表失败</b>");
    EXPECT_EQ(d.status->textFormat(), Qt::PlainText);
    EXPECT_EQ(d.colour(), "color:#b2463e;");
    EXPECT_EQ(d.table->rowCount(), 0);
    // Selecting all in an empty table ticks nothing, so the confirm button has to stay off.
    d.all->click();
    EXPECT_FALSE(d.confirm->isEnabled());
}

// Each case ticks rows, sets a phone number and presses confirm in the same dialog, which must
// name the reason and stay usable for the next one. A phone number needs 11 digits and nothing
// else between them: 10, 12, a letter or inner blanks are refused. Rows 0 and 4 clash because they
// are of plans V1 and V2, with different configurations.
TEST_F(TransferDialogTest, RefusedBeforeAnythingIsSent)
{
    // Were anything sent, it would be refused rather than block on a message.
    standin().script_json("POST", kTransfer, QJsonObject{{"code", 400}, {"msg", "sent"}});
    TransferDialog d = open();
    ASSERT_TRUE(d.loaded());
    const struct {
        const char* phone;
        std::vector<int> rows;  // ticked (nothing ticked leaves the button off)
        qint64 later;          // clock moved on by, seconds
        const char* refusal;
    } cases[] = {
        {"1381234567", {0}, 0, "手机号不能为空或格式不对"},
        {"138123456789", {0}, 0, "手机号不能为空或格式不对"},
        {"1381234567a", {0}, 0, "手机号不能为空或格式不对"},
        {"138 1234 5678", {0}, 0, "手机号不能为空或格式不对"},
        {"", {0}, 0, "手机号不能为空或格式不对"},
        {"13812345678", {0, 4}, 0, "所选设备的配置/安卓版本不一致，不能一起转移，请分开操作"},
        {"13812345678", {0, 2}, kHour, "设备「三号」不满足转移条件，请重新选择"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refusal);
        // Back to noon before the rows are ticked, as the previous case may have moved the time
        // on.
        clock = kNow;
        d.clear->click();
        for (int row : c.rows)
            d.click_row(row);
        d.phone->setText(QString::fromUtf8(c.phone));
        // Several cases expect the same text, so the old one must go or it could pass for the new
        // refusal.
        d.status->clear();
        // Moved only after the ticking: device 3 has 25 hours left when chosen and exactly 24 an
        // hour later, which is no longer enough. The rule is thus applied again when confirm is
        // pressed.
        clock = kNow.addSecs(c.later);
        // The button depends on the ticks alone; a bad phone number is reported on the click, not
        // by disabling it.
        EXPECT_TRUE(d.confirm->isEnabled());
        d.confirm->click();
        EXPECT_EQ(d.status->text(), QString::fromUtf8(c.refusal));
        EXPECT_EQ(d.colour(), "color:#b2463e;");
        EXPECT_TRUE(d.phone->isEnabled() && d.table->isEnabled() && d.all->isEnabled());
    }
    // Gives a request sent by mistake the time to arrive before the count is read.
    spin_for(100);
    EXPECT_EQ(standin().count(kTransfer), 0);
}

TEST_F(TransferDialogTest, OneTransferInRowOrderThenAccepted)
{
    standin().set_data(QJsonObject{{"order_records", QJsonArray{}}});
    standin().script("POST", kTransfer, QJsonObject{{"hold", "transfer"}, {"json", QJsonObject{{"code", 200}}}});
    TransferDialog d = open();
    ASSERT_TRUE(d.loaded());
    // The page's first order count has to be finished, otherwise it could arrive later and be
    // taken for the refresh after the transfer.
    ASSERT_TRUE(wait_until([&] { return detail_of("settingsOrderFoldSummary") == "总数 0 · 成功 0 · 失败 0"; }));
    d.clear->click();
    // Ticked from the bottom up on purpose: the request below must still list 5101 before 5103, in
    // the order of the rows.
    d.click_row(2);
    d.click_row(0);
    // Blanks around the number are trimmed before it is checked and sent, unlike blanks inside it,
    // which are refused.
    d.phone->setText(QStringLiteral(" 13812345678 "));
    d.confirm->click();
    EXPECT_EQ(d.status->text(), "正在转移…");
    EXPECT_EQ(d.colour(), "color:#b2463e;");
    // While the held request is under way nothing that could change the selection, the number or
    // start a second transfer may be used.
    EXPECT_FALSE(d.confirm->isEnabled() || d.table->isEnabled() || d.phone->isEnabled() || d.all->isEnabled() ||
                 d.clear->isEnabled());
    ASSERT_TRUE(wait_until([&] { return standin().count(kTransfer) == 1; }));
    const QJsonObject body = body_of(standin().requests(kTransfer, "POST")[0]);
    // The ids go out as JSON numbers, not strings, so a comparison with "5101" would fail.
    EXPECT_EQ(body.value("phone_id"), (QJsonArray{5101, 5103}));
    EXPECT_EQ(body.value("target_user_Phone"), "13812345678");
    EXPECT_EQ(body.value("tag_side"), 2);

    // Accepted once, after the message; the page then recounts the orders
    // and tells the shell that devices changed.
    int accepted = 0;
    QObject::connect(d.dialog, &QDialog::accepted, [&] { ++accepted; });
    // Counted before the reply is released, so that exactly one further request can be told apart
    // from those made while the page loaded.
    const int summaries = standin().count("/api/app/order/records");
    SeenMessage seen;
    // Set up before the release, because the success message appears as soon as the reply is in
    // and needs someone to confirm it.
    answer_message(true, &seen);
    standin().release("transfer");
    ASSERT_TRUE(wait_until([&] { return seen.seen && devices_changed == 1; }));
    EXPECT_EQ(seen.title, "转移云设备");
    EXPECT_EQ(seen.text, "设备转移成功！");
    EXPECT_EQ(seen.confirm, "确定");
    EXPECT_TRUE(seen.cancel.isEmpty());
    EXPECT_EQ(accepted, 1);
    ASSERT_TRUE(wait_until([&] { return standin().count("/api/app/order/records") == summaries + 1; }));
    ASSERT_TRUE(wait_until([&] { return detail_of("settingsOrderFoldSummary") == "总数 0 · 成功 0 · 失败 0"; }));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(d.dialog.isNull());
    // A second notification would come late, if at all, so the count is read again after a pause.
    spin_for(100);
    EXPECT_EQ(devices_changed, 1);
}

// The selection comes from the provider (device 1 in row 0), so only the phone number is entered.
// After the refusal the dialog must be open, unlocked and ready for another try with the same
// input.
TEST_F(TransferDialogTest, ARefusedTransferKeepsTheSelectionAndThePhone)
{
    standin().script_json("POST", kTransfer, QJsonObject{{"code", 400}, {"msg", "<b>对方账号不存在</b>"}});
    TransferDialog d = open();
    ASSERT_TRUE(d.loaded());
    d.phone->setText(QStringLiteral("13812345678"));
    d.confirm->click();
    ASSERT_TRUE(wait_until([&] { return d.status->text() == "<b>对方账号不存在</b>"; }));
    EXPECT_EQ(d.colour(), "color:#b2463e;");
    EXPECT_TRUE(d.phone->isEnabled() && d.table->isEnabled() && d.all->isEnabled() && d.clear->isEnabled());
    EXPECT_TRUE(d.confirm->isEnabled());
    EXPECT_EQ(d.phone->text(), "13812345678");
    EXPECT_TRUE(d.checked(0));
    EXPECT_EQ(d.selected->text(), "已选 1 台");
    EXPECT_TRUE(d.dialog && d.dialog->isVisible());
    EXPECT_EQ(devices_changed, 0);
}

// Closes a dialog twice with a request still open, first the list and then the transfer, and lets
// each reply go only after the dialog is destroyed. A reply that still reached for the dialog's
// widgets would touch freed memory.
TEST_F(TransferDialogTest, RepliesAfterTheDialogClosedChangeNothing)
{
    standin().script("GET", kDevices, QJsonObject{{"hold", "list"}, {"json", QJsonObject{{"code", 500}, {"msg", "x"}}}});
    TransferDialog d = open();
    ASSERT_TRUE(wait_until([&] { return standin().count(kDevices) == 1; }));
    d.dialog->reject();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(d.dialog.isNull());
    standin().release("list");

    // Takes the held error reply away, so the second dialog loads the normal list with device 1
    // ticked.
    standin().unscript("GET", kDevices);
    standin().script("POST", kTransfer, QJsonObject{{"hold", "transfer"}, {"json", QJsonObject{{"code", 200}}}});
    d = open();
    ASSERT_TRUE(d.loaded());
    d.phone->setText(QStringLiteral("13812345678"));
    d.confirm->click();
    ASSERT_TRUE(wait_until([&] { return standin().count(kTransfer) == 1; }));
    d.dialog->reject();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(d.dialog.isNull());
    standin().release("transfer");
    // Long enough for a message or a refresh to turn up. The reply says 200, yet with its dialog
    // gone neither the success message nor the devices-changed call may follow.
    spin_for(400);
    EXPECT_FALSE(shown_dialog("appMessageDialog"));
    EXPECT_EQ(devices_changed, 0);
}

}  // namespace
