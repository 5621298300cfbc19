/*
 * Runs the purchase page with a real API client against the test service behind standin(), and
 * checks what it asks, shows and would order. The page asks for the tier list, then for the
 * systems of each tier entry, and turns the replies into tabs, system options, package cards and a
 * total. The service is shared by the tests, so SetUp resets it and loads default data, and a test
 * replaces single keys before it builds its page. Replies, layout passes and some clicks take
 * effect on a later turn of the event loop, so most checks first wait for a condition. Widgets are
 * found by object name.
 */
#include "ui/commerce/purchase_page.h"

#include "transport/api/commerce_readers.h"
#include "transport/api/real_api_client.h"
#include "transport/api/tests/api_test_env.h"
#include "tests/support/log_capture.h"
#include "tests/support/qstring_print.h"
#include "tests/support/wait.h"
#include "ui/commerce/package_card.h"
#include "ui/commerce/package_card_text.h"
#include "ui/components/button.h"
#include "ui/components/line_label.h"
#include "ui/components/quantity_stepper.h"
#include "ui/components/vip_tabs.h"
#include "tests/support/file_environment.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBoxLayout>
#include <QGridLayout>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include <memory>

using namespace orvane;
using orvane::test::spin_for;
using orvane::test::standin;
using orvane::test::wait_until;

namespace {

// The initialiser runs before main, so the environment is registered before the tests start.
const auto* const env = orvane::test::add_file_environment(__FILE__, new orvane::test::ApiTestEnvironment);

// The token and the id must agree with the "tokens" entry that SetUp gives the service.
const core::UserSession kSession{"42", "Someone", "tok-1"};

// The device data is a JSON text inside the JSON object. Its memory and storage appear in the
// option texts, for example as "8+128G".
QJsonObject vip(int id, const QString& name, const QString& device_json = R"({"memory":8,"storage":128})")
{
    return QJsonObject{{"id", id}, {"vip_name", name}, {"device_json", device_json}};
}

// The price is an object from quantity ranges to a unit price, not one number. origin_price is
// fixed at 99, so a list price wrongly taken from it would stand out in the order test.
QJsonObject package(qint64 id, const QString& title, double day, const QJsonObject& price,
                    const QString& activate_name = QString())
{
    return QJsonObject{{"actually_package_id", id}, {"title", title}, {"tag", ""}, {"activate_name", activate_name},
                       {"day", day}, {"origin_price", 99}, {"renew_display", true}, {"price", price}};
}

QJsonObject system(int id, const QString& level, const QString& version, const QJsonArray& packages)
{
    return QJsonObject{{"id", id}, {"vip_level", level}, {"system_version_name", version},
                       {"activate_package", packages}};
}

// Unit prices by quantity. A lone number opens a range without an upper end, so 100 devices cost 8
// each. Five devices fit both "1~5" and "5~10", and the range that starts higher wins: the unit
// price is 9.
const QJsonObject kTiers{{"1~5", 10}, {"5~10", 9}, {"10", 8}};

class PurchasePageTest : public ::testing::Test {
protected:
    // Default data: two tiers with one system each. The first has a package with tiered prices and
    // one sold from two devices up; the second has a package that costs 0.
    void SetUp() override
    {
        standin().reset();
        standin().set_data(QJsonObject{
            {"tokens", QJsonObject{{"tok-1", "42"}}},
            {"vips", QJsonArray{vip(1, "V1"), vip(2, "V2", R"({"memory":12,"storage":256})")}},
            {"systems", QJsonObject{
                {"1", QJsonArray{system(11, "L1", "12", {package(301, "月卡", 30, kTiers, "30天"),
                                                        package(302, "周卡", 7.5, QJsonObject{{"2", 5}})})}},
                {"2", QJsonArray{system(21, "L2", "13", {package(303, "季卡", 90, QJsonObject{{"1", 0}})})}}}}});
        orvane::test::clear_log();
        // Qt's messages go to the log capture for the length of a test; TearDown puts the default
        // handler back.
        qInstallMessageHandler(orvane::test::capture_log_message);
        api_ = std::make_unique<transport::RealApiClient>();
    }
    void TearDown() override
    {
        // The page holds a plain pointer to the client, so it has to go first.
        page_.reset();
        api_.reset();
        qInstallMessageHandler(nullptr);
    }

    // Returns once the window is exposed, without waiting for replies, so that tests can look at
    // the loading state. It uses EXPECT because gtest's ASSERT macros need a function that returns
    // void.
    ui::PurchasePage* make_page(int width = 1300, int height = 900)
    {
        page_ = std::make_unique<ui::PurchasePage>(api_.get(), kSession, nullptr, [] {});
        page_->resize(width, height);
        page_->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(page_.get()));
        return page_.get();
    }
    // The catalogue answered: loading over and something shown.
    bool settled() { return !page_->packages_loading() && standin().count("/api/package/vip", "GET") > 0; }
    // Every grid has placed its shown widgets (the grids lay out what a reply
    // built on a later turn of the event loop): no two share a position.
    bool laid_out()
    {
        // Widgets not laid out yet share their initial position. Two cards both at (0, 0) leave
        // one entry in the set for two shown, which means that this grid is not ready.
        for (QGridLayout* grid : page_->findChildren<QGridLayout*>()) {
            std::set<std::pair<int, int>> at;
            int shown = 0;
            for (int i = 0; i < grid->count(); ++i) {
                if (QWidget* w = grid->itemAt(i)->widget(); w && !w->isHidden()) {
                    ++shown;
                    at.insert({w->x(), w->y()});
                }
            }
            if (int(at.size()) < shown)
                return false;
        }
        return true;
    }
    // Use this when the test is about the loaded page. It waits for the replies and also for the
    // layout, since clicks and geometry checks need the final positions.
    ui::PurchasePage* loaded_page()
    {
        make_page();
        EXPECT_TRUE(wait_until([&] { return settled() && laid_out(); }));
        return page_.get();
    }

