// The order records: what a record shows in each column and what a page adds
// up to, the records row's summary, and the kept dialog paging through the
// stand-in's records by category.
#include "ui/account/order_record_cells.h"
#include "ui/account/tests/settings_test_util.h"

#include "tests/support/qstring_print.h"
#include "tests/support/wait.h"
#include "ui/components/list_table.h"
#include "ui/components/tests/glyph_recorder.h"
#include "ui/components/tests/kit_test_util.h"
#include "ui/components/typography.h"

#include <QAbstractButton>
#include <QHeaderView>
#include <QJsonArray>

namespace {

using namespace settings_test;
using orvane::test::glyphs_in;
using orvane::test::GlyphRecordingImage;
using orvane::test::missing_glyphs;

// Summaries and pages of records are both posted to this path. Only "summary_only" in the body
// tells them apart, which the request helpers below rely on.
const char kRecords[] = "/api/app/order/records";

// Sets only the two fields that decide a record's kind. The other fields keep their defaults until
// a test fills them in.
core::OrderRecord record(const char* type, const char* pay_way)
{
    core::OrderRecord r;
    r.record_type = type;
    r.pay_way = pay_way;
    return r;
}

TEST(OrderRecordCells, TypeText)
{
    // The record type is looked at first. A share ignores the pay way, while activations and
    // transfers are split by it. For an order, alipay, wechat and apple let the renewal flag
    // choose between 续费 and 购买. Another pay way is shown as it came, so "bank" stays "bank" even
    // for a renewal, and an empty one gives an empty text.
    const struct {
        const char* type;
        const char* pay_way;
        bool renewal;
        const char* text;
    } cases[] = {
        {"share_sent", "activateCode", false, "授予授权"},
        {"share_received", "", false, "收到授权"},
        {"activation", "activateCode", false, "激活码激活"},
        {"activation", "activateRenewPay", false, "激活码续费"},
        {"transfer", "translatePhone", false, "转出设备"},
        {"transfer", "receivePhone", false, "收到设备"},
        {"gift", "newUserGift", false, "新用户赠送"},
        {"order", "alipay", true, "续费"},
        {"order", "alipay", false, "购买"},
        {"order", "wechat", true, "续费"},
        {"order", "apple", false, "购买"},
        {"order", "bank", true, "bank"},
        {"order", "", false, ""},
    };
    for (const auto& c : cases) {
        core::OrderRecord r = record(c.type, c.pay_way);
        r.renewal = c.renewal;
        EXPECT_EQ(ui::order_type_text(r), QString::fromUtf8(c.text)) << c.type << " " << c.pay_way;
    }
}

TEST(OrderRecordCells, DurationText)
{
    // Shares are measured from start to end: 10:00 to 11:30 is 1.5 hours, and two full days are 48
    // hours. Their days and period code are ignored, and a missing or unreadable time gives no
    // text. Activations take the unit from the period code, 0 for hours and 1 for days, with other
    // codes left blank. Transfers show nothing. Orders and gifts count days, and zero or negative
    // values stay blank.
    const struct {
        const char* type;
        const char* pay_way;
        double days;
        int period;
        const char* start;
        const char* end;
        const char* text;
    } cases[] = {
        {"share_sent", "", 0, -1, "2026-03-01 10:00:00", "2026-03-01 11:30:00", "1.5 小时"},
        {"share_received", "", 5, 1, "2026-03-01T10:00:00", "2026-03-03T10:00:00", "48 小时"},
        {"share_sent", "", 5, 1, "2026-03-01 10:00:00", "", ""},
        {"share_sent", "", 5, 1, "soon", "2026-03-01 11:30:00", ""},
        {"activation", "activateCode", 12, 0, "", "", "12 小时"},
        {"activation", "activateRenewPay", 7, 1, "", "", "7 天"},
        {"activation", "activateCode", 12, 2, "", "", ""},
        {"activation", "activateCode", 12, -1, "", "", ""},
        {"transfer", "translatePhone", 30, 1, "", "", ""},
        {"transfer", "receivePhone", 30, 1, "", "", ""},
        {"order", "alipay", 30, 1, "", "", "30 天"},
        {"order", "alipay", 0.5, 1, "", "", "0.5 天"},
        {"order", "alipay", 0, 1, "", "", ""},
        {"order", "alipay", -3, 1, "", "", ""},
        {"gift", "newUserGift", 1, -1, "", "", "1 天"},
    };
    for (const auto& c : cases) {
        core::OrderRecord r = record(c.type, c.pay_way);
        r.days = c.days;
        r.period_code = c.period;
        r.start_at = c.start;
        r.end_at = c.end;
        EXPECT_EQ(ui::order_duration_text(r), QString::fromUtf8(c.text)) << c.type << " " << c.pay_way << " " << c.days;
    }
}

TEST(OrderRecordCells, CellsOfAnOrderAndOfAShare)
{
    // Every field an order's row draws on is filled, along with a counterparty phone that must not
    // appear: the row shows the target phone, masked to 138****5678.
    core::OrderRecord order = record("order", "alipay");
    order.order_number = "T1";
    order.device_designations = {"AX1-1", "AX1-2"};
    order.plan_name = "V1";
    order.configuration = "安卓12 8+128G";
    order.target_phone = "13812345678";
    order.counterparty_phone = "13900000000";
    order.days = 30;
    order.total_price = 12.5;
    order.has_total_price = true;
    order.status_name = "支付成功";
    order.record_time = "2026-03-01 10:00:00";
    // The second argument is the row number and becomes the first cell. The eleven strings follow
    // the order of the table's columns, so an index such as 8 further down means the price.
    EXPECT_EQ(ui::order_record_cells(order, 21),
              (QStringList{"21", "T1", "购买", "AX1-1、AX1-2", "V1", "安卓12 8+128G", "138****5678", "30 天", "¥12.50",
                           "支付成功", "2026-03-01 10:00:00"}));

    core::OrderRecord share = record("share_sent", "share");
    share.device_designation = "AX1-9";
    // Filled only to prove that a share takes its single designation and leaves the list alone.
    share.device_designations = {"ignored"};
    share.target_phone = "13812345678";
    share.counterparty_phone = "+8613900001111";
    share.status_name = "授权失败";
    // A share shows the counterparty instead of the target. Its number begins with +86, so it is
    // not in the plain 11-digit form and appears unmasked. The empty order number is replaced by a
    // fixed note, which an order does not get.
    EXPECT_EQ(ui::order_record_cells(share, 1),
              (QStringList{"1", "授权时订单号未留存", "授予授权", "AX1-9", "", "", "+8613900001111", "", "", "授权失败", ""}));
    // Nothing but the status name was set to say that this share failed, so the name has to be
    // enough.
    EXPECT_TRUE(ui::order_record_failed(share));
    // An order keeps its empty number empty.
    order.order_number.clear();
    // total_price still holds 12.5 here. The flag alone must blank the cell, so a price that was
    // not sent never shows as an amount.
    order.has_total_price = false;
    EXPECT_EQ(ui::order_record_cells(order, 1)[1], "");
    EXPECT_EQ(ui::order_record_cells(order, 1)[8], "");
}

TEST(OrderRecordCells, PageTallyCountsInCents)
{
    // Builds an order with a status and a price. Status 6 gets the success name and any other
    // status the failure name, so number and name always agree in these cases.
    auto paid = [](const char* pay_way, int status, double price, bool has_price = true) {
        core::OrderRecord r = record("order", pay_way);
        r.status = status;
        r.total_price = price;
        r.has_total_price = has_price;
        r.status_name = status == 6 ? "支付成功" : "支付失败";
        return r;
    };
    // As doubles, 0.1 + 0.2 is slightly more than 0.3. Turning each price into cents first gives
    // 10 + 20 = 30 exactly.
    const ui::OrderPageTally tenths = ui::tally_order_page({paid("alipay", 6, 0.1), paid("wechat", 6, 0.2)});
    EXPECT_EQ(tenths.paid_cents, 30);
    EXPECT_EQ(ui::order_paid_text(tenths), "本页已支付 ¥0.30");

    // Failures, closed orders, other pay ways and other records add nothing.
    core::OrderRecord share = record("share_sent", "alipay");
    share.status = 6;
    share.total_price = 5;
    share.has_total_price = true;
    share.status_name = "成功";
    // Only the apple order reaches the sum: 1005.675 yuan is rounded to 100568 cents. The bank
    // order and the share also have status 6 but add no money, and statuses 10 and 7 are not
    // payments.
    const ui::OrderPageTally mixed = ui::tally_order_page(
        {paid("apple", 6, 1005.675), paid("alipay", 10, 50), paid("bank", 6, 7), share, paid("wechat", 7, 9)});
    EXPECT_EQ(mixed.success, 2);
    EXPECT_EQ(mixed.failed, 2);
    EXPECT_EQ(mixed.paid_cents, 100568);
    EXPECT_EQ(ui::order_paid_text(mixed), "本页已支付 ¥1005.68");
    EXPECT_EQ(ui::order_paid_text(ui::tally_order_page({})), "本页已支付 ¥0.00");
    // A refund larger than the payments: the sign stands before the yuan.
    for (const auto& [cents, text] : {std::pair<std::int64_t, const char*>{-150, "本页已支付 ¥-1.50"},
                                      {-5, "本页已支付 ¥-0.05"},
                                      {-100, "本页已支付 ¥-1.00"}}) {
        ui::OrderPageTally refunded;
        // Set by hand to test the text alone. For -5 cents the whole yuan are 0, which carries no
        // sign, so the minus has to be written separately to get ¥-0.05.
        refunded.paid_cents = cents;
        EXPECT_EQ(ui::order_paid_text(refunded), QString::fromUtf8(text)) << cents;
    }

    // One paid order without a price spoils the whole sum. The text says so instead of showing
    // ¥1.00, which would look like a complete total.
    const ui::OrderPageTally missing = ui::tally_order_page({paid("alipay", 6, 1), paid("wechat", 6, 0, false)});
    EXPECT_TRUE(missing.paid_incomplete);
    EXPECT_EQ(ui::order_paid_text(missing), "本页已支付金额不完整：接口缺少金额");
    // A failed order without a price does not make the sum incomplete.
    EXPECT_FALSE(ui::tally_order_page({paid("alipay", 10, 0, false)}).paid_incomplete);
}

// --- on the page --------------------------------------------------------------

QJsonObject order_json(int n, const QString& pay_way = "alipay", bool renew = false, int status = 6,
                       const QString& status_name = "支付成功", const QJsonValue& price = 49)
{
    // `n` runs through the order number and the device designation, so a cell such as T21 tells
    // which record landed in which row.
    QJsonObject detail{{"pay_way", pay_way}, {"order_num", QStringLiteral("T%1").arg(n)},
                       {"status", status},   {"is_renew", renew ? 1 : 0},
                       {"buy_day", 30},      {"device_designations", QJsonArray{QStringLiteral("AX1-%1").arg(n)}},
                       {"vip", 1},           {"android_version", "12"},
                       {"vip_name", "V1"},   {"configuration", "安卓12 8+128G"},
                       {"target_phone", ""}};
    // A null price leaves the key out of the detail altogether, instead of sending a JSON null.
    if (!price.isNull())
        detail.insert("total_price", price);
    // The day is n % 28 + 1, padded to two digits, so it stays between 01 and 28 and the date is
    // valid for any positive n. Record 1 falls on 2026-03-02 and record 28 on 2026-03-01.
    return QJsonObject{{"record_type", "order"}, {"record_time", QStringLiteral("2026-03-%1 10:00:00").arg(n % 28 + 1, 2, 10, QLatin1Char('0'))},
                       {"status_name", status_name}, {"detail", detail}};
}

// Even numbers are renewals. Of 25 orders these are 2, 4 and so on up to 24, which gives the 12
// records the paging test expects in the renewal category.
QJsonArray numbered_orders(int count)
{
    QJsonArray out;
    for (int n = 1; n <= count; ++n)
        out.append(order_json(n, "alipay", n % 2 == 0));
    return out;
}

// The total is independent of the list, so a test can describe a page that lists nothing although
// the total says there are 30 records.
QJsonObject page_reply(int page, int total, const QJsonArray& list)
{
    return QJsonObject{{"code", 200},
                       {"data", QJsonObject{{"page", page}, {"page_size", 10}, {"total", total}, {"list", list}}}};
}

// The dialog's parts.
struct OrderDialog {
    // Goes null when the dialog is destroyed, which the tests use to tell a kept dialog from a
    // deleted one. The plain pointers below belong to the dialog's widgets and must not be used
    // after that.
    QPointer<FormDialog> dialog;
    ui::components::ListTable* table = nullptr;
    QLabel* status = nullptr;
    QLabel* page_line = nullptr;
    QLabel* total = nullptr;
    QLabel* count = nullptr;
    QLabel* success = nullptr;
    QLabel* failed = nullptr;
    QWidget* empty = nullptr;
    QLabel* empty_text = nullptr;
    QAbstractButton* previous = nullptr;
    QAbstractButton* next = nullptr;

