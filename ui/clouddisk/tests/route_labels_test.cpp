/*
 * Checks which routes can be picked by hand and which label the automatic choice carries. Both
 * tests run tables of routes, and the second builds on the first's rule: a route that can't be
 * picked doesn't count as an alternative.
 */
#include "ui/clouddisk/route_labels.h"

#include <gtest/gtest.h>

namespace orvane::ui {
namespace {

TEST(RouteLabels, OnlyNamedRoutesWithAnAddressAreSelectable)
{
    const struct {
        const char* name;
        const char* address;
        bool selectable;
    } cases[] = {
        {"电信", "10.0.0.1:443", true},
        {"电信2", "10.0.0.1:443", true},
        {" 自动选择", "10.0.0.1:443", true},  // exact comparisons only
        {"电信", "", false},
        {"", "10.0.0.1:443", false},
        {"默认线路", "10.0.0.1:443", false},
        {"服务端分配", "10.0.0.1:443", false},
        {"自动选择", "10.0.0.1:443", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_selectable_route({c.name, c.address}), c.selectable) << c.name << " / " << c.address;
}

TEST(RouteLabels, TheServerAssignedLabelNeedsNoSelectableRouteAndAnAssignedAddress)
{
    // In the fifth case the second route has a name but no address, so it isn't selectable and the
    // assigned address decides. In the last case a selectable route exists, which rules out the
    // server's label despite that address.
    const struct {
        std::vector<core::RouteNode> nodes;
        const char* consul_id;
        const char* label;
    } cases[] = {
        {{}, "", "自动选择"},
        {{}, "10.0.0.9:443", "服务端分配"},
        {{{"默认线路", "10.0.0.1:443"}}, "10.0.0.9:443", "服务端分配"},
        {{{"默认线路", "10.0.0.1:443"}}, "", "自动选择"},
        {{{"默认线路", "10.0.0.1:443"}, {"电信", ""}}, "10.0.0.9:443", "服务端分配"},
        {{{"默认线路", "10.0.0.1:443"}, {"电信", ""}}, "", "自动选择"},
        {{{"默认线路", "10.0.0.1:443"}, {"移动", "10.0.0.2:443"}}, "10.0.0.9:443", "自动选择"},
    };
    for (const auto& c : cases) {
        core::DeviceSummary device;
        device.nodes = c.nodes;
        device.consul_id = c.consul_id;
        const GlobalRouteSelection label = automatic_route_label(device);
        EXPECT_EQ(label.name, c.label) << c.consul_id;
        // The label carries no address, even when the device has an assigned one.
        EXPECT_TRUE(label.address.empty());
    }
}

}  // namespace
}  // namespace orvane::ui
