/*
 * Drives a real PurchasePage in renew mode against a scripted local HTTP service and checks the
 * device table, package cards, prices, order and payment dialog. The fixture seeds the service
 * with a session token and a catalogue, then builds the API client and, on top of it, the page.
 * Devices reach the page either through set_renewable_devices or through the request that
 * set_mode(1) sends when no usable list is held. Ticks on table rows then decide the priced
 * groups, and those groups become the order. A fixed clock ties the expiry texts to the page's
 * idea of now, so day counts can be checked to the second.
 */
#include "ui/commerce/purchase_page.h"

#include "transport/api/commerce_readers.h"
#include "transport/api/real_api_client.h"
#include "transport/api/tests/api_test_env.h"
#include "tests/support/log_capture.h"
#include "tests/support/qstring_print.h"
#include "tests/support/wait.h"
#include "ui/commerce/package_card.h"
#include "ui/commerce/purchase_rules.h"
#include "ui/components/device_table.h"
#include "ui/components/line_label.h"
#include "ui/components/list_select_all.h"
#include "ui/components/window_canvas.h"
#include "ui/commerce/purchase_payment_dialog.h"
#include "tests/support/file_environment.h"

#include <QAbstractButton>
#include <QDialog>
#include <QJsonDocument>
#include <QGridLayout>
#include <QJsonArray>
#include <QLabel>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace orvane;
using orvane::test::spin_for;
using orvane::test::standin;
using orvane::test::wait_until;

namespace {

// The initialiser runs at static initialisation, before main starts the tests, so the environment
// is registered in time. The pointer is not read again.
const auto* const env = orvane::test::add_file_environment(__FILE__, new orvane::test::ApiTestEnvironment);

// The id and token must match the tokens entry seeded in SetUp, which maps "tok-1" to "42".
const core::UserSession kSession{"42", "Someone", "tok-1"};
// Shared by in_seconds and the page's clock. If the two differed, boundary cases such as 86400
// against 86401 seconds would drift.
const QDateTime kNow(QDate(2026, 6, 1), QTime(12, 0, 0));

// Negative offsets give a time in the past. The format keeps whole seconds, so a device with one
// second left is still distinct from one expiring now.
std::string in_seconds(qint64 seconds)
{
    return kNow.addSecs(seconds).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
}

// phone_id is text so that tests can pass unusable numbers such as "0" or "abc". A vip of 1 gives
// plan V1 and other values give V2. The default of 40 days lies outside the seven-day filter.
core::DeviceSummary device(const std::string& phone_id, const std::string& name, int vip, const std::string& android,
                           qint64 seconds_left = 40 * 86400)
{
    core::DeviceSummary d;
    d.rent_id = "r" + phone_id;
    d.phone_id = phone_id;
    d.nick_name = name;
    d.device_designation = "AX-" + phone_id;
    d.plan_name = vip == 1 ? "V1" : "V2";
    d.plan_id = vip;
    d.android_version = android;
    d.hardware_text = "8+128G";
    d.expiry = in_seconds(seconds_left);
    return d;
}

// The keys of price are device counts, single ("2") or a range ("1~2"), and the values are prices
// per device. With {"1~2": 30, "2": 25}, one device costs 30 and two cost 25 each, 50 together.
// The origin_price of 99 is not expected to show up in renewal orders.
QJsonObject package(qint64 id, double day, const QJsonObject& price, bool renewable = true)
{
    return QJsonObject{{"actually_package_id", id}, {"title", QStringLiteral("%1天卡").arg(day)}, {"tag", ""},
                       {"activate_name", ""}, {"day", day}, {"origin_price", 99}, {"renew_display", renewable},
                       {"price", price}};
}

// Two ids end up in an order: this system id becomes package_id (11), while the id given to
// package() becomes actual_package_id (301).
QJsonObject system(int id, const QString& version, const QJsonArray& packages)
{
    return QJsonObject{{"id", id}, {"vip_level", "L"}, {"system_version_name", version}, {"activate_package", packages}};
}

// device_json is JSON text held in a string, not a nested object.
QJsonObject vip(int id, const QString& name)
{
    return QJsonObject{{"id", id}, {"vip_name", name}, {"device_json", R"({"memory":8,"storage":128})"}};
}

// V1 / Android 13: 30 days ("1~2" 30, "2" 25), 7 days (5), 90 days not
// renewable. V2 / Android 12: 30 days (40) only.
QJsonObject catalogue()
{
    // Systems are keyed by the vip id written as text, so the keys here must match the ids passed
    // to vip().
    return QJsonObject{
        {"vips", QJsonArray{vip(1, "V1"), vip(2, "V2")}},
        {"systems", QJsonObject{
            {"1", QJsonArray{system(11, "13", {package(301, 30, QJsonObject{{"1~2", 30}, {"2", 25}}),
                                              package(302, 7, QJsonObject{{"1", 5}}),
                                              package(303, 90, QJsonObject{{"1", 1}}, false)})}},
            {"2", QJsonArray{system(21, "12", {package(304, 30, QJsonObject{{"1", 40}})})}}}}};
}

// Tests reach widgets by object name, so renaming a widget in the page breaks them at run time and
// not at compile time.
class PurchaseRenewalTest : public ::testing::Test {
protected:
    // reset() comes first so that request counts and scripted replies from an earlier test do not
    // leak in. Tests rely on set_data merging by top-level key: a later call that passes just
    // "systems" still leaves the tokens and vips seeded here in place.
    void SetUp() override
    {
        standin().reset();
        standin().set_data(QJsonObject{{"tokens", QJsonObject{{"tok-1", "42"}}}});
        standin().set_data(catalogue());
        orvane::test::clear_log();
        qInstallMessageHandler(orvane::test::capture_log_message);
        api_ = std::make_unique<transport::RealApiClient>();
    }
    // The page was given a raw pointer to the client, so it must go first. The message handler is
    // removed last, which keeps messages logged during destruction in the capture.
    void TearDown() override
    {
        page_.reset();
        api_.reset();
        qInstallMessageHandler(nullptr);
    }