    // Collects the parts by object name. open() then checks the main ones, so a renamed widget
    // fails there and not somewhere in the middle of a test.
    static OrderDialog of(FormDialog* dialog)
    {
        OrderDialog d;
        d.dialog = dialog;
        d.table = part<ui::components::ListTable>(dialog, QStringLiteral("settingsOrderRecords"));
        d.status = part<QLabel>(dialog, QStringLiteral("settingsOrderStatus"));
        d.page_line = part<QLabel>(dialog, QStringLiteral("settingsOrderPage"));
        d.total = part<QLabel>(dialog, QStringLiteral("settingsOrderTotal"));
        d.count = part<QLabel>(dialog, QStringLiteral("settingsOrderCount"));
        d.success = part<QLabel>(dialog, QStringLiteral("settingsOrderSuccess"));
        d.failed = part<QLabel>(dialog, QStringLiteral("settingsOrderFailed"));
        d.empty = part(dialog, QStringLiteral("settingsOrderEmpty"));
        d.empty_text = part<QLabel>(dialog, QStringLiteral("settingsOrderEmptyText"));
        d.previous = part<QAbstractButton>(dialog, QStringLiteral("settingsOrdersPrevious"));
        d.next = part<QAbstractButton>(dialog, QStringLiteral("settingsOrdersNext"));
        return d;
    }
    // Looked up on each call by the type that is also sent to the service: "renew" finds
    // orderCategory_renew.
    QAbstractButton* category(const char* type) const
    {
        return part<QAbstractButton>(dialog, QStringLiteral("orderCategory_%1").arg(QLatin1String(type)));
    }
    QString cell(int row, int column) const
    {
        QTableWidgetItem* item = table->item(row, column);
        return item ? item->text() : QStringLiteral("<none>");
    }
    // Waits for the end of a request, good or bad: the status hides on success and turns red on
    // failure. Call it only once a request has started, when the loading text is already showing.
    // A test that needs success must check the content as well.
    bool loaded() const { return wait_until([this] { return status->isHidden() || status->styleSheet() == "color:#b2463e;"; }); }
    // Nothing of an earlier page may remain: no rows, no page line, no totals, and both paging
    // buttons off. This must hold while a page loads and also after an error.
    bool cleared() const
    {
        return table->rowCount() == 0 && page_line->text().isEmpty() && total->text().isEmpty() &&
               count->text().isEmpty() && success->text().isEmpty() && failed->text().isEmpty() &&
               !previous->isEnabled() && !next->isEnabled();
    }
};

class OrderRecordsTest : public SettingsPageTest {
protected:
    // Clicks the records row as a user would, building the page first if the test has not done so.
    // It can be called again after a close and then returns the parts of the same kept dialog.
    OrderDialog open()
    {
        if (!page)
            make_page();
        child<QPushButton>("settingsOrderFoldSummary")->click();
        OrderDialog d = OrderDialog::of(page->order_records_dialog());
        EXPECT_TRUE(d.dialog && d.dialog->isVisible());
        EXPECT_TRUE(d.table && d.status && d.page_line && d.next && d.previous && d.empty);
        return d;
    }
    // Sets the records that standin() pages, filters and counts itself. A script for the same path
    // takes the place of these answers until it is used up or removed.
    void serve(const QJsonArray& records)
    {
        standin().set_data(QJsonObject{{"order_records", records}});
    }
    // The body of the last page request (summaries left out).
    QJsonObject last_page_request()
    {
        // Walks from the newest request back, because a summary may have been sent after the page
        // request that is wanted.
        const QJsonArray sent = standin().requests(kRecords, "POST");
        for (int i = sent.size() - 1; i >= 0; --i) {
            const QJsonObject body = body_of(sent[i]);
            if (!body.contains("summary_only"))
                return body;
        }
        // An empty object has no "type" or "page", so a wait comparing one of them simply keeps
        // waiting.
        return {};
    }
    int page_requests()
    {
        int n = 0;
        // Adds 1 for each body without "summary_only", so the counts in the tests are not
        // disturbed by the summary that building the page asks for.
        for (const QJsonValue& r : standin().requests(kRecords, "POST"))
            n += body_of(r).contains("summary_only") ? 0 : 1;
        return n;
    }
};

TEST_F(OrderRecordsTest, SummaryInTheRecordsRow)
{
    // The two answers are used in turn. The first is held until it is released, which keeps the
    // counting text on screen long enough to check. The second is a refusal for the refresh
    // further down.
    standin().script(
        "POST", kRecords,
        QJsonArray{QJsonObject{{"hold", "summary"},
                               {"json", QJsonObject{{"code", 200},
                                                    {"data", QJsonObject{{"total", 7}, {"success", 3}, {"failed", 2}}}}}},
                   QJsonObject{{"json", QJsonObject{{"code", 500}, {"msg", "<b>统计繁忙</b>"}}}}});
    make_page();
    EXPECT_EQ(detail_of("settingsOrderFoldSummary"), "正在统计订单记录…");
    ASSERT_TRUE(wait_until([&] { return standin().count(kRecords) == 1; }));
    const QJsonArray sent = standin().requests(kRecords, "POST");
    // The whole body is compared, so an extra field would fail as well. A summary needs no list,
    // hence a page size of 1.
    EXPECT_EQ(body_of(sent[0]), (QJsonObject{{"page", 1}, {"page_size", 1}, {"type", "all"}, {"summary_only", true}}));
    EXPECT_EQ(StandIn::header(sent[0].toObject(), "Authorization"), QStringLiteral("Bearer ") + kToken);
    standin().release("summary");
    ASSERT_TRUE(wait_until([&] { return detail_of("settingsOrderFoldSummary") == "总数 7 · 成功 3 · 失败 2"; }));

    // The counting text must replace the old numbers at once, so a reader never takes them for the
    // result of the refresh.
    page->refresh_order_summary();
    EXPECT_EQ(detail_of("settingsOrderFoldSummary"), "正在统计订单记录…");
    ASSERT_TRUE(wait_until([&] { return detail_of("settingsOrderFoldSummary") != "正在统计订单记录…"; }));
    // The service's message follows the client's own prefix with its tags intact, and the plain
    // text format checked next keeps them from being rendered.
    EXPECT_EQ(detail_of("settingsOrderFoldSummary"), "订单统计读取失败：<b>统计繁忙</b>");
    EXPECT_EQ(child("settingsOrderFoldSummary")->findChild<QLabel*>("settingsRowDetail")->textFormat(), Qt::PlainText);

    // Counts that do not add up are the client's own format error.
    standin().script_json("POST", kRecords,
                          QJsonObject{{"code", 200}, {"data", QJsonObject{{"total", 1}, {"success", 2}, {"failed", 0}}}});
    // This reply has code 200 and every field, but 2 successes out of a total of 1 cannot be
    // right. The client rejects it with its own message and shows none of the numbers.
    page->refresh_order_summary();
    ASSERT_TRUE(wait_until([&] { return detail_of("settingsOrderFoldSummary") != "正在统计订单记录…"; }));
    EXPECT_EQ(detail_of("settingsOrderFoldSummary"), "订单统计读取失败：订单统计响应格式错误");
}

// Two summary requests are out at once and the later one is answered first. When the earlier reply
// arrives, it must not overwrite the newer numbers.
TEST_F(OrderRecordsTest, AnOlderSummaryReplyIsDropped)
{
    const auto summary = [](int total) {
        return QJsonObject{{"code", 200}, {"data", QJsonObject{{"total", total}, {"success", 0}, {"failed", 0}}}};
    };
    // The totals 1 and 2 show which reply is on screen. The first is held, the second goes out at
    // once.
    standin().script("POST", kRecords,
                     QJsonArray{QJsonObject{{"hold", "older"}, {"json", summary(1)}}, QJsonObject{{"json", summary(2)}}});
    make_page();
    // The first request has to arrive before the refresh, otherwise the held answer could go to
    // the wrong one.
    ASSERT_TRUE(wait_until([&] { return standin().count(kRecords) == 1; }));
    page->refresh_order_summary();
    ASSERT_TRUE(wait_until([&] { return detail_of("settingsOrderFoldSummary") == "总数 2 · 成功 0 · 失败 0"; }));
    standin().release("older");
    // A reply that is dropped leaves no sign to wait for. The pause gives a wrongly applied one
    // time to show itself before the text is checked again.
    spin_for(400);
    EXPECT_EQ(detail_of("settingsOrderFoldSummary"), "总数 2 · 成功 0 · 失败 0");
}

TEST_F(OrderRecordsTest, OneKeptDialogPagingThroughTheRecords)
{
    // 25 records make three pages of 10, 10 and 5, enough to see a first, a middle and a last
    // page.
    serve(numbered_orders(25));
    make_page();
    // The summary has to be answered before the script below is set. Both kinds of request use the
    // same path, so the held answer could otherwise go to the summary.
    ASSERT_TRUE(wait_until([&] { return detail_of("settingsOrderFoldSummary") == "总数 25 · 成功 25 · 失败 0"; }));
    QJsonArray first_ten;
    for (int i = 0; i < 10; ++i)
        first_ten.append(numbered_orders(10)[i]);
    // Used once, for the first page only, so that the loading state can be checked at leisure. The
    // pages after it come from the records served above.
    standin().script("POST", kRecords, QJsonObject{{"hold", "first"}, {"once", true}, {"json", page_reply(1, 25, first_ten)}});
    OrderDialog d = open();
    EXPECT_EQ(d.dialog->objectName(), "settingsOrderDialog");
    EXPECT_EQ(d.dialog->title_label()->text(), "订单与续费记录");
    EXPECT_EQ(d.dialog->design_width(), 1200);
    // Over a 900 x 640 owner the panel takes all but 16 px around it.
    EXPECT_EQ(d.dialog->panel()->size(), QSize(868, 608));

    // Loading: nothing of a page shows, paging is off.
    EXPECT_EQ(d.status->text(), "正在读取订单记录…");
    EXPECT_FALSE(d.status->isHidden());
    // The dialog is new, but its loading state must already be the same as between two pages.
    EXPECT_TRUE(d.cleared());
    ASSERT_TRUE(wait_until([&] { return page_requests() == 1; }));
    EXPECT_EQ(last_page_request(), (QJsonObject{{"page", 1}, {"page_size", 10}, {"type", "all"}, {"keyword", ""}}));
    standin().release("first");
    ASSERT_TRUE(d.loaded());
    EXPECT_EQ(d.page_line->text(), "共 25 条 · 第 1 页");
    EXPECT_FALSE(d.previous->isEnabled());
    EXPECT_TRUE(d.next->isEnabled());
    ASSERT_EQ(d.table->rowCount(), 10);
    EXPECT_EQ(d.cell(0, 0), "1");
    EXPECT_EQ(d.cell(9, 0), "10");

    // Each step names a button, the page it must lead to, which buttons are then enabled and how
    // many rows there are. Going back from page 3 and forward again shows that the page number is
    // not just counted up.
    const struct {
        QAbstractButton* button;
        int page;
        bool previous;
        bool next;
        int rows;
    } steps[] = {{d.next, 2, true, true, 10}, {d.next, 3, true, false, 5}, {d.previous, 2, true, true, 10},
                 {d.next, 3, true, false, 5}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.page);
        step.button->click();
        // Checked directly after the click, before the reply can be handled: the old rows must go
        // at once and not when the new ones arrive.
        EXPECT_TRUE(d.cleared());
        ASSERT_TRUE(wait_until([&] { return d.page_line->text() == QStringLiteral("共 25 条 · 第 %1 页").arg(step.page); }));
        EXPECT_EQ(last_page_request().value("page"), step.page);
        EXPECT_EQ(d.previous->isEnabled(), step.previous);
        EXPECT_EQ(d.next->isEnabled(), step.next);
        ASSERT_EQ(d.table->rowCount(), step.rows);
        // Row numbers run on across pages. Page 3 starts at 3 * 10 - 9 = 21 and its fifth row is 2
        // * 10 + 5 = 25.
        EXPECT_EQ(d.cell(0, 0), QString::number(step.page * 10 - 9));
        EXPECT_EQ(d.cell(step.rows - 1, 0), QString::number((step.page - 1) * 10 + step.rows));
        EXPECT_EQ(d.cell(0, 1), QStringLiteral("T%1").arg(step.page * 10 - 9));
    }
    // The count is that of all the records, although the page on screen lists only five.
    EXPECT_EQ(d.count->text(), "25");

