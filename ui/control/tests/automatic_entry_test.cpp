#include "ui/control/automatic_entry.h"

#include "tests/support/qstring_print.h"

#include <gtest/gtest.h>

namespace orvane::ui {
namespace {

TEST(AutomaticEntry, NamesTheCarrierWhoseRouteCarriesThePlayingStream)
{
    struct Case {
        const char* endpoint;
        std::vector<core::RouteNode> routes;
        QString label;
    };
    const std::vector<Case> cases{
        {"", {{"电信", "host"}}, "自动(未连接)"},
        // Scheme and default port come from the endpoint.
        {"wss://Host:443/ws/dev", {{"移动", "other"}, {"电信", "host"}}, "自动(电信)"},
        {"wss://host/ws/dev", {{"电信", "HOST:443"}}, "自动(电信)"},
        {"ws://host/ws/dev", {{"联通", "host:80"}}, "自动(联通)"},
        {"ws://host/ws/dev", {{"联通", "host:8080"}}, "自动(运营商未提供)"},
        {"wss://host:8443/x", {{"电信", "wss://host:8443"}, {"电信", "host:8443"}}, "自动(电信)"},
        // Two names on one host and port: the carrier is not known.
        {"wss://host/x", {{"电信", "host"}, {"移动", "host:443"}}, "自动(运营商未提供)"},
        {"wss://host/x", {{"电信", "elsewhere"}}, "自动(运营商未提供)"},
        // An address that is no valid URL never matches.
        {"wss://host/x", {{"电信", "ho st"}, {"移动", "http://[::1"}}, "自动(运营商未提供)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.endpoint);
        EXPECT_EQ(automatic_entry_text(c.endpoint, c.routes), c.label);
    }
}

}  // namespace
}  // namespace orvane::ui
