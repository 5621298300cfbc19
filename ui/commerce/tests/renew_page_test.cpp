#include "ui/commerce/renew_page.h"

#include "transport/api/real_api_client.h"
#include "transport/api/tests/api_test_env.h"
#include "tests/support/log_capture.h"
#include "tests/support/wait.h"
#include "ui/components/form_dialog.h"
#include "ui/components/list_table.h"
#include "tests/support/qstring_print.h"
#include "tests/support/file_environment.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGridLayout>
#include <QJsonArray>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

using namespace orvane;
using orvane::test::standin;
using orvane::test::wait_until;

namespace {

// Nothing reads this pointer; its initialiser is what registers the environment for the tests
// here.
const auto* const env = orvane::test::add_file_environment(__FILE__, new orvane::test::ApiTestEnvironment);

// The token has to match the tokens entry in the server data, which maps it to the same user id.
const core::UserSession kSession{"42", "Someone", "tok-1"};
const QDateTime kNow(QDate(2026, 6, 1), QTime(12, 0, 0));

// Offsets count from kNow, not from the real time, so an expiry keeps the same distance to the
// page's clock on every run. Negative values give devices that have already expired.
QString stamp(qint64 seconds_from_now)
{
    return kNow.addSecs(seconds_from_now).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}
std::string expiry_in(qint64 seconds_from_now) { return stamp(seconds_from_now).toStdString(); }

// The server's form of one device. phone_id is 5000 plus the rent id, so a request shows which of
// the two numbers it carries: rent id 11 goes with 5011. Every device expires 40 days after kNow.
QJsonObject device_json(int rent_id, const QString& name, int vip, const QString& level, const QString& android)
{
    return QJsonObject {{"rent_id", rent_id}, {"id", rent_id}, {"nick_name", name}, {"phone_id", 5000 + rent_id},
                        {"phone_identify", QStringLiteral("dev-%1").arg(rent_id)}, {"online_status", true},
                        {"is_shared", false}, {"android_version", android}, {"over_time", stamp(40 * 86400)},
                        {"device_designation", QStringLiteral("AX1-%1").arg(rent_id)}, {"vip_id", vip},
                        {"vip_level", level}, {"configuration_tier", "8+128G"}};
}

QJsonObject vip(int id, const QString& name, int memory, int storage)
{
    // device_json is a string that itself holds JSON, not a nested object, so the page has to
    // parse it a second time.
    return QJsonObject {{"id", id}, {"vip_name", name},
                        {"device_json", QStringLiteral(R"({"memory":%1,"storage":%2})").arg(memory).arg(storage)}};
}

// The already parsed counterpart of device_json(), for tests that hand devices to set_devices
// directly. It keeps the 5000 offset, so "42" gets phone id "5042"; the expiry is left to the
// caller.
core::DeviceSummary summary(const std::string& rent_id, const std::string& name, const std::string& level, int vip,
                            const std::string& android, const std::string& expiry)
{
    core::DeviceSummary d;
    d.rent_id = rent_id;
    d.phone_id = std::to_string(5000 + std::atoi(rent_id.c_str()));
    d.nick_name = name;
    d.device_designation = "AX1-" + rent_id;
    d.plan_name = level;
    d.plan_id = vip;
    d.android_version = android;
    d.hardware_text = "8+128G";
    d.expiry = expiry;
    return d;
}

// One call of the page's renewal callback. numbers and names run in parallel, one entry per device
// in the order the page passed them.
struct Request {
    int vip = 0;
    std::string android;
    std::vector<std::int64_t> numbers;
    std::vector<std::string> names;
};

class RenewPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        standin().reset();
        // Must be in place before make_page(), since the page starts loading when it is built.
        // Devices 11 and 13 share level V1 and Android 12, while 12 has V2 and Android 13; the
        // filter and batch tests rely on this split.
        standin().set_data(QJsonObject {
            {"tokens", QJsonObject {{"tok-1", "42"}}},
            {"vips", QJsonArray {vip(1, "V1", 8, 128), vip(2, "V2", 12, 256)}},
            {"devices", QJsonArray {device_json(11, "甲", 1, "V1", "12"), device_json(12, "乙", 2, "V2", "13"),
                                    device_json(13, "丙", 1, "V1", "12")}}});
        // Emptied before the page exists, because loaded() accepts any matching line and one left
        // by an earlier test would end the wait at once.
        orvane::test::clear_log();
        qInstallMessageHandler(orvane::test::capture_log_message);
        api_ = std::make_unique<transport::RealApiClient>();
    }
    void TearDown() override
    {
        // The page holds a plain pointer to the client, so it has to go first. The log handler is
        // taken off last and still catches messages from both destructors.
        page_.reset();
        api_.reset();
        qInstallMessageHandler(nullptr);
    }

    ui::RenewPage* make_page()
    {
        page_ = std::make_unique<ui::RenewPage>(
            api_.get(), kSession,
            [this](int vip, std::string android, std::vector<std::int64_t> numbers, std::vector<std::string> names) {
                requests_.push_back({vip, std::move(android), std::move(numbers), std::move(names)});
            });
        // Set before the event loop runs, so that the first rows are already reckoned from kNow.
        page_->set_clock([] { return kNow; });
        // Read before any event runs: the load may well end while the window
        // is being exposed.
        first_status_ = status();
        page_->resize(1300, 800);
        page_->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(page_.get()));
        return page_.get();
    }
    // Stays true once any load has ended since the log was last cleared. For a later load, compare
    // the number of lines or call clear_log() first.
    bool loaded() { return !orvane::test::logged(QStringLiteral("[cloud] renew load")).isEmpty(); }
    QString status() { return page_->findChild<QLabel*>("renewStatus")->text(); }
    QTabBar* tabs() { return page_->findChild<QTabBar*>("renewVipTabs"); }
    ui::components::ListTable* table() { return page_->findChild<ui::components::ListTable*>("renewDeviceTable"); }
    QPushButton* button(const char* name) { return page_->findChild<QPushButton*>(QString::fromLatin1(name)); }
    // The configuration buttons in grid order (the replaced ones are gone
    // from the grid, though deleted only later).
    QList<QPushButton*> config_buttons()
    {
        // Walks the layout's own items, because a search by type would also find replaced buttons
        // still waiting for deletion. Without a grid the list is empty, which the tests read as no
        // configuration row.
        QList<QPushButton*> out;
        auto* grid = page_->findChild<QGridLayout*>();
        for (int i = 0; grid && i < grid->count(); ++i)
            if (auto* b = qobject_cast<QPushButton*>(grid->itemAt(i)->widget()))
                out << b;
        return out;
    }
    // A real left (or right) click in a cell of the table.
    void click_cell(int row, int column, Qt::MouseButton which = Qt::LeftButton)
    {
        // visualRect gives viewport coordinates, so the click goes to the viewport and not to the
        // table itself. It lands 4 pixels inside the left edge, at mid height.
        const QRect rect = table()->visualRect(table()->model()->index(row, column));
        QTest::mouseClick(table()->viewport(), which, {}, QPoint(rect.left() + 4, rect.center().y()));
    }
    std::vector<std::string> ticked() { return {page_->ticked_ids().begin(), page_->ticked_ids().end()}; }

    std::unique_ptr<transport::RealApiClient> api_;
    std::unique_ptr<ui::RenewPage> page_;
    std::vector<Request> requests_;
    QString first_status_;
};