    // The close button hides the kept dialog; a category chosen before stays,
    // and the next opening starts again at page 1 of it.
    d.category("renew")->click();
    ASSERT_TRUE(wait_until([&] { return d.page_line->text() == "共 12 条 · 第 1 页"; }));
    EXPECT_EQ(last_page_request().value("type"), "renew");
    // Moves to page 2 before closing, so that the later return to page 1 is a real change.
    d.next->click();
    ASSERT_TRUE(wait_until([&] { return d.page_line->text() == "共 12 条 · 第 2 页"; }));
    part<QAbstractButton>(d.dialog, QStringLiteral("settingsOrderDone"))->click();
    // Carries out any pending deleteLater(). If closing had queued the dialog for deletion, the
    // pointer checked next would now be null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(d.dialog);
    EXPECT_FALSE(d.dialog->isVisible());
    // Noted before reopening, to show that the second opening asks for exactly one page.
    const int asked = page_requests();
    OrderDialog again = open();
    // The same dialog and the same table, not a rebuilt pair that looks alike.
    EXPECT_EQ(again.dialog, d.dialog);
    EXPECT_EQ(again.table, d.table);
    EXPECT_TRUE(d.category("renew")->isChecked());
    EXPECT_FALSE(d.category("all")->isChecked());
    ASSERT_TRUE(wait_until([&] { return d.page_line->text() == "共 12 条 · 第 1 页"; }));
    EXPECT_EQ(page_requests(), asked + 1);
    EXPECT_EQ(last_page_request(), (QJsonObject{{"page", 1}, {"page_size", 10}, {"type", "renew"}, {"keyword", ""}}));