    // A loaded catalogue; with `devices`, handed over and in renew mode.
    ui::PurchasePage* make_page(const std::vector<core::DeviceSummary>* devices = nullptr)
    {
        // A second call in the same test replaces the page, so widget pointers taken from the
        // earlier one are no longer valid.
        page_ = std::make_unique<ui::PurchasePage>(api_.get(), kSession, nullptr, [] {});
        // Set before a device list is handed over, because the remaining days are worked out
        // against this clock.
        page_->set_clock([] { return kNow; });
        page_->resize(1300, 900);
        page_->show();
        // Mouse clicks and isVisible() need a window that is really shown. EXPECT is used because
        // ASSERT macros cannot appear in a function that returns a value.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(page_.get()));
        EXPECT_TRUE(wait_until([&] { return !page_->packages_loading(); }));
        // A null pointer leaves the page in buy mode, while a pointer to an empty vector still
        // counts as a list. Handing the list over before set_mode(1) spares the switch a device
        // request.
        if (devices) {
            page_->set_renewable_devices(*devices, QString());
            page_->set_mode(1);
        }
        return page_.get();
    }

    // Gives nullptr when no descendant has the name and type, so the helpers below need the widget
    // to exist.
    template <typename T>
    T* child(const char* name) { return page_->findChild<T*>(QString::fromLatin1(name)); }
    ui::components::DeviceTable* table() { return child<ui::components::DeviceTable>("purchaseRenewTable"); }
    QLabel* status() { return child<QLabel>("purchaseStatus"); }
    // A hidden label counts as empty, so text left over from an earlier state does not pass as a
    // current message.
    QString status_text() { return status()->isVisible() ? status()->text() : QString(); }
    // Visibility is taken from the surrounding widget and the text from the label inside it.
    QString empty_text() { return child<QWidget>("purchaseRenewEmpty")->isVisible() ? child<QLabel>("purchaseRenewEmptyText")->text() : QString(); }
    QString price() { return child<QLabel>("purchaseSelectedPrice")->text(); }
    bool confirm_enabled() { return child<QAbstractButton>("purchaseConfirmButton")->isEnabled(); }
    QList<QAbstractButton*> buttons(const char* name) { return page_->findChildren<QAbstractButton*>(QString::fromLatin1(name)); }
    // Reads the cards through the grid layouts, giving them in layout order. A card already taken
    // out of its grid but not yet deleted is therefore not counted.
    QList<ui::PackageCard*> cards()
    {
        QList<ui::PackageCard*> out;
        for (QGridLayout* grid : page_->findChildren<QGridLayout*>())
            for (int i = 0; i < grid->count(); ++i)
                if (auto* card = qobject_cast<ui::PackageCard*>(grid->itemAt(i)->widget()))
                    out << card;
        return out;
    }
    static QString text_of(QWidget* w, const char* name) { return w->findChild<QLabel*>(QString::fromLatin1(name))->text(); }
    // Covers the rows now in the table, so rows removed by the filter are absent from the result.
    QStringList column(int c)
    {
        QStringList out;
        for (int row = 0; row < table()->rowCount(); ++row)
            out << table()->item(row, c)->text();
        return out;
    }
    // Clicks in column 2, away from the check box in column 0, so a tick here shows that the row
    // itself reacts. The row number refers to the filtered table, and visualRect is in viewport
    // coordinates, hence the viewport as target.
    void click_row(int row)
    {
        const QRect rect = table()->visualRect(table()->model()->index(row, 2));
        QTest::mouseClick(table()->viewport(), Qt::LeftButton, {}, rect.center());
    }

