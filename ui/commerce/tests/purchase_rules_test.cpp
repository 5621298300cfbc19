/*
 * Table-driven checks of the text and price helpers behind the purchase page, which work on plain
 * values with no window or network, so each expectation can be read straight from its input row.
 */
#include "ui/commerce/purchase_rules.h"

#include "tests/support/qstring_print.h"

#include <gtest/gtest.h>

using namespace orvane;

namespace {

using Tiers = std::vector<std::pair<std::string, double>>;

TEST(TierUnitPriceTest, LargestLowerBoundThatCoversTheQuantityWins)
{
    // A range includes its lower bound and excludes its upper: 5 misses "1~5" and gets 9 from
    // "5~10". A bare "10" has no upper end, so 100 still costs 8.
    const Tiers steps = {{"1~5", 10}, {"10", 8}, {"5~10", 9}};  // the reader's ascending key order
    // 6 lies in both ranges and takes 9, as 5 is the larger lower bound; 10 is past both, giving
    // -1.
    const Tiers overlapping = {{"1~10", 10}, {"5~10", 9}};
    // With equal lower bounds the earlier entry wins, so 4 costs 7.
    const Tiers equal_lower = {{"3", 7}, {"3~20", 6}};
    // The literal is split because a hex escape would otherwise swallow the digit 4.
    const Tiers full_width = {{"2\xEF\xBD\x9E" "4", 5}};  // 2～4
    const Tiers broken = {{"5~", 1}, {"~5", 2}, {"a~b", 3}, {"1~2~3", 4}, {"", 5}};
    const struct {
        const Tiers& tiers;
        int quantity;
        double expected;
    } cases[] = {
        {steps, 1, 10}, {steps, 4, 10}, {steps, 5, 9}, {steps, 9, 9}, {steps, 10, 8}, {steps, 100, 8}, {steps, 0, -1},
        {overlapping, 6, 9}, {overlapping, 4, 10}, {overlapping, 10, -1},
        {equal_lower, 4, 7}, {equal_lower, 2, -1},
        {full_width, 2, 5}, {full_width, 3, 5}, {full_width, 4, -1}, {full_width, 1, -1},
        {broken, 1, -1}, {broken, 5, -1}, {broken, 7, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ui::tier_unit_price(c.tiers, c.quantity), c.expected) << "quantity " << c.quantity;
}

TEST(PurchaseTextsTest, DurationsAndDays)
{
    EXPECT_EQ(ui::duration_text(365), "1 年");
    EXPECT_EQ(ui::duration_text(30), "1 个月");
    EXPECT_EQ(ui::duration_text(7), "7 天");
    // Multiples are not converted: 90 stays in days instead of becoming three months.
    EXPECT_EQ(ui::duration_text(90), "90 天");
    EXPECT_EQ(ui::duration_text(7.5), "7.5 天");
    EXPECT_EQ(ui::days_text(30), "30");
    EXPECT_EQ(ui::days_text(1.0 / 3), "0.333333");
    EXPECT_EQ(ui::price_text(0), "¥0.00");
    EXPECT_EQ(ui::price_text(9.9 * 3), "¥29.70");
    // A negative price, such as the -1 for an unmatched quantity, shows as a dash.
    EXPECT_EQ(ui::price_text(-1), "—");
}

TEST(PurchaseTextsTest, OptionTextFromThePlansDeviceJson)
{
    core::PurchaseSystem system;
    system.plan_id = 7;
    system.android_version = "13";
    const struct {
        std::string device_json;
        QString expected;
    } cases[] = {
        {R"({"memory":8,"storage":128})", "安卓13 8+128G"},
        {R"({"memory":"12","storage":256})", "安卓13 12+256G"},
        {R"({"memory":8})", "安卓13"},
        {R"([8,128])", "安卓13"},
        {"not json", "安卓13"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ui::android_option_text(system, {{7, "V", c.device_json}}), c.expected) << c.device_json;
    // Another plan's hardware never applies; a version holding "%1" stays as it is.
    EXPECT_EQ(ui::android_option_text(system, {{8, "V", R"({"memory":8,"storage":128})"}}), "安卓13");
    system.android_version = "%1";
    EXPECT_EQ(ui::android_option_text(system, {{7, "V", R"({"memory":"%2","storage":128})"}}), "安卓%1 %2+128G");
}

}  // namespace