    // The panel follows the owner up to 1584 x 766.
    host->resize(1700, 900);
    ASSERT_TRUE(wait_until([&] { return d.dialog->panel()->size() == QSize(1584, 766); }));
    host->resize(700, 500);
    // Small owners keep the margin of 16 on each side: 700 - 32 = 668 and 500 - 32 = 468. At 1700
    // x 900 the margins would allow 1668 x 868, so there the upper limit decided.
    ASSERT_TRUE(wait_until([&] { return d.dialog->panel()->size() == QSize(668, 468); }))
        << host->size().width() << "x" << host->size().height() << " " << d.dialog->panel()->width() << "x"
        << d.dialog->panel()->height();
}

TEST_F(OrderRecordsTest, CategoriesInOrder)
{
    OrderDialog d = open();
    const struct {
        const char* type;
        const char* label;
    } categories[] = {{"all", "全部"}, {"buy", "购买"}, {"renew", "续费"}, {"code", "激活码"},
                      {"share", "授权"}, {"transfer", "转移"}, {"gift", "赠送"}};
    ASSERT_TRUE(d.loaded());
    // Until the layout has run, the buttons have no useful positions. The last category having
    // moved off the left edge shows that it has.
    ASSERT_TRUE(wait_until([&] { return d.category("gift")->mapTo(d.dialog->panel(), QPoint()).x() > 0; }));
    int previous_x = -1;
    for (const auto& c : categories) {
        QAbstractButton* button = d.category(c.type);
        ASSERT_TRUE(button) << c.type;
        EXPECT_EQ(button->text(), QString::fromUtf8(c.label));
        EXPECT_EQ(button->isChecked(), QLatin1String(c.type) == QLatin1String("all"));
        // Positions are taken relative to the panel, so the comparison follows what the user sees
        // from left to right and not the order in which the buttons were created.
        const int x = button->mapTo(d.dialog->panel(), QPoint()).x();
        EXPECT_GT(x, previous_x);
        previous_x = x;
    }
    // Clicking one checks it alone and asks for its first page.
    d.category("gift")->click();
    EXPECT_TRUE(d.category("gift")->isChecked());
    EXPECT_FALSE(d.category("all")->isChecked());
    // The checked state changes with the click, but the request reaches standin() later, so this
    // part has to wait.
    ASSERT_TRUE(wait_until([&] { return last_page_request().value("type") == "gift"; }));
    const QStringList titles{"序号", "订单号", "类型", "编号", "套餐名称", "配置", "关联账号", "时长", "金额", "状态", "时间"};
    // The titles have the same order as the strings from order_record_cells(), eleven of each. A
    // column added to one needs its place in the other.
    ASSERT_EQ(d.table->columnCount(), 11);
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(d.table->horizontalHeaderItem(i)->text(), titles[i]);
}