TEST_F(RenewPageTest, LoadsDevicesAndLevelsIntoTabsAndTable)
{
    make_page();
    EXPECT_EQ(first_status_, "续费：正在加载可续费设备...");
    ASSERT_TRUE(wait_until([&] { return loaded(); }));
    EXPECT_EQ(standin().count("/api/app/rent/allPhone", "GET"), 1);
    // Only a lower bound, since one load may ask for this list more than once.
    EXPECT_GE(standin().count("/api/package/vip", "GET"), 1);
    EXPECT_EQ(orvane::test::logged(QStringLiteral("[cloud] renew load")),
              QStringList{"[cloud] renew load vips= 2 devices= 3"});
    // One tab for all devices plus one per level: 1 + 2 = 3, although V1 has two devices.
    ASSERT_EQ(tabs()->count(), 3);
    EXPECT_EQ(tabs()->tabText(0), "全部");
    EXPECT_EQ(tabs()->tabText(1), "V1");
    EXPECT_EQ(tabs()->tabText(2), "V2");
    EXPECT_EQ(table()->rowCount(), 3);
    EXPECT_EQ(status(), "共 3 台可续费设备");
    EXPECT_TRUE(config_buttons().isEmpty());

    // A level: its configuration row, "全部" plus the VIP options of that name.
    tabs()->setCurrentIndex(1);
    const QList<QPushButton*> options = config_buttons();
    ASSERT_EQ(options.size(), 2);
    EXPECT_EQ(options[1]->text(), "安卓12 8+128G");
    EXPECT_EQ(table()->rowCount(), 2);

    // set_devices asks only for the VIP list.
    const int device_requests = standin().count("/api/app/rent/allPhone", "GET");
    const int vip_requests = standin().count("/api/package/vip", "GET");
    page_->set_devices({summary("21", "<b>坏</b>", "", 1, "12", expiry_in(86400))}, QString());
    ASSERT_TRUE(wait_until([&] { return standin().count("/api/package/vip", "GET") == vip_requests + 1; }));
    // The request being counted does not mean its reply has been handled, so the tabs need a wait
    // of their own.
    ASSERT_TRUE(wait_until([&] { return tabs()->count() == 1; }));
    EXPECT_EQ(standin().count("/api/app/rent/allPhone", "GET"), device_requests);
    // No level at all: only "全部", no configuration row, the device still listed.
    EXPECT_EQ(status(), "续费：当前没有可续费的设备");
    EXPECT_TRUE(config_buttons().isEmpty());
    ASSERT_EQ(table()->rowCount(), 1);
    EXPECT_EQ(table()->item(0, 1)->text(), "<b>坏</b>");
}