    // Gives null when no such child exists; helpers such as price() use the result directly and so
    // need the widget to be there.
    template <typename T>
    T* child(const char* name) { return page_->findChild<T*>(QString::fromLatin1(name)); }
    QLabel* status() { return child<QLabel>("purchaseStatus"); }
    // A hidden label counts as no status, whatever text it still holds.
    QString status_text() { return status()->isVisible() ? status()->text() : QString(); }
    QString price() { return child<QLabel>("purchaseSelectedPrice")->text(); }
    QAbstractButton* confirm() { return child<QAbstractButton>("purchaseConfirmButton"); }
    ui::components::VipTabs* tabs() { return child<ui::components::VipTabs>("purchaseVipTabs"); }
    QLineEdit* input() { return child<QLineEdit>("purchaseQuantityInput"); }
    QSpinBox* spin() { return child<QSpinBox>("purchaseQuantity"); }
    // The numbers of the step cards the page shows, from the top down.
    QStringList shown_step_numbers()
    {
        QList<QLabel*> shown;
        for (QLabel* number : page_->findChildren<QLabel*>("purchaseStepNumber"))
            if (number->isVisibleTo(page_.get()))
                shown << number;
        // The labels sit in different cards, so their positions are mapped to the page before they
        // are compared.
        std::sort(shown.begin(), shown.end(),
                  [&](QLabel* a, QLabel* b) { return a->mapTo(page_.get(), QPoint()).y() < b->mapTo(page_.get(), QPoint()).y(); });
        QStringList out;
        for (QLabel* number : shown)
            out << number->text();
        return out;
    }

    // The widgets of a grid in item order.
    template <typename T>
    QList<T*> in_grid(const char* frame_or_card)
    {
        // Walks the grid items instead of the child list, so the result follows the order in which
        // items were added and leaves out widgets that are in no grid.
        QList<T*> out;
        for (QGridLayout* grid : page_->findChildren<QGridLayout*>())
            for (int i = 0; i < grid->count(); ++i)
                if (auto* w = qobject_cast<T*>(grid->itemAt(i)->widget()); w && w->objectName() == frame_or_card)
                    out << w;
        return out;
    }
    QList<ui::PackageCard*> cards() { return in_grid<ui::PackageCard>("purchasePackageCard"); }
    QList<ui::SystemOption*> options() { return in_grid<ui::SystemOption>("purchaseSystemOption"); }
    static QString text_of(QWidget* w, const char* name)
    {
        auto* label = w->findChild<QLabel*>(QString::fromLatin1(name));
        return label ? label->text() : QStringLiteral("<none>");
    }
    // The grid cell (row, column) of a widget.
    static std::pair<int, int> cell_of(QWidget* w)
    {
        // The parent's own layout is tried first. If the widget is not in it, the grids below the
        // parent are searched, which covers a grid nested in another layout.
        auto* grid = qobject_cast<QGridLayout*>(w->parentWidget()->layout());
        QGridLayout* found = grid;
        if (!found || found->indexOf(w) < 0)
            for (QGridLayout* g : w->parentWidget()->findChildren<QGridLayout*>())
                if (g->indexOf(w) >= 0)
                    found = g;
        int row = -1, column = -1, rs = 0, cs = 0;
        found->getItemPosition(found->indexOf(w), &row, &column, &rs, &cs);
        return {row, column};
    }
    void click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(w->width() / 2, w->height() / 2)); }

    std::unique_ptr<transport::RealApiClient> api_;
    std::unique_ptr<ui::PurchasePage> page_;
};

TEST_F(PurchasePageTest, AsksTheTiersThenEverySystemAtOnceWhileShowingTheLoadingState)
{
    // A hold keeps back the reply for a tier entry until release() is called with its name.
    // Setting this key leaves the default tiers and systems in place.
    standin().set_data(QJsonObject{{"system_holds", QJsonObject{{"1", "g1"}, {"2", "g2"}}}});
    make_page();
    // Both system requests are out before any of them is answered.
    ASSERT_TRUE(wait_until([&] { return standin().count("/api/package/get", "GET") == 2; }));
    // The requests go out in the order of the tier entries, although neither has been answered.
    const QJsonArray asked = standin().requests("/api/package/get", "GET");
    EXPECT_EQ(asked[0].toObject().value("raw_query").toString(), "vipid=1&side=2");
    EXPECT_EQ(asked[1].toObject().value("raw_query").toString(), "vipid=2&side=2");
    EXPECT_EQ(standin().count("/api/package/vip", "GET"), 1);
    EXPECT_TRUE(page_->packages_loading());
    EXPECT_EQ(text_of(page_.get(), "purchaseCardsLoading"), "正在加载套餐…");
    // A dash while loading; a finished load without packages shows "¥0.00" instead, as the table
    // of gaps below checks.
    EXPECT_EQ(price(), "—");
    EXPECT_FALSE(confirm()->isEnabled());
    EXPECT_TRUE(cards().isEmpty());

    // Answers in reverse order: the systems still follow the tier entries.
    standin().release("g2");
    // Gives the released reply time to arrive. One of two answers must not end the loading state
    // or show half a catalogue.
    spin_for(300);
    EXPECT_TRUE(page_->packages_loading());
    standin().release("g1");
    ASSERT_TRUE(wait_until([&] { return !page_->packages_loading(); }));
    // The first tier's system comes first although its reply came last. plan_id carries the id of
    // the tier entry that the system was asked for.
    ASSERT_EQ(page_->all_systems().size(), 2u);
    EXPECT_EQ(page_->all_systems()[0].id, 11);
    EXPECT_EQ(page_->all_systems()[0].plan_id, 1);
    EXPECT_EQ(page_->all_systems()[1].id, 21);
    EXPECT_EQ(page_->all_systems()[1].plan_id, 2);
    // The loading text is removed, not just hidden: a hidden label would still be found.
    EXPECT_EQ(child<QLabel>("purchaseCardsLoading"), nullptr);
    ASSERT_EQ(tabs()->count(), 2);
    EXPECT_EQ(tabs()->tabText(0), "V1");
    EXPECT_EQ(tabs()->tabText(1), "V2");
    EXPECT_EQ(tabs()->tabData(0).toString(), "1 档机型 · 安卓");
    ASSERT_EQ(options().size(), 1);
    EXPECT_EQ(text_of(options()[0], "purchaseSystemOptionText"), "安卓12 8+128G");
    ASSERT_EQ(cards().size(), 2);
    EXPECT_EQ(price(), "¥10.00");
    EXPECT_TRUE(confirm()->isEnabled());
    EXPECT_EQ(status_text(), "");
}

