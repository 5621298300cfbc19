/*
 * Checks how a device's route nodes become the route choices a control window offers, and how the
 * current choice is worded on its label. The list tests build a device from bare name and address
 * pairs and pass it to control_routes_for; the others call carrier_rank, route_precedes and
 * route_label_text directly, so a sorting failure can be told apart from a filtering one.
 */
#include "ui/control/control_routes.h"

#include <gtest/gtest.h>

namespace orvane::ui {
namespace {

core::DeviceSummary device_with(std::vector<core::RouteNode> nodes, std::string consul_id = {})
{
    core::DeviceSummary device;
    device.rent_id = "7";
    device.nodes = std::move(nodes);
    device.consul_id = std::move(consul_id);
    return device;
}

std::vector<std::string> names(const std::vector<GlobalRouteSelection>& routes)
{
    std::vector<std::string> out;
    for (const auto& r : routes)
        out.push_back(r.name);
    return out;
}

TEST(ControlRoutes, CarriersComeInTheirOrderAfterTheAutomaticEntry)
{
    const struct {
        std::vector<core::RouteNode> nodes;
        std::vector<std::string> expected;
    } cases[] = {
        {{{"联通", "a"}, {"移动B", "b"}, {"电信", "c"}, {"移动", "d"}}, {"自动选择", "电信", "移动", "联通", "移动B"}},
        // A name that only contains a carrier ranks with the others, by bytes.
        {{{"电信2", "a"}, {"联通", "b"}, {"电信", "c"}}, {"自动选择", "电信", "联通", "电信2"}},
        // Reserved names and empty addresses are never offered.
        {{{"默认线路", "a"}, {"服务端分配", "b"}, {"自动选择", "c"}, {"电信", ""}, {"", "d"}, {"移动", "e"}},
         {"自动选择", "移动"}},
        {{}, {"自动选择"}},
    };
    for (const auto& c : cases) {
        const auto routes = control_routes_for(device_with(c.nodes));
        EXPECT_EQ(names(routes), c.expected);
        // An empty address marks the automatic entry, and it leads the list even for a device
        // without nodes.
        EXPECT_TRUE(routes.front().address.empty());
    }
}

TEST(ControlRoutes, OneAddressIsOfferedOnceUnderTheNameThatSortsFirst)
{
    const auto routes =
        control_routes_for(device_with({{"移动B", "10.0.0.1:443"}, {"联通", "10.0.0.2:443"}, {"电信", "10.0.0.1:443"}}));
    ASSERT_EQ(routes.size(), 3u);
    // 电信 has rank 0 and 移动B rank 3, so 电信 names the shared address although its node comes last in
    // the input.
    EXPECT_EQ(routes[1], (GlobalRouteSelection{"电信", "10.0.0.1:443"}));
    EXPECT_EQ(routes[2], (GlobalRouteSelection{"联通", "10.0.0.2:443"}));
    // The same name on two addresses: both stay.
    EXPECT_EQ(control_routes_for(device_with({{"电信", "x"}, {"电信", "y"}})).size(), 3u);
}

TEST(ControlRoutes, PrecedenceComparesRankThenBytes)
{
    EXPECT_EQ(carrier_rank("电信"), 0);
    EXPECT_EQ(carrier_rank("移动"), 1);
    EXPECT_EQ(carrier_rank("联通"), 2);
    EXPECT_EQ(carrier_rank("电信2"), 3);
    EXPECT_EQ(carrier_rank(""), 3);
    EXPECT_TRUE(route_precedes({"联通", "a"}, {"A", "b"}));
    EXPECT_TRUE(route_precedes({"A", "a"}, {"AB", "b"}));  // a common prefix: the shorter first
    EXPECT_FALSE(route_precedes({"AB", "a"}, {"A", "b"}));
    // As a signed char, 0xe4 would be -28 and sort before Z, which is 90; unsigned it is 228 and
    // sorts after.
    EXPECT_TRUE(route_precedes({"Z", "a"}, {"\xe4", "b"}));  // bytes compare unsigned
}

TEST(ControlRoutes, TheLabelShowsLatencyOverTheTrimmedRouteName)
{
    EXPECT_EQ(route_label_text({"自动选择", ""}, -1), QStringLiteral("--- ms\n自动"));
    // A negative latency means no measurement and gives dashes, while 0 below is a real value; an
    // empty name reads as the automatic route.
    EXPECT_EQ(route_label_text({"", ""}, -5), QStringLiteral("--- ms\n自动"));
    EXPECT_EQ(route_label_text({"  电信 ", "a"}, 0), QStringLiteral("0 ms\n电信"));
    EXPECT_EQ(route_label_text({"服务端分配", ""}, 87), QStringLiteral("87 ms\n服务端分配"));
}

}  // namespace
}  // namespace orvane::ui