    // Declared before page_, so that even without TearDown the client would outlive the page that
    // points to it.
    std::unique_ptr<transport::RealApiClient> api_;
    std::unique_ptr<ui::PurchasePage> page_;
};

// A device as the service's list reply carries it, in contrast to device(), which builds the
// parsed form. The phone id derives from the rent id, so 11 gives 5011, and the expiry is three
// days after kNow.
QJsonObject listed(int rent_id, const QString& name, int vip_id, const QString& android)
{
    return QJsonObject{{"rent_id", rent_id}, {"id", rent_id}, {"nick_name", name}, {"phone_id", 5000 + rent_id},
                       {"phone_identify", QStringLiteral("dev-%1").arg(rent_id)}, {"online_status", true},
                       {"is_shared", false}, {"android_version", android},
                       {"over_time", QString::fromStdString(in_seconds(3 * 86400))},
                       {"device_designation", QStringLiteral("AX1-%1").arg(rent_id)}, {"vip_id", vip_id},
                       {"vip_level", "V1"}};
}

TEST_F(PurchaseRenewalTest, TheFirstSwitchLoadsTheDevicesUnderTheRenewalStep)
{
    standin().set_data(QJsonObject{{"devices", QJsonArray{listed(11, "甲", 1, "13")}}});
    // The named hold keeps this reply back until release("devices"), which makes the loading state
    // observable.
    standin().script("GET", "/api/app/rent/allPhone",
                     QJsonObject{{"hold", "devices"}, {"json", QJsonObject{{"code", 200}, {"data", QJsonObject{
                         {"group", QJsonArray{}}, {"wallData", QJsonArray{listed(11, "甲", 1, "13")}}}}}}});
    // The catalogue is still loading when renew mode opens.
    standin().set_data(QJsonObject{{"system_holds", QJsonObject{{"1", "catalogue"}}}});
    // Built by hand because make_page waits for loading to finish, and the held catalogue would
    // make that wait fail.
    page_ = std::make_unique<ui::PurchasePage>(api_.get(), kSession, nullptr, [] {});
    page_->set_clock([] { return kNow; });
    page_->resize(1300, 900);
    page_->show();
    // The catalogue is requested once per vip, so two requests mean both are under way before the
    // mode changes.
    ASSERT_TRUE(wait_until([&] { return standin().count("/api/package/get", "GET") == 2; }));
    // Later checks compare against this baseline, so they measure just the requests caused by the
    // switch.
    const int before = standin().count("/api/app/rent/allPhone", "GET");
    page_->set_mode(1);
    EXPECT_TRUE(child<QWidget>("purchaseRenewTable")->isVisibleTo(page_.get()));
    EXPECT_FALSE(child<QWidget>("purchaseVipTabs")->isVisibleTo(page_.get()));
    EXPECT_FALSE(child<QWidget>("purchaseSystemOptions")->isVisibleTo(page_.get()));
    EXPECT_FALSE(child<QWidget>("purchaseQuantityStepper")->isVisibleTo(page_.get()));
    EXPECT_EQ(page_->findChildren<ui::components::LineLabel*>("purchaseStepTitle")[3]->text(), "续费套餐");
    EXPECT_EQ(status()->text(), "续费：正在加载可续费套餐...");
    EXPECT_FALSE(table()->isEnabled());
    EXPECT_EQ(empty_text(), "正在加载设备…");
    ASSERT_TRUE(wait_until([&] { return standin().count("/api/app/rent/allPhone", "GET") == before + 1; }));
    // The devices are released before the catalogue, and the wait below needs both to have
    // arrived.
    standin().release("devices");
    standin().release("catalogue");
    ASSERT_TRUE(wait_until([&] { return table()->rowCount() == 1 && !page_->packages_loading(); }));
    EXPECT_TRUE(table()->isEnabled());
    EXPECT_EQ(table()->item(0, 1)->text(), "甲");
    EXPECT_EQ(table()->item(0, 5)->text(), "3 天");
    EXPECT_EQ(empty_text(), "");
    // The count is checked again after loading, to show that the finished catalogue did not
    // trigger a second device request.
    EXPECT_EQ(standin().count("/api/app/rent/allPhone", "GET"), before + 1);
    EXPECT_EQ(cards().size(), 2);
    EXPECT_EQ(status_text(), "");
}

// Remaining time is rounded up to whole days: 1 second and 86400 seconds both give 1 day, and
// 86401 gives 2. Zero, negative and unreadable expiry times all read as expired.
TEST_F(PurchaseRenewalTest, RowsInListOrderWithEveryStartedDayCounted)
{
    std::vector<core::DeviceSummary> devices = {
        device("5001", "一秒", 1, "13", 1),          device("5002", "一天", 1, "13", 86400),
        device("5003", "一天多", 1, "13", 86401),    device("5004", "此刻", 1, "13", 0),
        device("5005", "过期", 2, "12", -86400 * 3), device("5006", "坏时间", 2, "12"),
    };
    devices[5].expiry = "not a time";
    make_page(&devices);
    EXPECT_EQ(column(0), (QStringList{"1", "2", "3", "4", "5", "6"}));
    EXPECT_EQ(column(1), (QStringList{"一秒", "一天", "一天多", "此刻", "过期", "坏时间"}));
    EXPECT_EQ(column(2)[0], "AX-5001");
    EXPECT_EQ(column(3)[4], "V2");
    EXPECT_EQ(column(4)[0], "安卓13 8+128G");
    EXPECT_EQ(column(5), (QStringList{"1 天", "1 天", "2 天", "已过期", "已过期", "已过期"}));
    // The phone id is stored with the row, so a row can be matched to its device without relying
    // on the displayed position.
    EXPECT_EQ(table()->item(1, 0)->data(Qt::UserRole).toLongLong(), 5002);
    EXPECT_EQ(ui::renewal_remaining_text(604800), "7 天");
}

// The limit is inclusive: 604800 seconds pass and 604801 do not. Expired devices are left out as
// well, so two of the four rows remain.
TEST_F(PurchaseRenewalTest, TheWeekFilterShowsDevicesUpToSevenDaysAndTheCountKeepsTheWholeList)
{
    const std::vector<core::DeviceSummary> devices = {
        device("5001", "七天", 1, "13", 604800), device("5002", "七天多", 1, "13", 604801),
        device("5003", "过期", 1, "13", -5), device("5004", "一秒", 2, "12", 1)};
    make_page(&devices);
    const QString none = "已选 <b style='color:#111111'>0</b> 台 · 共 <b>4</b> 台";
    EXPECT_EQ(child<QLabel>("purchaseRenewCount")->text(), none);
    buttons("purchaseRenewFilter")[1]->click();
    EXPECT_EQ(column(1), (QStringList{"七天", "一秒"}));
    // Row numbers restart at 1 for the filtered view and are not the positions in the full list.
    EXPECT_EQ(column(0), (QStringList{"1", "2"}));

    // Select-all under the filter ticks only the shown rows.
    child<QAbstractButton>("purchaseRenewSelectAll")->click();
    EXPECT_EQ(page_->renewal_ids(), (std::vector<std::int64_t>{5001, 5004}));
    EXPECT_EQ(child<QLabel>("purchaseRenewCount")->text(), "已选 <b style='color:#111111'>2</b> 台 · 共 <b>4</b> 台");
    EXPECT_EQ(child<QLabel>("purchaseQuantityLabel")->text(), "已选 2 台 ·");
    EXPECT_EQ(page_->quantity(), 2);

    buttons("purchaseRenewFilter")[0]->click();
    EXPECT_EQ(table()->rowCount(), 4);
    click_row(2);
    // Ids are kept in the order of ticking, so 5003 comes last although it stands before 5004 in
    // the list. The ticks made under the filter survive its removal.
    EXPECT_EQ(page_->renewal_ids(), (std::vector<std::int64_t>{5001, 5004, 5003}));
    buttons("purchaseRenewFilter")[1]->click();
    // "清空" also drops the tick the filter hides.
    child<QAbstractButton>("purchaseRenewClear")->click();
    EXPECT_TRUE(page_->renewal_ids().empty());
    EXPECT_EQ(child<QLabel>("purchaseQuantityLabel")->text(), "已选 0 台 ·");
    // With nothing ticked the quantity falls back to 1, although the label beside it says 0.
    EXPECT_EQ(page_->quantity(), 1);
    EXPECT_EQ(child<QLabel>("purchaseRenewCount")->text(), none);
}

// The order of ids and the choice of target follow different rules. Row 1 is ticked first, so 5002
// leads the ids, yet once row 0 is ticked as well its vip 1 and Android 13 become the target.
TEST_F(PurchaseRenewalTest, TheTargetComesFromTheEarliestTickedDeviceInTheList)
{
    const std::vector<core::DeviceSummary> devices = {device("5001", "A", 1, "13"), device("5002", "B", 2, "12")};
    make_page(&devices);
    click_row(1);
    EXPECT_EQ(page_->renewal_vip(), 2);
    click_row(0);
    EXPECT_EQ(page_->renewal_ids(), (std::vector<std::int64_t>{5002, 5001}));
    EXPECT_EQ(page_->renewal_vip(), 1);
    EXPECT_EQ(page_->renewal_android_version(), "13");
    // A second click on a ticked row removes its tick.
    click_row(0);
    EXPECT_EQ(page_->renewal_ids(), (std::vector<std::int64_t>{5002}));
}

// Neither "0" nor "abc" gives a positive device number. Such rows stay visible with an explaining
// tooltip, but clicks and select-all pass them over.
TEST_F(PurchaseRenewalTest, DevicesWithoutAUsableNumberCannotBeTicked)
{
    const std::vector<core::DeviceSummary> devices = {device("0", "零", 1, "13"), device("abc", "无号", 1, "13"),
                                                      device("5003", "好", 1, "13")};
    make_page(&devices);
    for (int row = 0; row < 2; ++row) {
        EXPECT_FALSE(table()->item(row, 0)->flags() & Qt::ItemIsUserCheckable) << row;
        EXPECT_EQ(table()->item(row, 1)->toolTip(), "设备缺少有效云机编号，无法续费");
        click_row(row);
    }
    EXPECT_TRUE(page_->renewal_ids().empty());
    child<QAbstractButton>("purchaseRenewSelectAll")->click();
    EXPECT_EQ(page_->renewal_ids(), (std::vector<std::int64_t>{5003}));
    // An invalid variant, unlike Qt::Unchecked, means that no check box is drawn at all.
    EXPECT_EQ(table()->item(0, 0)->data(Qt::CheckStateRole), QVariant());
    // The plan holds only the good device, in one group of one.
    QString error;
    const auto groups = page_->plan_renewal(30, &error);
    ASSERT_EQ(groups.size(), 1u) << error.toStdString();
    EXPECT_EQ(groups[0].device_ids, (std::vector<std::uint64_t>{5003}));
}

// Three states have their own text: no devices at all, devices hidden by the filter, and a failed
// load.
TEST_F(PurchaseRenewalTest, EmptyTableTexts)
{
    std::vector<core::DeviceSummary> none;
    make_page(&none);
    EXPECT_EQ(empty_text(), "名下还没有设备");
    const std::vector<core::DeviceSummary> far = {device("5001", "远", 1, "13", 30 * 86400)};
    page_->set_renewable_devices(far, QString());
    EXPECT_EQ(empty_text(), "");
    buttons("purchaseRenewFilter")[1]->click();
    EXPECT_EQ(empty_text(), "没有匹配的设备，请换个筛选条件");

    // A non-empty error wins over the list passed with it: the table is emptied and disabled even
    // though far holds a device. Plain text format shows markup in the message literally.
    page_->set_renewable_devices(far, "<b>断了</b>");
    EXPECT_EQ(empty_text(), "设备加载失败：<b>断了</b>");
    EXPECT_EQ(child<QLabel>("purchaseRenewEmptyText")->textFormat(), Qt::PlainText);
    EXPECT_FALSE(table()->isEnabled());
    EXPECT_EQ(status_text(), "<b>断了</b>");
    EXPECT_EQ(table()->rowCount(), 0);
    // The next switch into renew mode asks again.
    const int before = standin().count("/api/app/rent/allPhone", "GET");
    // A list that arrived with an error does not count as loaded, so the switch sends a request.
    // After a good list, switching back sends none.
    page_->set_mode(0);
    page_->set_mode(1);
    ASSERT_TRUE(wait_until([&] { return standin().count("/api/app/rent/allPhone", "GET") == before + 1; }));
}

// A list handed over while a request is pending replaces it, and the reply that arrives later must
// not overwrite the rows or the ticks.
TEST_F(PurchaseRenewalTest, AnEarlierRequestsReplyChangesNothing)
{
    standin().set_data(QJsonObject{{"devices", QJsonArray{listed(11, "旧", 1, "13")}}});
    standin().script("GET", "/api/app/rent/allPhone",
                     QJsonObject{{"hold", "late"}, {"json", QJsonObject{{"code", 200}, {"data", QJsonObject{
                         {"group", QJsonArray{}}, {"wallData", QJsonArray{listed(11, "旧", 1, "13")}}}}}}});
    make_page();
    page_->set_mode(1);
    // begin_renewal while loading: its ids survive an error-free list.
    page_->begin_renewal(1, "13", {5001}, {"新"});
    const std::vector<core::DeviceSummary> fresh = {device("5001", "新", 1, "13")};
    page_->set_renewable_devices(fresh, QString());
    EXPECT_EQ(page_->renewal_ids(), (std::vector<std::int64_t>{5001}));
    EXPECT_TRUE(page_->all_selected_present());
    standin().release("late");
    // There is no event to wait for when nothing should change, so the test gives the late reply a
    // fixed time to be processed.
    spin_for(500);
    EXPECT_EQ(column(1), QStringList{"新"});
    EXPECT_EQ(page_->renewal_ids(), (std::vector<std::int64_t>{5001}));
    // A list handed over at any other time clears the ticks.
    page_->set_renewable_devices(fresh, QString());
    EXPECT_TRUE(page_->renewal_ids().empty());
}

// Without ticks there is one card per duration, priced for a single device. For 30 days V1 costs
// 30 and V2 costs 40, so the card shows 30. The 25 of the "2" tier is not used, since it does not
// cover a single device.
TEST_F(PurchaseRenewalTest, NothingTickedOffersEveryRenewableDurationAtItsCheapestSingleTier)
{
    const std::vector<core::DeviceSummary> devices = {device("5001", "A", 1, "13"), device("5002", "B", 1, "13"),
                                                      device("5003", "C", 2, "12")};
    make_page(&devices);
    const QList<ui::PackageCard*> shown = cards();
    ASSERT_EQ(shown.size(), 2);  // 30 and 7 days; the 90 days are not renewable
    EXPECT_EQ(text_of(shown[0], "purchaseCardDays"), "（30 天）");
    EXPECT_EQ(text_of(shown[0], "purchaseCardPrice"), "¥30.00");
    EXPECT_EQ(text_of(shown[0], "purchaseCardUnit"), " /台起");
    EXPECT_EQ(text_of(shown[0], "purchaseCardConfiguration"), "按每台设备档位计算");
    EXPECT_EQ(text_of(shown[1], "purchaseCardPrice"), "¥5.00");
    // The card prices are starting prices, so no total is shown and confirming stays disabled
    // until a device is ticked.
    EXPECT_EQ(price(), "—");
    EXPECT_FALSE(confirm_enabled());
    EXPECT_EQ(page_->findChildren<ui::components::LineLabel*>("purchaseStepNote")[3]->text(),
              "价格按每台设备的档位计算（已选 0 台）");
}

// Devices are grouped by configuration, and each group's size picks its tier: two V1 devices at 25
// make 50, one V2 device makes 40, and the total is 90. The card shows 25, the lowest unit price
// among the groups.
TEST_F(PurchaseRenewalTest, TwoConfigurationsArePricedEachByItsOwnTier)
{
    const std::vector<core::DeviceSummary> devices = {device("5001", "A", 1, "13"), device("5003", "C", 2, "12"),
                                                      device("5002", "B", 1, "13")};
    make_page(&devices);
    click_row(2);
    click_row(1);
    click_row(0);
    const QList<ui::PackageCard*> shown = cards();
    ASSERT_EQ(shown.size(), 1);  // V2 has no 7-day package
    EXPECT_EQ(text_of(shown[0], "purchaseCardDays"), "（30 天）");
    EXPECT_EQ(text_of(shown[0], "purchaseCardPrice"), "¥25.00");
    EXPECT_EQ(price(), "¥90.00");
    EXPECT_TRUE(confirm_enabled());
    EXPECT_EQ(status_text(), "");

    const core::PurchaseRequest order = page_->build_purchase_order();
    // The flat id list keeps the order of ticking (rows 2, 1, 0), while the groups and the ids
    // within them follow the table order.
    EXPECT_EQ(order.renewal_device_ids, (std::vector<std::uint64_t>{5002, 5003, 5001}));
    ASSERT_EQ(order.renewal_groups.size(), 2u);
    EXPECT_EQ(order.renewal_groups[0].plan_id, 1);
    EXPECT_EQ(order.renewal_groups[0].package_id, 11);
    EXPECT_EQ(order.renewal_groups[0].actual_package_id, 301);
    EXPECT_EQ(order.renewal_groups[0].device_ids, (std::vector<std::uint64_t>{5001, 5002}));
    EXPECT_EQ(order.renewal_groups[0].total_price, 50);
    EXPECT_EQ(order.renewal_groups[1].package_id, 21);
    EXPECT_EQ(order.renewal_groups[1].total_price, 40);
    EXPECT_EQ(order.total_price, 90);
    // The list price equals the total here and does not use the catalogue's origin_price of 99.
    EXPECT_EQ(order.list_price, 90);
    EXPECT_EQ(order.quantity, 3);
    const QJsonObject body = transport::build_purchase_json(order, "42", true);
    EXPECT_EQ(body.value("id_list").toArray().size(), 3);
    EXPECT_TRUE(body.contains("renew_way"));
    EXPECT_EQ(body.value("groups").toArray().size(), 2);
}

// Follows a renewal from the confirmation dialog to the payment dialog, and checks that the posted
// body carries the same two groups and three ids as the order.
TEST_F(PurchaseRenewalTest, TheConfirmationListsEachConfigurationAndPaysByRenewal)
{
    const std::vector<core::DeviceSummary> devices = {device("5001", "A", 1, "13"), device("5003", "C", 2, "12"),
                                                      device("5002", "B", 1, "13")};
    make_page(&devices);
    // No device ticked: nothing opens.
    page_->open_order_confirmation();
    EXPECT_EQ(page_->findChild<QDialog*>("purchaseOrderConfirmation"), nullptr);
    click_row(2);
    click_row(1);
    click_row(0);
    page_->open_order_confirmation();
    auto* dialog = page_->findChild<QDialog*>("purchaseOrderConfirmation");
    ASSERT_NE(dialog, nullptr);
    QWidget* content = dialog->findChild<ui::WindowCanvas*>()->content_widget();
    const auto label = [&](const char* name) { return content->findChild<QLabel*>(QLatin1String(name))->text(); };
    EXPECT_EQ(label("orderDialogConfiguration"), "续费 3 台设备");
    EXPECT_EQ(label("orderDialogDetail"), "30天卡（30 天）· 在线支付");
    // The cells of each row are joined with a bar, so one comparison covers both the texts and
    // their order.
    QStringList rows;
    for (QWidget* row : content->findChildren<QWidget*>("orderDialogRenewRow")) {
        QStringList cells;
        for (QLabel* cell : row->findChildren<QLabel*>())
            cells << cell->text();
        rows << cells.join('|');
    }
    EXPECT_EQ(rows, (QStringList{"L · 安卓13 8+128G|2 台 × ¥25.00|¥50.00", "L · 安卓12 8+128G|1 台 × ¥40.00|¥40.00"}));
    EXPECT_EQ(label("orderDialogAmount"), "¥90.00");
    // The row widgets named orderDialogRow must be absent when the renewal rows are shown.
    EXPECT_TRUE(content->findChildren<QWidget*>("orderDialogRow").isEmpty());

    // The agreement is ticked before paying.
    content->findChild<QAbstractButton*>("purchaseAgreementCheck")->click();
    content->findChild<QAbstractButton*>("orderDialogPay")->click();
    ASSERT_NE(page_->payment_dialog(), nullptr);
    ASSERT_TRUE(wait_until([&] { return standin().count("/api/app/rent/RenewRentPhone", "POST") == 1; }));
    // A renewal goes to its own endpoint, so the genCode request must not have been sent.
    EXPECT_EQ(standin().count("/api/app/pay/genCode", "POST"), 0);
    const QJsonObject body = QJsonDocument::fromJson(
        test::StandIn::body(standin().requests("/api/app/rent/RenewRentPhone", "POST")[0].toObject())).object();
    EXPECT_EQ(body.value("groups").toArray().size(), 2);
    EXPECT_EQ(body.value("id_list").toArray().size(), 3);
    QWidget* panel = page_->payment_dialog()->panel();
    EXPECT_EQ(panel->findChild<QLabel*>("paymentOrderPackage")->text(), "续费 · 3 台设备");
    EXPECT_EQ(panel->findChild<QLabel*>("paymentOrderConfig")->text(), "30 天");
    EXPECT_EQ(panel->findChild<QLabel*>("paymentPaidMembership")->text(), "会员");
    EXPECT_EQ(panel->findChild<QLabel*>("paymentReceiptGoods")->text(), "续费 · 30 天");
    // The state changes once replies arrive, so it is waited for before the dialog is closed.
    ASSERT_TRUE(wait_until([&] { return page_->payment_state() == ui::PurchasePage::PaymentAwaitingScan; }));
    page_->payment_dialog()->reject();
}

TEST_F(PurchaseRenewalTest, GroupTotalsRoundHalvesAwayFromZero)
{
    // Set before make_page, because the page fetches the catalogue while it loads. 0.125 is exact
    // in binary, so it is a true tie: rounding half to even would give 0.12, while rounding away
    // from zero gives 0.13.
    standin().set_data(QJsonObject{{"systems", QJsonObject{{"1", QJsonArray{system(11, "13", {package(1, 30, QJsonObject{{"1", 0.125}})})}}}}});
    const std::vector<core::DeviceSummary> devices = {device("5001", "A", 1, "13")};
    make_page(&devices);
    click_row(0);
    EXPECT_EQ(page_->plan_renewal(30, nullptr).at(0).total_price, 0.13);
    EXPECT_EQ(price(), "¥0.13");
}

// Durations are tried in turn, and one that a ticked configuration cannot supply is dropped. When
// none is left, the status shows the reason the last one failed.
TEST_F(PurchaseRenewalTest, WhenNoDurationIsLeftTheLastReasonShows)
{
    struct Case {
        const char* what;
        std::vector<core::DeviceSummary> devices;
        QString status;
    };
    // In the first case 30 days fail on V2, then 7 days fail on V1, so the message names 7 days.
    // In the second no system has Android 9, so there is no configuration to price.
    const Case cases[] = {
        {"a configuration lacks the duration", {device("5001", "A", 1, "13"), device("5003", "C", 2, "12")},
         "所选配置没有共同的 7 天续费套餐"},
        {"no system for the configuration", {device("5001", "A", 1, "9")}, "未找到所选设备对应配置的真实续费套餐"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // V2 keeps only a 7-day package here, so 30 days fail on it first.
        standin().set_data(QJsonObject{{"systems", QJsonObject{
            {"1", QJsonArray{system(11, "13", {package(301, 30, QJsonObject{{"1", 30}})})}},
            {"2", QJsonArray{system(21, "12", {package(304, 7, QJsonObject{{"1", 40}})})}}}}});
        make_page(&c.devices);
        child<QAbstractButton>("purchaseRenewSelectAll")->click();
        EXPECT_TRUE(cards().isEmpty());
        EXPECT_EQ(status_text(), c.status);
        EXPECT_EQ(price(), "—");
        EXPECT_FALSE(confirm_enabled());
    }
    // The sole tier is for three devices, so ticking one finds the package but no matching price.
    standin().set_data(QJsonObject{{"systems", QJsonObject{{"1", QJsonArray{system(11, "13", {package(301, 30, QJsonObject{{"3", 30}})})}}}}});
    const std::vector<core::DeviceSummary> one = {device("5001", "A", 1, "13")};
    make_page(&one);
    click_row(0);
    EXPECT_EQ(status_text(), "所选配置台数未匹配服务端续费价目");
    // With no systems at all the message appears before anything is ticked.
    standin().set_data(QJsonObject{{"systems", QJsonObject{}}});
    make_page(&one);
    EXPECT_EQ(status_text(), "暂无可续费套餐");
}

// One unknown id blocks the whole order: 5001 could be priced alone, but no partial price is
// shown. The quantity still counts both ids.
TEST_F(PurchaseRenewalTest, RenewalOfADeviceMissingFromTheListCannotBeOrdered)
{
    const std::vector<core::DeviceSummary> devices = {device("5001", "A", 1, "13")};
    make_page(&devices);
    page_->begin_renewal(1, "13", {5001, 9999}, {"A", "X"});
    EXPECT_FALSE(page_->all_selected_present());
    EXPECT_EQ(price(), "—");
    EXPECT_FALSE(confirm_enabled());
    EXPECT_EQ(status_text(), "所选设备不在当前可续费列表，请刷新后重选");
    EXPECT_EQ(page_->quantity(), 2);
    page_->open_order_confirmation();
    EXPECT_EQ(page_->findChild<QDialog*>("purchaseOrderConfirmation"), nullptr);
}

TEST_F(PurchaseRenewalTest, ARenewalFromElsewhereKeepsAVipIdBeyond32Bits)
{
    const std::vector<core::DeviceSummary> devices = {device("5001", "A", 1, "13")};
    make_page(&devices);
    // 9999 is not in the list, so the vip must come from the argument and not from a row. Cut to
    // 32 bits, 5000000001 would become 705032705.
    page_->begin_renewal(5000000001LL, "13", {9999}, {"X"});
    EXPECT_EQ(page_->renewal_vip(), 5000000001LL);
}

// Although the listed device belongs to level 1, a failure at either level removes the whole
// offer. The messages are joined by level, giving a before b, whatever order they were seeded in.
TEST_F(PurchaseRenewalTest, AFailedSystemRequestOfAnyLevelEmptiesTheWholeOffer)
{
    standin().set_data(QJsonObject{{"system_errors", QJsonObject{{"2", "b"}, {"1", "a"}}}});
    const std::vector<core::DeviceSummary> devices = {device("5001", "A", 1, "13")};
    page_ = std::make_unique<ui::PurchasePage>(api_.get(), kSession, nullptr, [] {});
    page_->resize(1300, 900);
    page_->show();
    // The request count is part of the condition so that the wait cannot end before both vip
    // requests have gone out.
    ASSERT_TRUE(wait_until([&] { return !page_->packages_loading() && standin().count("/api/package/get", "GET") == 2; }));
    page_->set_renewable_devices(devices, QString());
    page_->set_mode(1);
    ASSERT_TRUE(wait_until([&] { return !page_->packages_loading(); }));
    EXPECT_TRUE(cards().isEmpty());
    EXPECT_EQ(status_text(), "套餐加载失败：a；b");
}

TEST_F(PurchaseRenewalTest, ACardClickSelectsItsDurationAndARebuildKeepsIt)
{
    const std::vector<core::DeviceSummary> devices = {device("5001", "A", 1, "13")};
    make_page(&devices);
    click_row(0);
    ASSERT_EQ(cards().size(), 2);
    EXPECT_EQ(price(), "¥30.00");
    // cards() is called afresh each time, because a rebuild may replace the widgets.
    QTest::mouseClick(cards()[1], Qt::LeftButton, {}, cards()[1]->rect().center());
    ASSERT_TRUE(wait_until([&] { return price() == "¥5.00"; }));
    EXPECT_EQ(page_->build_purchase_order().days, 7);
    // A rebuild (filter change) keeps the 7 days.
    buttons("purchaseRenewFilter")[1]->click();
    buttons("purchaseRenewFilter")[0]->click();
    EXPECT_EQ(page_->build_purchase_order().days, 7);
    EXPECT_TRUE(cards()[1]->property("selected").toBool());
}

// Leaving renew mode clears the ticks and the target vip but keeps the device list, so coming back
// shows the same row unticked.
TEST_F(PurchaseRenewalTest, BuyModeDropsTheTicksAndRenewModeReusesTheList)
{
    const std::vector<core::DeviceSummary> devices = {device("5001", "A", 1, "13")};
    make_page(&devices);
    click_row(0);
    EXPECT_EQ(page_->renewal_vip(), 1);
    const int before = standin().count("/api/app/rent/allPhone", "GET");
    page_->set_mode(0);
    EXPECT_TRUE(page_->renewal_ids().empty());
    EXPECT_EQ(page_->renewal_vip(), 0);
    EXPECT_EQ(child<QLabel>("purchaseQuantityLabel")->text(), "购买台数");
    page_->set_mode(1);
    EXPECT_EQ(table()->rowCount(), 1);
    EXPECT_EQ(table()->item(0, 0)->checkState(), Qt::Unchecked);
    // Gives an unwanted request time to reach the service before the count is compared.
    spin_for(200);
    EXPECT_EQ(standin().count("/api/app/rent/allPhone", "GET"), before);
}

}  // namespace