TEST_F(PurchasePageTest, AnOlderBatchChangesNothing)
{
    // The first batch stays open, because the reply for entry 1 is held while entry 2 is answered
    // at once.
    standin().set_data(QJsonObject{{"system_holds", QJsonObject{{"1", "old"}}}});
    make_page();
    ASSERT_TRUE(wait_until([&] { return standin().count("/api/package/get", "GET") == 2; }));
    // A newer batch, answered at once; then the old one's held reply arrives.
    standin().set_data(QJsonObject{{"system_holds", QJsonObject{}},
                                   {"systems", QJsonObject{{"1", QJsonArray{system(12, "New", "13", {package(
                                                                                 401, "年卡", 365, kTiers)})}}}}});
    // Starts a second batch while the first is still waiting. The new data has a system for entry
    // 1 alone, so exactly one system is expected.
    page_->load_package_systems();
    ASSERT_TRUE(wait_until([&] { return !page_->packages_loading(); }));
    ASSERT_EQ(page_->all_systems().size(), 1u);
    EXPECT_EQ(page_->all_systems()[0].id, 12);
    EXPECT_EQ(page_->all_systems()[0].plan_level, "New");
    // Taken before the old reply is let go, to show that its arrival sets off no further requests
    // either.
    const int requests = standin().count("/api/package/get", "GET");
    standin().release("old");
    spin_for(400);
    ASSERT_EQ(page_->all_systems().size(), 1u);
    EXPECT_EQ(page_->all_systems()[0].id, 12);
    EXPECT_FALSE(page_->packages_loading());
    EXPECT_EQ(standin().count("/api/package/get", "GET"), requests);
}

TEST_F(PurchasePageTest, TabsGroupEntriesByExactNameInFirstAppearanceOrder)
{
    // Four entries make three tabs. The two named "VIP1" are joined although another entry stands
    // between them, the empty name gets a default title, and the trailing space in "VIP1 " makes
    // it a name of its own.
    standin().set_data(QJsonObject{{"vips", QJsonArray{vip(1, "VIP1"), vip(2, ""), vip(3, "VIP1"), vip(4, "VIP1 ")}},
                                   {"systems", QJsonObject{{"1", QJsonArray{system(11, "", "12", {package(1, "a", 30, kTiers)})}},
                                                           {"3", QJsonArray{system(31, "", "13", {package(2, "b", 30, kTiers)})}}}}});
    loaded_page();
    ASSERT_EQ(tabs()->count(), 3);
    EXPECT_EQ(tabs()->tabText(0), "VIP1");
    EXPECT_EQ(tabs()->tabData(0).toString(), "2 档机型 · 安卓");
    EXPECT_EQ(tabs()->tabText(1), "默认套餐");
    EXPECT_EQ(tabs()->tabText(2), "VIP1 ");
    EXPECT_EQ(tabs()->tabData(2).toString(), "1 档机型 · 安卓");
    // One tier offers the systems of both its entries; an empty level takes the entry's name.
    ASSERT_EQ(page_->candidate_systems().size(), 2u);
    EXPECT_EQ(page_->candidate_systems()[0].plan_level, "VIP1");
    EXPECT_EQ(page_->selected_system(), 1);  // Android 13
    EXPECT_EQ(child<ui::components::LineLabel>("purchaseStepNote")->text(), "主选择 · 决定可用配置范围");
}

TEST_F(PurchasePageTest, PreselectsAndroid13ElseTheLast9ElseTheFirst)
{
    // Index 1 is version 13, wherever it stands. Without a 13, the last of two 9s at index 2 wins,
    // and with neither the first system does.
    const struct {
        QStringList versions;
        int expected;
    } cases[] = {{{"9", "13", "12"}, 1}, {{"9", "10", "9"}, 2}, {{"10", "11"}, 0}};
    for (const auto& c : cases) {
        QJsonArray systems;
        for (int i = 0; i < c.versions.size(); ++i)
            systems.append(system(10 + i, "L", c.versions[i], {package(100 + i, "p", 30, kTiers)}));
        // Each round replaces the tiers and systems, and loaded_page() then builds a fresh page,
        // so no selection carries over from the round before.
        standin().set_data(QJsonObject{{"vips", QJsonArray{vip(1, "V")}}, {"systems", QJsonObject{{"1", systems}}}});
        loaded_page();
        EXPECT_EQ(page_->selected_system(), c.expected) << c.versions.join(',').toStdString();
        ASSERT_EQ(options().size(), c.versions.size());
        EXPECT_TRUE(options()[c.expected]->property("selected").toBool());
    }
}