TEST_F(RenewPageTest, RemainingDaysFromTheClock)
{
    make_page();
    ASSERT_TRUE(wait_until([&] { return loaded(); }));
    struct Case {
        QString expiry;
        QString text;
        bool highlighted;
    };
    // Days are rounded up. -5 hours is about -0.2 days and becomes 0, still "remaining"; -30 hours
    // is -1.25 and becomes -1, expired by one day. One second over 30 days already makes 31. The
    // highlight covers 30 days and below, and an unreadable expiry gets neither a count nor the
    // colour.
    const Case cases[] = {
        {stamp(-5 * 3600), "剩余 0 天", true},       {stamp(-30 * 3600), "已过期 1 天", true},
        {stamp(30 * 86400), "剩余 30 天", true},      {stamp(30 * 86400 + 1), "剩余 31 天", false},
        {"bad", "未知", false},
    };
    std::vector<core::DeviceSummary> devices;
    // All five share a level and are listed in this order, so row i can be checked against
    // cases[i].
    for (int i = 0; i < 5; ++i)
        devices.push_back(summary(std::to_string(31 + i), "d", "V1", 1, "12", cases[i].expiry.toStdString()));
    // The first load has already logged its line, so the end of the second shows only as a higher
    // count.
    const int before = orvane::test::logged(QStringLiteral("[cloud] renew load")).size();
    page_->set_devices(devices, QString());
    ASSERT_TRUE(wait_until([&] { return orvane::test::logged(QStringLiteral("[cloud] renew load")).size() > before; }));
    ASSERT_EQ(table()->rowCount(), 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(table()->item(i, 5)->text(), cases[i].text) << i;
        const bool red = table()->item(i, 5)->foreground().color() == QColor("#b2463e");
        EXPECT_EQ(red, cases[i].highlighted) << i;
    }
}