TEST_F(OrderRecordsTest, EmptyPanelsAndAnEmptyPageBeyondTheEnd)
{
    int purchases = 0;
    bool hidden_first = false;
    make_page();
    // The handler notes whether the dialog was already hidden when it was called. Checking after
    // the click could not tell which of the two came first.
    page->set_open_purchase_handler([&] {
        ++purchases;
        hidden_first = !page->order_records_dialog()->isVisible();
    });
    OrderDialog d = open();
    ASSERT_TRUE(d.loaded());
    EXPECT_TRUE(d.empty->isVisible());
    EXPECT_FALSE(d.table->isVisible());
    EXPECT_EQ(d.empty_text->text(), "还没有订单记录");
    EXPECT_EQ(d.page_line->text(), "共 0 条 · 第 1 页");
    EXPECT_EQ(d.count->text(), "0");
    d.category("code")->click();
    // The empty panel must go while the new category loads, since nothing is known about it yet.
    EXPECT_FALSE(d.empty->isVisible());
    ASSERT_TRUE(d.loaded());
    EXPECT_TRUE(d.empty->isVisible());
    // Another text than for 全部: here the category is empty, which does not mean that the user has
    // no records at all.
    EXPECT_EQ(d.empty_text->text(), "该分类暂无记录");
    // The empty panel's document icon, as drawn.
    const QImage icon = grab_image(part(d.dialog, QStringLiteral("settingsOrderEmptyIcon")));
    // Checks the pixels, since an icon that failed to load would still leave a widget of the right
    // name.
    EXPECT_GT(count_near(icon, QColor("#dcdcdc"), 40), 10);

    // Page 4 of 30 that lists nothing: the table, no rows, no empty panel.
    standin().script_json("POST", kRecords, page_reply(4, 30, {}));
    // Called directly, because 30 records fill three pages and the buttons would not lead to a
    // fourth.
    page->load_order_page(4);
    ASSERT_TRUE(d.loaded());
    EXPECT_TRUE(d.table->isVisible());
    EXPECT_FALSE(d.empty->isVisible());
    EXPECT_EQ(d.table->rowCount(), 0);
    EXPECT_EQ(d.page_line->text(), "共 30 条 · 第 4 页");
    // The user must be able to get back from a page beyond the end, so only the way forward is
    // closed.
    EXPECT_TRUE(d.previous->isEnabled());
    EXPECT_FALSE(d.next->isEnabled());

    // "去购买续费" closes the dialog, then asks for the purchase page.
    standin().unscript("POST", kRecords);
    // With the script removed and no records served, the total is 0 again and the empty panel with
    // its purchase button returns.
    page->load_order_page(1);
    ASSERT_TRUE(wait_until([&] { return d.empty->isVisible(); }));
    part<QAbstractButton>(d.dialog, QStringLiteral("settingsOrdersBuy"))->click();
    EXPECT_EQ(purchases, 1);
    EXPECT_TRUE(hidden_first);
    // The dialog was hidden and not destroyed, so a later opening can use it again.
    EXPECT_TRUE(d.dialog);
}