TEST_F(PurchasePageTest, OptionsFillFourColumnsAndAClickSelectsTheFirstPackageOfAnother)
{
    // Six systems with two packages each: enough for a second row of options, and for a package
    // choice other than the first that can be reset.
    QJsonArray systems;
    for (int i = 0; i < 6; ++i)
        systems.append(system(10 + i, "L", QString::number(1 + i),
                              {package(100 + i, "a", 30, kTiers), package(200 + i, "b", 30, kTiers)}));
    standin().set_data(QJsonObject{{"vips", QJsonArray{vip(1, "V")}}, {"systems", QJsonObject{{"1", systems}}}});
    loaded_page();
    const QList<ui::SystemOption*> shown = options();
    ASSERT_EQ(shown.size(), 6);
    EXPECT_EQ(text_of(shown[0], "purchaseSystemOptionText"), "安卓1 8+128G");
    // Options sit in the even grid columns, four to a row: option 5 goes to row 1, column 2.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(cell_of(shown[i]), std::make_pair(i / 4, (i % 4) * 2)) << i;
    // Laid out side by side in a row, the fifth under the first (a loaded
    // machine may show an earlier layout pass first).
    EXPECT_TRUE(wait_until([&] {
        return shown[0]->geometry().right() < shown[1]->geometry().left() &&
               shown[4]->y() > shown[0]->geometry().bottom();
    }));
    EXPECT_LT(shown[0]->geometry().right(), shown[1]->geometry().left());
    EXPECT_EQ(shown[0]->y(), shown[3]->y());
    EXPECT_GT(shown[4]->y(), shown[0]->geometry().bottom());

    // Choosing the second package first makes the later reset to package 0 visible; otherwise the
    // index would have been 0 all along.
    click(cards()[1]);
    ASSERT_TRUE(wait_until([&] { return page_->selected_package() == 1; }));
    click(options()[4]);
    EXPECT_EQ(page_->selected_system(), 0);  // acts on the next turn of the event loop
    ASSERT_TRUE(wait_until([&] { return page_->selected_system() == 4; }));
    EXPECT_EQ(page_->selected_package(), 0);
    EXPECT_TRUE(options()[4]->property("selected").toBool());
    EXPECT_FALSE(options()[0]->property("selected").toBool());
    // The cards are asked for again, since they now describe the system at index 4, whose version
    // is "5".
    EXPECT_EQ(text_of(cards()[0], "purchaseCardConfiguration"), "安卓5 8+128G");
}

TEST_F(PurchasePageTest, QuantityRepricesEveryCardAndTheTotal)
{
    loaded_page();
    ASSERT_EQ(cards().size(), 2);
    auto* decrease = child<QToolButton>("purchaseQuantityDecrease");
    auto* increase = child<QToolButton>("purchaseQuantityIncrease");
    // One device is the minimum, so there is nothing to take away yet.
    EXPECT_FALSE(decrease->isEnabled());
    EXPECT_TRUE(increase->isEnabled());
    EXPECT_EQ(text_of(cards()[0], "purchaseCardPrice"), "¥10.00");
    EXPECT_EQ(text_of(cards()[1], "purchaseCardPrice"), "—");  // "2" starts at two devices

    click(increase);
    // Two devices reach the "2" tier of the second card, which now has a price. The total belongs
    // to the selected first card: 2 * 10 = 20.
    EXPECT_EQ(page_->quantity(), 2);
    EXPECT_EQ(input()->text(), "2");
    EXPECT_TRUE(decrease->isEnabled());
    EXPECT_EQ(text_of(cards()[1], "purchaseCardPrice"), "¥5.00");
    EXPECT_EQ(price(), "¥20.00");

    // Typed: "0" and letters change nothing, large numbers stop at 100.
    input()->selectAll();
    QTest::keyClicks(input(), "0");
    EXPECT_EQ(page_->quantity(), 2);
    input()->selectAll();
    QTest::keyClicks(input(), "ab");
    EXPECT_EQ(page_->quantity(), 2);
    input()->selectAll();
    // Select-all makes the key replace the old text instead of adding to it. Five devices fall in
    // the 9 tier, so the total is 5 * 9 = 45.
    QTest::keyClicks(input(), "5");
    EXPECT_EQ(page_->quantity(), 5);
    EXPECT_EQ(text_of(cards()[0], "purchaseCardPrice"), "¥9.00");
    EXPECT_EQ(price(), "¥45.00");
    input()->selectAll();
    // The keys arrive one at a time, so the field passes through 1 and 10 before it reaches 100.
    // There the unit price is 8 and the total 800.
    QTest::keyClicks(input(), "100");
    EXPECT_EQ(page_->quantity(), 100);
    EXPECT_FALSE(increase->isEnabled());
    EXPECT_EQ(price(), "¥800.00");
    // The button is disabled at the upper limit, so the click must leave the quantity alone.
    click(increase);
    EXPECT_EQ(page_->quantity(), 100);
    // The other direction: a value set on the spin box shows up in the text field and updates the
    // buttons.
    spin()->setValue(1);
    EXPECT_EQ(input()->text(), "1");
    EXPECT_FALSE(decrease->isEnabled());
}

