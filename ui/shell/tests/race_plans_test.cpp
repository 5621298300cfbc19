// The candidates of an automatic route race: one plan per route address,
// asked at once, answered once in arrival order.
#include "ui/shell/race_plans.h"

#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace orvane::ui {
namespace {

core::RealtimePlan plan_for(const std::string& address)
{
    core::RealtimePlan plan;
    plan.stream_endpoint = "wss://" + address + "/ws/dev";
    return plan;
}

struct Race {
    std::vector<std::string> asked;
    std::vector<PlanAnswer> answers;
    int replies = 0;
    std::vector<core::RealtimePlan> plans;
    std::string error;

    void run(const core::DeviceSummary& device)
    {
        request_race_plans(
            device,
            [this](const std::string& address, PlanAnswer answer) {
                asked.push_back(address);
                answers.push_back(std::move(answer));
            },
            [this](std::vector<core::RealtimePlan> p, std::string e) {
                ++replies;
                plans = std::move(p);
                error = std::move(e);
            });
    }
    std::vector<std::string> endpoints() const
    {
        std::vector<std::string> out;
        for (const core::RealtimePlan& p : plans)
            out.push_back(p.stream_endpoint);
        return out;
    }
};

TEST(RacePlans, ADeviceWithoutARouteAddressIsAnsweredAtOnce)
{
    core::DeviceSummary device;
    for (const std::vector<core::RouteNode>& nodes :
         {std::vector<core::RouteNode>{}, {{"默认线路", "10.0.0.1:443"}, {"电信", ""}, {"自动选择", "10.0.0.2:443"}}}) {
        device.nodes = nodes;
        Race race;
        race.run(device);
        EXPECT_TRUE(race.asked.empty());
        EXPECT_EQ(race.replies, 1);
        EXPECT_TRUE(race.plans.empty());
        EXPECT_EQ(race.error, "自动线路均不可用。");
    }
}

TEST(RacePlans, EveryAddressIsAskedAtOnceAndThePlansComeInArrivalOrder)
{
    core::DeviceSummary device;
    device.nodes = {{"联通", "c:443"}, {"电信", "a:443"}, {"移动", "b:443"}, {"电信2", "a:443"}, {"默认线路", "d:443"}};
    Race race;
    race.run(device);
    // The window's route list: carrier order, one per address.
    EXPECT_EQ(race.asked, std::vector<std::string>({"a:443", "b:443", "c:443"}));
    ASSERT_EQ(race.answers.size(), 3u);

    race.answers[2](plan_for("c:443"), "");
    race.answers[0](std::nullopt, "线路不可用");
    EXPECT_EQ(race.replies, 0);
    race.answers[1](plan_for("b:443"), "");
    EXPECT_EQ(race.replies, 1);
    EXPECT_EQ(race.endpoints(), std::vector<std::string>({"wss://c:443/ws/dev", "wss://b:443/ws/dev"}));
    EXPECT_EQ(race.error, "线路不可用");
}

TEST(RacePlans, TheErrorIsTheLastNonEmptyOne)
{
    core::DeviceSummary device;
    device.nodes = {{"电信", "a:443"}, {"移动", "b:443"}, {"联通", "c:443"}};
    struct Case {
        std::vector<std::pair<bool, std::string>> answers;  // in arrival order: plan?, error
        std::string error;
        std::size_t plans;
    };
    const std::vector<Case> cases{
        {{{true, ""}, {true, ""}, {true, ""}}, "", 3},
        {{{false, "设备已移除"}, {false, "线路不可用"}, {true, ""}}, "线路不可用", 1},
        {{{false, "线路不可用"}, {false, ""}, {false, "设备操作尚未确认完成"}}, "设备操作尚未确认完成", 0},
    };
    for (const Case& c : cases) {
        Race race;
        race.run(device);
        ASSERT_EQ(race.answers.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i)
            race.answers[i](c.answers[i].first ? std::optional<core::RealtimePlan>(plan_for("x")) : std::nullopt,
                            c.answers[i].second);
        EXPECT_EQ(race.replies, 1);
        EXPECT_EQ(race.error, c.error);
        EXPECT_EQ(race.plans.size(), c.plans);
    }
}

TEST(RacePlans, ARequestThatIsNeverAnsweredStillEndsTheRace)
{
    core::DeviceSummary device;
    device.nodes = {{"电信", "a:443"}, {"移动", "b:443"}};

    // Through a client that is gone nothing is asked, and the race still
    // ends, with an error, on a later turn of the event loop.
    int replies = 0;
    std::string error = "unset";
    request_race_plans(device, control_plan_ask(nullptr, {}, device),
                       [&](std::vector<core::RealtimePlan> plans, std::string e) {
                           ++replies;
                           EXPECT_TRUE(plans.empty());
                           error = std::move(e);
                       });
    EXPECT_EQ(replies, 0);
    ASSERT_TRUE(orvane::test::wait_until([&] { return replies == 1; }));
    EXPECT_EQ(error, "线路请求已取消");

    // One route answered, the other's request dropped by the client: the
    // race ends with the plan that came and the drop's error, once.
    Race race;
    race.run(device);
    ASSERT_EQ(race.answers.size(), 2u);
    race.answers[1](plan_for("b:443"), "");
    race.answers[0] = nullptr;
    EXPECT_EQ(race.replies, 0);
    ASSERT_TRUE(orvane::test::wait_until([&] { return race.replies == 1; }));
    EXPECT_EQ(race.endpoints(), std::vector<std::string>({"wss://b:443/ws/dev"}));
    EXPECT_EQ(race.error, "线路请求已取消");

    // An answered request says nothing more when its answer goes.
    Race answered;
    answered.run(device);
    answered.answers[0](plan_for("a:443"), "");
    answered.answers[1](std::nullopt, "线路不可用");
    answered.answers.clear();
    orvane::test::spin_for(100);
    EXPECT_EQ(answered.replies, 1);
    EXPECT_EQ(answered.error, "线路不可用");
}

}  // namespace
}  // namespace orvane::ui