TEST_F(RenewPageTest, SevenOptionsFillTwoGridRowsAndAnEmptyOptionEmptiesTheTable)
{
    // Seven plans share one level name and differ in memory, so they all land under a single tab.
    // With the "all" button in front that makes eight buttons.
    QJsonArray vips;
    for (int i = 1; i <= 7; ++i)
        vips.append(vip(i, "V1", i, 128));
    standin().set_data(QJsonObject {{"tokens", QJsonObject {{"tok-1", "42"}}}, {"vips", vips},
                                    {"devices", QJsonArray {device_json(11, "甲", 1, "V1", "13")}}});
    make_page();
    ASSERT_TRUE(wait_until([&] { return loaded(); }));
    tabs()->setCurrentIndex(1);
    const QList<QPushButton*> options = config_buttons();
    ASSERT_EQ(options.size(), 8);
    auto* grid = qobject_cast<QGridLayout*>(options[0]->parentWidget()->layout());
    ASSERT_NE(grid, nullptr);
    for (int k = 0; k < 8; ++k) {
        int row = 0, column = 0, rs = 0, cs = 0;
        grid->getItemPosition(grid->indexOf(options[k]), &row, &column, &rs, &cs);
        // Six buttons fill a row: button 5 ends row 0, and button 7 sits at row 1, column 1.
        EXPECT_EQ(row, k / 6) << k;
        EXPECT_EQ(column, k % 6) << k;
    }
    // Plan 1 shows the Android 13 of its device. Plan 7 has no device and shows 12.
    EXPECT_EQ(options[1]->text(), "安卓13 1+128G");
    EXPECT_EQ(options[7]->text(), "安卓12 7+128G");
    // No device has plan 7, so this filter leaves nothing to list and the table is hidden, not
    // just emptied.
    options[7]->click();
    EXPECT_EQ(table()->rowCount(), 0);
    EXPECT_FALSE(table()->isVisible());
    EXPECT_EQ(status(), "当前筛选条件下没有可续费的设备");
}

TEST_F(RenewPageTest, TicksByMouseSurviveConfigurationNotTabs)
{
    make_page();
    ASSERT_TRUE(wait_until([&] { return loaded(); }));
    // Columns 1-5 toggle; the button column and right clicks do not.
    click_cell(0, 1);
    EXPECT_EQ(ticked(), std::vector<std::string>{"11"});
    // A second click on the same row, though in another column, takes the tick back: the whole row
    // is one toggle.
    click_cell(0, 5);
    EXPECT_TRUE(ticked().empty());
    click_cell(1, 6);
    click_cell(1, 2, Qt::RightButton);
    EXPECT_TRUE(ticked().empty());
    click_cell(1, 3);
    EXPECT_EQ(ticked(), std::vector<std::string>{"12"});
    auto* label = page_->findChild<QLabel*>("renewSelectedLabel");
    EXPECT_TRUE(label->isVisible());
    EXPECT_EQ(label->text(), "已选择 1 台设备");
    EXPECT_TRUE(button("renewBatchButton")->isVisible());

    // Select all ticks every shown row, then unticks them.
    button("renewSelectAllButton")->click();
    EXPECT_EQ(ticked().size(), 3u);
    EXPECT_EQ(button("renewSelectAllButton")->text(), "取消全选");
    button("renewSelectAllButton")->click();
    EXPECT_TRUE(ticked().empty());
    EXPECT_FALSE(label->isVisible());
    EXPECT_FALSE(button("renewBatchButton")->isVisible());

    // A configuration change keeps ticks; a tab change drops them.
    tabs()->setCurrentIndex(1);
    click_cell(0, 1);
    EXPECT_EQ(ticked(), std::vector<std::string>{"11"});
    // Device 11 matches this option, so its row stays in view while the filter changes.
    config_buttons()[1]->click();
    EXPECT_EQ(ticked(), std::vector<std::string>{"11"});
    tabs()->setCurrentIndex(2);
    EXPECT_TRUE(ticked().empty());
}