TEST_F(PurchasePageTest, CardsShowTheirPackagesPricesAndBadgesSixToARow)
{
    // Seven packages fill one row of six and start another. Number 0 has a badge, 1 has a
    // fractional number of days, 2 is sold from five devices up and 3 costs 0.
    QJsonArray packages;
    for (int i = 0; i < 7; ++i)
        packages.append(package(500 + i, QStringLiteral("套餐%1").arg(i), i == 1 ? 7.5 : 30,
                                i == 2 ? QJsonObject{{"5", 1}} : QJsonObject{{"1", i == 3 ? 0 : 10}},
                                i == 0 ? QStringLiteral("热卖") : QString()));
    // The level contains "%1" because a text put together with chained QString::arg calls would
    // replace it with a later argument. The notes checked below must show it unchanged.
    standin().set_data(QJsonObject{{"vips", QJsonArray{vip(1, "V")}},
                                   {"systems", QJsonObject{{"1", QJsonArray{system(11, "%1级", "12", packages)}}}}});
    loaded_page();
    const QList<ui::PackageCard*> shown = cards();
    ASSERT_EQ(shown.size(), 7);
    // Cards use the even grid columns, six to a row: card 6 starts row 1 at column 0.
    for (int j = 0; j < 7; ++j)
        EXPECT_EQ(cell_of(shown[j]), std::make_pair(j / 6, (j % 6) * 2)) << j;
    // A loaded machine may show an earlier layout pass first.
    EXPECT_TRUE(wait_until([&] {
        return shown[0]->geometry().right() < shown[1]->x() && shown[6]->y() > shown[0]->geometry().bottom();
    }));
    EXPECT_EQ(shown[6]->x(), shown[0]->x());
    EXPECT_GT(shown[6]->y(), shown[0]->geometry().bottom());
    EXPECT_LT(shown[0]->geometry().right(), shown[1]->x());
    EXPECT_EQ(text_of(shown[0], "purchaseCardTitle"), "套餐0");
    EXPECT_EQ(text_of(shown[0], "purchaseCardDays"), "（30 天）");
    EXPECT_EQ(text_of(shown[1], "purchaseCardDays"), "（7.5 天）");
    EXPECT_EQ(text_of(shown[0], "purchaseCardBadge"), "热卖");
    EXPECT_EQ(text_of(shown[1], "purchaseCardBadge"), "<none>");
    EXPECT_EQ(text_of(shown[0], "purchaseCardPrice"), "¥10.00");
    EXPECT_EQ(text_of(shown[0], "purchaseCardUnit"), " /台");
    EXPECT_EQ(text_of(shown[2], "purchaseCardPrice"), "—");
    EXPECT_EQ(text_of(shown[3], "purchaseCardPrice"), "¥0.00");
    // The level holding "%1" shows literally in the notes; the shown steps
    // count 1, 2, 3 from the top.
    EXPECT_EQ(page_->findChildren<ui::components::LineLabel*>("purchaseStepNote")[2]->text(), "%1级 共 1 档 · 安卓");
    EXPECT_EQ(page_->findChildren<ui::components::LineLabel*>("purchaseStepNote")[3]->text(),
              "价格取自服务端价目（%1级 · 安卓12 8+128G）");
    EXPECT_EQ(shown_step_numbers(), QStringList({"1", "2", "3"}));

    // A price of 0 can be ordered; a package without a tier for the quantity cannot.
    click(shown[3]);
    // The selection moves on a later turn, so the total and the status are read after this wait.
    ASSERT_TRUE(wait_until([&] { return page_->selected_package() == 3; }));
    EXPECT_EQ(price(), "¥0.00");
    EXPECT_TRUE(confirm()->isEnabled());
    EXPECT_EQ(status_text(), "");
    // shown[2] and shown[3] were collected before the first click, so this part relies on a
    // package click keeping the same card widgets.
    click(shown[2]);
    ASSERT_TRUE(wait_until([&] { return page_->selected_package() == 2; }));
    EXPECT_EQ(price(), "—");
    EXPECT_FALSE(confirm()->isEnabled());
    EXPECT_EQ(status_text(), "当前台数未匹配服务端价目");
    EXPECT_TRUE(shown[2]->property("selected").toBool());
    EXPECT_FALSE(shown[3]->property("selected").toBool());
}