TEST_F(OrderRecordsTest, CellsCountsAndPaidTotalAsShown)
{
    // A failed order with a price: it must count as failed, and its 0.5 must stay out of the paid
    // total.
    QJsonObject failed = order_json(3, "wechat", false, 10, "支付失败", 0.5);
    // A share still in progress. It is neither a success nor a failure, so the four records give 2
    // and 1, not figures that add up to 4.
    QJsonObject share{{"record_type", "share_sent"},
                      {"record_time", "2026-03-04 09:00:00"},
                      {"status_name", "授权中"},
                      {"detail", QJsonObject{{"pay_way", "share"},
                                             {"order_num", ""},
                                             {"device_designation", "AX1-9"},
                                             {"counterparty_phone", "13900001111"},
                                             {"start_at", "2026-03-04 09:00:00"},
                                             {"end_at", "2026-03-04 10:30:00"}}}};
    serve(QJsonArray{order_json(1, "alipay", true, 6, "支付成功", 0.1), order_json(2, "wechat", false, 6, "支付成功", 0.2),
                     failed, share});
    // Wide enough for every column without scrolling sideways.
    host->resize(1700, 900);
    OrderDialog d = open();
    // The resize reaches the table through the event loop. Without this wait the picture taken
    // below could still have the old width, with the status column out of view.
    ASSERT_TRUE(wait_until([&] { return d.table->viewport()->width() > 1300; }));
    ASSERT_TRUE(d.loaded());
    ASSERT_EQ(d.table->rowCount(), 4);
    EXPECT_EQ(d.count->text(), "4");
    EXPECT_EQ(d.success->text(), "2");
    EXPECT_EQ(d.failed->text(), "1");
    EXPECT_EQ(d.total->text(), "本页已支付 ¥0.30");

    EXPECT_EQ(d.cell(0, 2), "续费");
    EXPECT_EQ(d.cell(1, 2), "购买");
    EXPECT_EQ(d.cell(0, 8), "¥0.10");
    EXPECT_EQ(d.cell(3, 1), "授权时订单号未留存");
    EXPECT_EQ(d.cell(3, 6), "139****1111");
    EXPECT_EQ(d.cell(3, 7), "1.5 小时");
    // Empty cells read "—" with no tooltip; others tooltip their full text.
    EXPECT_EQ(d.cell(3, 4), "—");
    // The dash is put in by the table: order_record_cells() returns an empty string for such a
    // cell. A tooltip would only repeat that there is nothing to show.
    EXPECT_EQ(d.table->item(3, 4)->toolTip(), "");
    EXPECT_EQ(d.table->item(3, 5)->text(), "—");
    EXPECT_EQ(d.table->item(0, 5)->toolTip(), "安卓12 8+128G");
    EXPECT_EQ(d.table->item(0, 6)->text(), "—");

    // Colours and alignment: numbers pale, order and device numbers grey,
    // a failed status red, prices right-aligned.
    EXPECT_EQ(d.table->item(0, 0)->foreground().color(), QColor("#c8c8c8"));
    EXPECT_EQ(d.table->item(0, 1)->foreground().color(), QColor("#9a9a9a"));
    EXPECT_EQ(d.table->item(0, 3)->foreground().color(), QColor("#9a9a9a"));
    EXPECT_EQ(d.table->item(0, 9)->foreground().color(), QColor("#6b6b6b"));
    EXPECT_EQ(d.table->item(2, 9)->foreground().color(), QColor("#b2463e"));
    EXPECT_EQ(d.table->item(0, 8)->textAlignment(), int(Qt::AlignRight | Qt::AlignVCenter));
    const QRect status_cell = d.table->visualRect(d.table->model()->index(2, 9));
    const QImage shot = grab_image(d.table->viewport());
    // The item's colour could be overridden when it is painted, so the red is also looked for in
    // the picture. The paid row above must have none, which shows that the colour belongs to the
    // failed cell and not to the column.
    EXPECT_GT(count_near(shot, QColor("#b2463e"), 40, status_cell), 5);
    EXPECT_EQ(count_near(shot, QColor("#b2463e"), 40, d.table->visualRect(d.table->model()->index(1, 9))), 0);

    // A paid order without its price: the sum is not shown as partial.
    serve(QJsonArray{order_json(1, "alipay", false, 6, "支付成功", 0.1),
                     order_json(2, "apple", false, 6, "支付成功", QJsonValue::Null)});
    // Clicking the category that is already checked loads it again, which is how the newly served
    // records reach the table.
    d.category("all")->click();
    // Four rows were shown before, so waiting for two cannot end on the old page.
    ASSERT_TRUE(wait_until([&] { return d.table->rowCount() == 2; }));
    EXPECT_EQ(d.total->text(), "本页已支付金额不完整：接口缺少金额");
    EXPECT_EQ(d.cell(1, 8), "—");
}