TEST_F(RenewPageTest, RequestsCarryNumbersNamesAndTheFirstDevicesPlan)
{
    make_page();
    ASSERT_TRUE(wait_until([&] { return loaded(); }));
    // Four devices of one plan; only 42 runs Android 13. The two given odd ids below cover the
    // fallback from phone id to rent id and the case where neither is a number.
    std::vector<core::DeviceSummary> devices = {
        summary("41", "", "V1", 1, "12", expiry_in(86400)), summary("42", "乙", "V1", 1, "13", expiry_in(86400)),
        summary("43", "丙", "V1", 1, "12", expiry_in(86400)), summary("44", "丁", "V1", 1, "12", expiry_in(86400))};
    devices[0].phone_id = "none";  // numbered by its rent id, named by its designation
    devices[3].phone_id = "x";
    devices[3].rent_id = "x";
    const int before = orvane::test::logged(QStringLiteral("[cloud] renew load")).size();
    page_->set_devices(devices, QString());
    ASSERT_TRUE(wait_until([&] { return orvane::test::logged(QStringLiteral("[cloud] renew load")).size() > before; }));

    // Nothing ticked.
    button("renewSelectedButton")->setEnabled(true);
    button("renewSelectedButton")->click();
    EXPECT_EQ(status(), "续费：请先选择需要续费的设备");
    EXPECT_TRUE(requests_.empty());

    // A row's own button: one device.
    auto* row_button = qobject_cast<QAbstractButton*>(table()->cellWidget(1, 6));
    ASSERT_NE(row_button, nullptr);
    row_button->click();
    ASSERT_EQ(requests_.size(), 1u);
    // The phone id is preferred over the rent id: 5042, not 42.
    EXPECT_EQ(requests_[0].numbers, std::vector<std::int64_t>{5042});
    EXPECT_EQ(requests_[0].names, std::vector<std::string>{"乙"});
    EXPECT_EQ(requests_[0].android, "13");
    EXPECT_TRUE(orvane::test::logged(QStringLiteral("[cloud] renew request"))
                    .contains("[cloud] renew request vip= 1 android= 13 devices= 1"));

    // Ticked 12 and 13 in view: one request with the first device's plan.
    click_cell(0, 1);
    click_cell(1, 1);
    button("renewSelectedButton")->click();
    ASSERT_EQ(requests_.size(), 2u);
    EXPECT_EQ(requests_[1].android, "12");
    // Device 41 has no numeric phone id and falls back to its rent id, while its neighbour keeps
    // the phone id. Both lists follow the row order.
    EXPECT_EQ(requests_[1].numbers, (std::vector<std::int64_t>{41, 5042}));
    EXPECT_EQ(requests_[1].names, (std::vector<std::string>{"AX1-41", "乙"}));

    // A device without any usable number is refused as a whole.
    click_cell(3, 1);
    button("renewSelectedButton")->click();
    EXPECT_EQ(requests_.size(), 2u);
    EXPECT_EQ(status(), "续费：设备编号无效：丁");
}

TEST_F(RenewPageTest, BatchAcrossAndroidVersionsAsksFirst)
{
    make_page();
    ASSERT_TRUE(wait_until([&] { return loaded(); }));
    // Devices 11 (12), 12 (13), 13 (12) all ticked.
    button("renewSelectAllButton")->click();
    // Cancelling comes first and must leave the ticks in place, as the second round works on the
    // same selection. The single request counted after the loop is the confirmed one.
    for (const bool confirm : {false, true}) {
        // The question blocks in its own event loop: answer it from a timer.
        QTimer retry;
        QObject::connect(&retry, &QTimer::timeout, [confirm] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                // A dialog that was already answered can linger as a hidden top-level window, so
                // only a visible one counts. If none is up yet, nothing is clicked and the next
                // timeout tries again.
                if (w->objectName() != "appMessageDialog" || !w->isVisible())
                    continue;
                auto* dialog = qobject_cast<ui::components::FormDialog*>(w);
                if (auto* b = dialog ? dialog->panel()->findChild<QAbstractButton*>(
                                           confirm ? "appMessageSubmit" : "appMessageCancel")
                                     : nullptr)
                    b->click();
            }
        });
        retry.start(50);
        // Returns only after the question has been answered, so the timer must be running before
        // this click and can be stopped right after it.
        button("renewBatchButton")->click();
        retry.stop();
    }
    ASSERT_EQ(requests_.size(), 1u);
    EXPECT_EQ(requests_[0].android, "12");
    // The first ticked device sets the version, 12. Device 12 runs Android 13 and is left out, so
    // three ticks yield two numbers.
    EXPECT_EQ(requests_[0].numbers, (std::vector<std::int64_t>{5011, 5013}));
    EXPECT_EQ(ticked().size(), 3u);  // the request leaves the ticks alone
}