TEST_F(PurchasePageTest, ASelectedCardIsFramedDarkWithDarkTexts)
{
    loaded_page();
    ui::PackageCard* selected = cards()[0];
    ui::PackageCard* other = cards()[1];
    ASSERT_TRUE(selected->property("selected").toBool());
    const QImage on = selected->grab().toImage();
    const QImage off = other->grab().toImage();
    // The middle row keeps the corners of the frame out of the samples.
    const int mid = on.height() / 2;
    // The 1 px border and the ring inside it are #111111; the other card's border is light.
    EXPECT_EQ(QColor(on.pixel(0, mid)).name(), "#111111");
    EXPECT_EQ(QColor(on.pixel(1, mid)).name(), "#111111");
    EXPECT_EQ(QColor(on.pixel(3, mid)).name(), "#ffffff");
    EXPECT_EQ(QColor(off.pixel(0, mid)).name(), "#e8e8e8");
    EXPECT_EQ(QColor(off.pixel(1, mid)).name(), "#ffffff");
    // The darkest pixel of the title: #111111 selected, #6b6b6b otherwise.
    const auto darkest = [](QWidget* w) {
        // Blending a glyph's edge with a light background can only lighten it, so the darkest
        // pixel gives the text colour itself. The three channels are equal here, so the grey value
        // of #111111 is 0x11.
        const QImage image = w->grab().toImage();
        int best = 255;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                best = std::min(best, qGray(image.pixel(x, y)));
        return best;
    };
    EXPECT_EQ(darkest(selected->findChild<QWidget*>("purchaseCardTitle")), 0x11);
    EXPECT_EQ(darkest(other->findChild<QWidget*>("purchaseCardTitle")), 0x6b);
    EXPECT_EQ(darkest(other->findChild<QWidget*>("purchaseCardPrice")), 0x6b);

    // A click: the selection moves on the next turn, and the texts follow.
    click(other);
    // Still the old selection directly after the click, which shows that the change is put off to
    // a later turn.
    EXPECT_EQ(page_->selected_package(), 0);
    ASSERT_TRUE(wait_until([&] { return page_->selected_package() == 1; }));
    EXPECT_EQ(darkest(other->findChild<QWidget*>("purchaseCardTitle")), 0x11);
    EXPECT_EQ(darkest(selected->findChild<QWidget*>("purchaseCardTitle")), 0x6b);
}

TEST_F(PurchasePageTest, AClickOnACardGoneBeforeTheNextTurnDoesNothing)
{
    loaded_page();
    // The click is noted but not acted on yet, and the reload then removes the card before its
    // turn comes.
    click(cards()[1]);
    page_->load_package_systems();  // the cards go at once
    ASSERT_TRUE(wait_until([&] { return !page_->packages_loading(); }));
    spin_for(100);
    // 0 is the choice the reload makes by itself; the index of the vanished card must not be
    // applied to the new ones.
    EXPECT_EQ(page_->selected_package(), 0);
}

TEST_F(PurchasePageTest, TheOrderRequestOfTheSelection)
{
    // The three packages differ in their days, 30, 365 and 7, which is what decides the period
    // unit: month, year and day.
    standin().set_data(QJsonObject{
        {"systems", QJsonObject{{"1", QJsonArray{system(77, "L1", "12", {package(301, "月卡", 30, QJsonObject{{"1", 9.9}}, "x"),
                                                                        package(302, "年卡", 365, QJsonObject{{"1", 1}}),
                                                                        package(303, "周卡", 7, QJsonObject{{"1", 1}})})}}}}});
    loaded_page();
    spin()->setValue(3);
    const core::PurchaseRequest order = page_->build_purchase_order();
    // package_id is the id of the system, and actual_package_id is the id of the package chosen in
    // it; swapping the two would order something else.
    EXPECT_EQ(order.package_id, 77);
    EXPECT_EQ(order.actual_package_id, 301);
    EXPECT_EQ(order.plan_id, 1);
    EXPECT_EQ(order.android_version, "12");
    EXPECT_EQ(order.quantity, 3);
    EXPECT_EQ(order.days, 30);
    // Written as a product so that it is rounded as the page's own total is. 3 * 9.9 is not
    // exactly 29.7 in double arithmetic, and the comparison is exact.
    EXPECT_EQ(order.total_price, 3 * 9.9);
    // The list price comes from the same tier price as the total, not from the origin_price of 99
    // in the reply.
    EXPECT_EQ(order.list_price, 3 * 9.9);
    EXPECT_EQ(order.period_unit, "month");
    EXPECT_EQ(order.title, "月卡");
    EXPECT_EQ(order.activation_name, "x");
    EXPECT_TRUE(order.renewal_device_ids.empty());
    EXPECT_TRUE(order.renewal_groups.empty());
    EXPECT_EQ(page_->current_unit_price(), 9.9);
    // The request body must agree with the order, and its origin_price must equal its total_price.
    const QJsonObject body = transport::build_purchase_json(order, "42", false);
    EXPECT_EQ(body.value("buy_number").toInt(), 3);
    EXPECT_EQ(body.value("total_price").toDouble(), body.value("origin_price").toDouble());
    EXPECT_EQ(body.value("total_price").toDouble(), 3 * 9.9);
    EXPECT_EQ(price(), "¥29.70");

    click(cards()[1]);
    ASSERT_TRUE(wait_until([&] { return page_->selected_package() == 1; }));
    EXPECT_EQ(page_->build_purchase_order().period_unit, "year");
    click(cards()[2]);
    ASSERT_TRUE(wait_until([&] { return page_->selected_package() == 2; }));
    EXPECT_EQ(page_->build_purchase_order().period_unit, "day");
}