// An order of two devices: its 编号 cell joins them with "、", which the
// cell's monospaced font lacks; every character, the "、" too, is drawn as
// its own glyph from a font that has it.
TEST_F(OrderRecordsTest, TheDevicesOfAnOrderDrawEveryCharacter)
{
    QJsonObject order = order_json(1);
    QJsonObject detail = order["detail"].toObject();
    // toObject() gave a copy, so the changed detail has to be put back into the order below, or
    // the record would keep its single device.
    detail["device_designations"] = QJsonArray{"AX1-102", "AX1-105"};
    order["detail"] = detail;
    serve(QJsonArray{order});
    host->resize(1700, 900);
    OrderDialog d = open();
    ASSERT_TRUE(wait_until([&] { return d.table->viewport()->width() > 1300; }));
    ASSERT_TRUE(d.loaded());
    ASSERT_EQ(d.table->rowCount(), 1);
    const QString text = d.cell(0, 3);
    ASSERT_EQ(text, "AX1-102、AX1-105");
    // The test only means something in the monospaced font. With another font the "、" might be
    // found without any fallback.
    ASSERT_EQ(d.table->item(0, 3)->font().family(), ui::components::monospace_family());

    GlyphRecordingImage image(d.table->viewport()->size());
    // Draws the table into an image that notes each glyph, so the test can ask which character was
    // drawn and not just whether there are pixels.
    d.table->viewport()->render(&image);
    const QRect cell = d.table->visualRect(d.table->model()->index(0, 3));
    // The full text has 15 characters. If 12 glyphs are found in the cell, the expected text is
    // the first 11 characters, "AX1-102、AX1", followed by "…".
    const QVector<GlyphRecordingImage::Glyph> glyphs = glyphs_in(image.glyphs(), cell);
    // The column shows what fits of it, cut with "…" (its tooltip has it all).
    const QString shown = glyphs.size() < text.size() ? text.left(glyphs.size() - 1) + QStringLiteral("…") : text;
    // If the cut fell before the "、", the check below would pass without ever looking at it, so
    // the test stops here instead.
    ASSERT_TRUE(shown.contains(QStringLiteral("、"))) << shown.toStdString();
    EXPECT_EQ(missing_glyphs(glyphs, shown).join("\n").toStdString(), "");
    // What was recorded is what the table shows.
    EXPECT_TRUE(image.convertToFormat(QImage::Format_ARGB32) == grab_image(d.table->viewport()));
}