TEST_F(RenewPageTest, AFailedDeviceListKeepsRows)
{
    make_page();
    ASSERT_TRUE(wait_until([&] { return loaded(); }));
    ASSERT_EQ(table()->rowCount(), 3);
    // A device list that failed keeps the rows; the status tells why, literally.
    page_->set_devices({}, "<b>坏</b>");
    ASSERT_TRUE(wait_until([&] { return status() == "续费：<b>坏</b>"; }));
    EXPECT_EQ(page_->findChild<QLabel*>("renewStatus")->textFormat(), Qt::PlainText);
    EXPECT_EQ(table()->rowCount(), 3);
}

TEST_F(RenewPageTest, OnlyTheNewestLoadChangesThePage)
{
    make_page();
    ASSERT_TRUE(wait_until([&] { return loaded(); }));
    // The first reload's VIP list (other configurations) is held back; its
    // header tells its reply from the others. A load asks for the VIP list
    // twice (for the page and for the devices' plan texts), so the count of
    // requests and replies says nothing about which one is the held one.
    standin().script("GET", "/api/package/vip",
                     QJsonObject {{"hold", "older"},
                                  {"once", true},
                                  {"headers", QJsonArray {QJsonArray {"X-Held", "older"}}},
                                  {"json", QJsonObject {{"code", 200},
                                                        {"data", QJsonArray {vip(1, "V1", 4, 64), vip(2, "V2", 4, 64)}}}}});
    bool held_answered = false;
    // Connected before the reply is released, so its arrival cannot be missed. The flag stays set
    // once the marked reply has been seen, whatever replies follow.
    QObject::connect(api_->network(), &QNetworkAccessManager::finished, page_.get(), [&](QNetworkReply* reply) {
        held_answered |= reply->hasRawHeader("X-Held");
    });
    // Drops the line of the initial load, so loaded() below can only be satisfied by one of the
    // two reloads.
    orvane::test::clear_log();
    const int asked = standin().count("/api/package/vip", "GET");
    QTest::mouseClick(button("renewRefreshButton"), Qt::LeftButton);
    // The first reload's request has to reach the server before the second click. Otherwise the
    // one held answer could go to the second reload and the order under test would be reversed.
    ASSERT_TRUE(wait_until([&] { return standin().count("/api/package/vip", "GET") > asked; }))
        << "the first reload asked for no VIP list";
    QTest::mouseClick(button("renewRefreshButton"), Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return loaded(); })) << "the second reload did not end";
    // Confirms the intended order: the newer load has ended while the older reply is still
    // outstanding.
    EXPECT_FALSE(held_answered);

    standin().release("older");
    ASSERT_TRUE(wait_until([&] { return held_answered; })) << "the held VIP list never came back";
    // Still a single line after the late reply: the overtaken load neither reports an end nor
    // counts as a second one.
    EXPECT_EQ(orvane::test::logged(QStringLiteral("[cloud] renew load")),
              QStringList {"[cloud] renew load vips= 2 devices= 3"});
    EXPECT_EQ(table()->rowCount(), 3);
    tabs()->setCurrentIndex(1);
    const QList<QPushButton*> options = config_buttons();
    ASSERT_EQ(options.size(), 2);
    // The older list would have made this 4+64G.
    EXPECT_EQ(options[1]->text(), "安卓12 8+128G");
}

}  // namespace