TEST_F(PurchasePageTest, EveryGapIsAStatusTextWithConfirmDisabled)
{
    struct Case {
        const char* what;
        QJsonObject data;
        QString status;
        QString price;
    };
    // Both entries are named "V" and so share one tab, which is why a failure of each ends up in a
    // single status line, joined in entry order.
    const QJsonArray one_tier{vip(1, "V"), vip(2, "V")};
    // The lowest tier starts at three devices, so the package exists but has no price for the
    // initial quantity of one.
    const QJsonArray no_tier_for_one{system(11, "L", "12", {package(1, "p", 30, QJsonObject{{"3~9", 5}})})};
    // The price tells two gaps apart: "¥0.00" when there is no package to choose, a dash when a
    // package is chosen but has no price for the quantity.
    const Case cases[] = {
        {"no tier entry", QJsonObject{{"vips", QJsonArray{}}}, "暂无可购买套餐", "¥0.00"},
        {"no system", QJsonObject{{"systems", QJsonObject{}}}, "暂无可购买套餐", "¥0.00"},
        {"failed entries", QJsonObject{{"vips", one_tier}, {"system_errors", QJsonObject{{"1", "a"}, {"2", "b"}}}},
         "套餐加载失败：a；b", "¥0.00"},
        {"no package", QJsonObject{{"systems", QJsonObject{{"1", QJsonArray{system(11, "L", "12", {})}}}}},
         "当前系统暂无可购买套餐", "¥0.00"},
        {"no tier for one device", QJsonObject{{"systems", QJsonObject{{"1", no_tier_for_one}}}},
         "当前台数未匹配服务端价目", "—"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Puts the default data back, so that the keys replaced by one case do not leak into the
        // next.
        SetUp();
        standin().set_data(c.data);
        loaded_page();
        ASSERT_TRUE(wait_until([&] { return status()->isVisible(); }));
        EXPECT_EQ(status()->text(), c.status);
        EXPECT_EQ(price(), c.price);
        EXPECT_FALSE(confirm()->isEnabled());
    }
}

TEST_F(PurchasePageTest, ARefusedTierListShowsTheServiceMessageAsPlainText)
{
    // The refusal is in the JSON body, as a code and a message, and the message goes into the
    // status. Its tags check that it is not rendered as rich text.
    standin().script("GET", "/api/package/vip", QJsonObject{{"json", QJsonObject{{"code", 500}, {"msg", "<b>坏</b>"}}}});
    loaded_page();
    ASSERT_TRUE(wait_until([&] { return status()->isVisible(); }));
    EXPECT_EQ(status()->text(), "套餐加载失败：<b>坏</b>");
    EXPECT_EQ(status()->textFormat(), Qt::PlainText);
    EXPECT_EQ(price(), "¥0.00");
    EXPECT_FALSE(confirm()->isEnabled());
    // Without a tier list there are no entries to ask systems for.
    EXPECT_EQ(standin().count("/api/package/get", "GET"), 0);
    // Drawn as typed: the tags widen the line against the same text without them.
    QLabel plain(QStringLiteral("套餐加载失败：坏"));
    // The two widths can be compared only in the same font.
    plain.setFont(status()->font());
    EXPECT_GT(status()->sizeHint().width(), plain.sizeHint().width());
}

TEST_F(PurchasePageTest, ATabChangeAsksAFailedTierAgain)
{
    // Just the second tier fails. The first tab is the current one, so the page starts without a
    // status.
    standin().set_data(QJsonObject{{"system_errors", QJsonObject{{"2", "b"}}}});
    loaded_page();
    EXPECT_EQ(status_text(), "");
    // Counts are compared with this base, because the first load has already sent its own
    // requests.
    const int asked = standin().count("/api/package/get", "GET");
    // The stored failure shows at once, before any new reply; the check that follows does not
    // wait.
    tabs()->setCurrentIndex(1);
    // The tier shows its failure and asks every entry again.
    EXPECT_EQ(status()->text(), "套餐加载失败：b");
    EXPECT_TRUE(options().isEmpty());
    ASSERT_TRUE(wait_until([&] { return standin().count("/api/package/get", "GET") == asked + 2; }));
    ASSERT_TRUE(wait_until([&] { return !page_->packages_loading(); }));
    EXPECT_EQ(status_text(), "套餐加载失败：b");
    EXPECT_FALSE(confirm()->isEnabled());
    // The retry fails as well. It must not set off another one, or a tier that keeps failing would
    // be asked without end.
    spin_for(300);
    EXPECT_EQ(standin().count("/api/package/get", "GET"), asked + 2);  // once per change

    standin().set_data(QJsonObject{{"system_errors", QJsonObject{}}});
    // The failed tab is already current, and choosing it again would be no change, so the test
    // leaves it and comes back.
    tabs()->setCurrentIndex(0);
    tabs()->setCurrentIndex(1);
    ASSERT_TRUE(wait_until([&] { return !page_->packages_loading() && cards().size() == 1; }));
    EXPECT_EQ(status_text(), "");
    // The default system of the second tier, with the 12 and 256 from that tier's device data. Its
    // one package costs 0 and can still be ordered.
    EXPECT_EQ(text_of(options()[0], "purchaseSystemOptionText"), "安卓13 12+256G");
    EXPECT_EQ(price(), "¥0.00");
    EXPECT_TRUE(confirm()->isEnabled());
}

TEST_F(PurchasePageTest, ModeSwitchRetriesAFailedLoadAndTheCurrentModeDoesNothing)
{
    standin().script("GET", "/api/package/vip", QJsonObject{{"json", QJsonObject{{"code", 500}, {"msg", "down"}}}});
    loaded_page();
    ASSERT_TRUE(wait_until([&] { return status()->isVisible(); }));
    EXPECT_EQ(status()->text(), "套餐加载失败：down");
    // The service would answer properly from here on, so a request made by mistake would show both
    // in the count and in the status.
    standin().unscript("GET", "/api/package/vip");
    page_->set_mode(0);
    spin_for(200);
    EXPECT_EQ(standin().count("/api/package/vip", "GET"), 1);
    EXPECT_EQ(status()->text(), "套餐加载失败：down");

    // Out to renew mode and back: the failed catalogue is asked again.
    page_->set_mode(1);
    EXPECT_EQ(page_->mode(), 1);
    EXPECT_FALSE(tabs()->isVisibleTo(page_.get()));
    // Renewing hides the tabs and the quantity stepper. The steps that remain visible are numbered
    // anew, so there is no gap in the count.
    EXPECT_FALSE(child<QWidget>("purchaseQuantityStepper")->isVisibleTo(page_.get()));
    EXPECT_EQ(page_->findChildren<ui::components::LineLabel*>("purchaseStepTitle")[3]->text(), "续费套餐");
    EXPECT_EQ(shown_step_numbers(), QStringList({"1", "2"}));
    // The new request is already out and answered while mode 1 is still on; the way back then has
    // the cards to show.
    ASSERT_TRUE(wait_until([&] { return standin().count("/api/package/vip", "GET") == 2 && settled(); }));
    page_->set_mode(0);
    EXPECT_TRUE(tabs()->isVisibleTo(page_.get()));
    EXPECT_EQ(page_->findChildren<ui::components::LineLabel*>("purchaseStepTitle")[3]->text(), "购买套餐");
    EXPECT_EQ(shown_step_numbers(), QStringList({"1", "2", "3"}));
    EXPECT_EQ(child<QLabel>("purchaseQuantityLabel")->text(), "购买台数");
    ASSERT_TRUE(wait_until([&] { return cards().size() == 2; }));
    EXPECT_EQ(price(), "¥10.00");
    EXPECT_TRUE(confirm()->isEnabled());
    // The order matters: the first segment belongs to mode 0 and must be checked after the return.
    const QList<QAbstractButton*> segments = page_->findChildren<QAbstractButton*>("purchaseModeButton");
    ASSERT_EQ(segments.size(), 2);
    EXPECT_TRUE(segments[0]->isChecked());
    EXPECT_EQ(segments[0]->text(), "购买");
    EXPECT_EQ(segments[1]->text(), "续费");
}

TEST_F(PurchasePageTest, TheToggleFloatsCentredAboveTheBottomAndRisesWithTheScroll)
{
    loaded_page();
    auto* toggle = child<QWidget>("purchaseModeToggle");
    // The toggle's lower edge is 26 px above the bottom of the page and rises by the scrolled
    // distance: 300 - 26 - 20 = 254 for a page 300 px high scrolled by 20.
    const auto expect_placed = [&](int scrolled) {
        EXPECT_EQ(toggle->x(), (page_->width() - toggle->width()) / 2);
        EXPECT_EQ(toggle->geometry().bottom() + 1, page_->height() - 26 - scrolled);
    };
    expect_placed(0);
    // A page this low cannot show the whole body, so there is something to scroll.
    page_->resize(900, 300);
    ASSERT_TRUE(wait_until([&] { return page_->height() == 300; }));
    expect_placed(0);
    QScrollBar* bar = child<QScrollArea>("purchaseBodyScroll")->verticalScrollBar();
    // Wait for enough range first: setValue(20) would be cut to a smaller maximum, and the
    // expected position would be wrong.
    ASSERT_TRUE(wait_until([&] { return bar->maximum() > 20; }));
    bar->setValue(20);
    expect_placed(20);
}

TEST_F(PurchasePageTest, TheBottomBarStacksBelow620PixelsAndKeepsItsRow)
{
    loaded_page();
    auto* outer = child<QBoxLayout>("purchaseSummaryOuter");
    auto* inner = child<QBoxLayout>("purchaseSummaryInner");
    // The two widths on either side of the limit: 619 stacks, 620 does not.
    for (const int width : {619, 620}) {
        page_->resize(width, 700);
        ASSERT_TRUE(wait_until([&] { return page_->width() == width; }));
        const QBoxLayout::Direction expected = width < 620 ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight;
        EXPECT_EQ(outer->direction(), expected) << width;
        EXPECT_EQ(inner->direction(), expected) << width;
        // Lets the layout pass for the new width run before positions are read.
        QApplication::processEvents();
        auto* block = child<QWidget>("purchaseQuantityBlock");
        auto* amount = child<QWidget>("purchaseSelectedAmount");
        // The three parts have different parents, so their centres are compared in page
        // coordinates. Quantity, amount and button stay in one row from left to right at both
        // widths, even where the boxes around them run downwards.
        const QPoint block_centre = block->mapTo(page_.get(), block->rect().center());
        const QPoint amount_centre = amount->mapTo(page_.get(), amount->rect().center());
        const QPoint confirm_centre = confirm()->mapTo(page_.get(), confirm()->rect().center());
        EXPECT_LT(block_centre.x(), amount_centre.x());
        EXPECT_LT(amount_centre.x(), confirm_centre.x());
        EXPECT_NEAR(block_centre.y(), amount_centre.y(), 1);
        EXPECT_NEAR(amount_centre.y(), confirm_centre.y(), 1);
        EXPECT_LE(confirm()->mapTo(page_.get(), confirm()->rect().bottomRight()).x(), width);
    }
}

TEST_F(PurchasePageTest, RepliesAfterThePageIsGoneDoNothing)
{
    // With one reply held back, the page is destroyed while its load is still under way.
    standin().set_data(QJsonObject{{"system_holds", QJsonObject{{"1", "late"}}}});
    make_page();
    ASSERT_TRUE(wait_until([&] { return standin().count("/api/package/get", "GET") == 2; }));
    // The page goes and the client stays, so the late reply still has a receiver and its handler
    // must cope with the missing page.
    page_.reset();
    standin().release("late");
    // There is no state left to check: the test passes if the late reply runs through without a
    // crash.
    spin_for(400);
    SUCCEED();
}

}  // namespace