TEST_F(OrderRecordsTest, OnlyTheLastRequestIsAppliedAndErrorsShowInRed)
{
    serve(numbered_orders(25));
    OrderDialog d = open();
    ASSERT_TRUE(wait_until([&] { return d.page_line->text() == "共 25 条 · 第 1 页"; }));
    // "下一页" is held; "全部" right after answers first.
    standin().script("POST", kRecords,
                     QJsonArray{QJsonObject{{"hold", "next"}, {"json", page_reply(2, 25, numbered_orders(10))}},
                                QJsonObject{{"json", page_reply(1, 3, numbered_orders(3))}}});
    d.next->click();
    // The held answer must be taken by the request for page 2 before the next click, because
    // answers are handed out in order of arrival.
    ASSERT_TRUE(wait_until([&] { return page_requests() == 2; }));
    d.category("all")->click();
    ASSERT_TRUE(wait_until([&] { return d.page_line->text() == "共 3 条 · 第 1 页"; }));
    standin().release("next");
    // Three in all: the opening, the held page 2 and the reload. Only the last one may fill the
    // table.
    ASSERT_TRUE(wait_until([&] { return page_requests() == 3; }));
    spin_for(400);
    EXPECT_EQ(d.page_line->text(), "共 3 条 · 第 1 页");
    EXPECT_EQ(d.table->rowCount(), 3);

    // Three ways to fail: a refusal whose message is shown as it came, a reply without its list,
    // and a record whose type is a number. The last two have code 200 and get the client's own
    // messages.
    const struct {
        QJsonObject reply;
        QString shown;
    } failures[] = {
        {{{"code", 500}, {"msg", "<b>服务繁忙</b>"}}, "<b>服务繁忙</b>"},
        {{{"code", 200}, {"data", QJsonObject{{"page", 1}, {"page_size", 10}, {"total", 3}}}}, "订单记录响应格式错误"},
        {page_reply(1, 3, QJsonArray{QJsonObject{{"record_type", 5}}}), "订单记录字段格式错误"},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.shown.toStdString());
        standin().script_json("POST", kRecords, f.reply);
        d.category("all")->click();
        ASSERT_TRUE(wait_until([&] { return d.status->text() == f.shown; }));
        EXPECT_EQ(d.status->styleSheet(), "color:#b2463e;");
        EXPECT_EQ(d.status->textFormat(), Qt::PlainText);
        EXPECT_TRUE(d.status->isVisible());
        // After an error the dialog stays empty with paging off, so rows of an earlier page never
        // stand beside the message.
        EXPECT_TRUE(d.cleared());
    }
}

TEST_F(OrderRecordsTest, RepliesAfterThePageWentChangeNothing)
{
    // Not limited to one use, so both the summary and the first page are held. Neither can be
    // answered before the page is gone.
    standin().script("POST", kRecords, QJsonObject{{"hold", "late"}, {"json", page_reply(1, 3, numbered_orders(3))}});
    OrderDialog d = open();
    // Both requests must have arrived, otherwise deleting the page would not leave any reply
    // outstanding.
    ASSERT_TRUE(wait_until([&] { return standin().count(kRecords) == 2; }));
    delete page.data();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The dialog goes together with the page, although closing it would only have hidden it.
    EXPECT_TRUE(d.dialog.isNull());
    standin().release("late");
    // Gives the late replies time to be delivered. There is nothing left to compare: the test
    // passes if no callback reaches into the deleted page or dialog and brings the program down.
    spin_for(400);
}

}  // namespace
