/*
 * Tests the group control coordinator from follower selection to dispatch, and the parsing of
 * resolution reports. Most tests use a harness that stores plan requests, timeouts and socket
 * callbacks instead of acting on them, so a test decides when and in which order they fire. A
 * typical run goes from start to an answered plan, then a socket, readiness, a resolution and
 * dispatch. One test replaces the harness with real sessions against a device peer, and the last
 * one checks a coordinator whose API client is gone.
 */
#include "application/group_control_coordinator.h"
#include "application/group_control_socket.h"
#include "core/control_messages.h"
#include "transport/api/real_api_client.h"
#include "transport/realtime/gst_rtc_backend.h"
#include "transport/realtime/tests/rtc_test_support.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace orvane;
using namespace orvane::test;
using application::GroupControlCoordinator;
using application::GroupControlSocket;
using application::GroupControlSocketCallbacks;

namespace {

core::DeviceSummary device(const std::string& id, bool online = true)
{
    core::DeviceSummary d;
    d.rent_id = id;
    d.online = online;
    return d;
}

std::vector<std::string> ids(const std::vector<const core::DeviceSummary*>& devices)
{
    std::vector<std::string> out;
    for (const auto* d : devices)
        out.push_back(d->rent_id);
    return out;
}

// Records what the coordinator sends and can be told to fail in two ways: send returns false or
// throws. A throwing send records nothing, while a refused one is still recorded. A throwing close
// is counted before it throws.
struct FakeSocket : GroupControlSocket {
    GroupControlSocketCallbacks callbacks;
    std::vector<std::string> sent;
    std::shared_ptr<int> closes = std::make_shared<int>(0);  // outlives the socket
    bool send_result = true;
    bool send_throws = false;
    bool close_throws = false;
    bool send(const std::string& m) override
    {
        if (send_throws)
            throw std::runtime_error("send");
        sent.push_back(m);
        return send_result;
    }
    void close() override
    {
        ++*closes;
        if (close_throws)
            throw std::runtime_error("close");
    }
};

// Requester, factory and scheduler that the test drives by hand.
struct Harness {
    struct Request {
        std::string id;
        std::string route;
        // Kept uncalled until the test answers, so answers can come late, out of order or after a
        // stop.
        GroupControlCoordinator::PlanDone done;
    };
    std::vector<Request> requests;
    std::vector<std::function<void()>> timeouts;
    // Plain pointers to sockets that the coordinator owns. They dangle once it drops a socket, so
    // checks made after a close read the shared counters in closes instead.
    std::map<std::string, FakeSocket*> sockets;  // latest per id, while alive
    std::map<std::string, std::shared_ptr<int>> closes;  // latest per id
    std::vector<std::shared_ptr<int>> all_closes;
    // Runs inside the factory, before the coordinator has received the socket, so a test can fire
    // callbacks at that early moment.
    std::function<void(const std::string&, GroupControlSocketCallbacks&)> on_make;
    bool factory_null = false;
    bool factory_throws = false;
    bool requester_throws = false;

    // The three functions capture this harness, so it must outlive the coordinator; the tests
    // declare it first for that reason.
    std::unique_ptr<GroupControlCoordinator> make()
    {
        return std::make_unique<GroupControlCoordinator>(
            [this](const core::DeviceSummary& d, const std::string& route, GroupControlCoordinator::PlanDone done) {
                // Throws before the request is recorded, so requests stays empty in that case.
                if (requester_throws)
                    throw std::runtime_error("request");
                requests.push_back({d.rent_id, route, std::move(done)});
            },
            [this](const std::string& id, const core::RealtimePlan&, GroupControlSocketCallbacks callbacks)
                -> std::unique_ptr<GroupControlSocket> {
                if (factory_throws)
                    throw std::runtime_error("factory");
                if (factory_null)
                    return nullptr;
                auto socket = std::make_unique<FakeSocket>();
                socket->callbacks = callbacks;
                // The pointer and the counter are taken before ownership moves to the coordinator
                // on return.
                sockets[id] = socket.get();
                closes[id] = socket->closes;
                all_closes.push_back(socket->closes);
                if (on_make)
                    on_make(id, socket->callbacks);
                return socket;
            },
            [this](std::function<void()> task) { timeouts.push_back(std::move(task)); });
    }
    // The index counts requests in the order they were made, not followers. The stored function
    // stays in place, so one request can be answered twice, which the stale-answer checks rely on.
    void answer(size_t index, bool with_plan = true)
    {
        core::RealtimePlan plan;
        plan.device_id = requests[index].id;
        requests[index].done(with_plan ? std::optional<core::RealtimePlan>(plan) : std::nullopt, "err");
    }
    // A width of 0 or less leaves out the resolution report, giving a follower that is ready but
    // whose screen size is unknown.
    void ready(const std::string& id, int w = 1080, int h = 1920)
    {
        sockets[id]->callbacks.ready();
        if (w > 0)
            sockets[id]->callbacks.resolution_changed({w, h});
    }
};

const std::vector<core::DeviceSummary> two_devices{device("a"), device("b")};

}  // namespace

TEST(GroupControlSelection, Table)
{
    // "x" is listed twice but may be selected only once, and "unticked" never appears in the
    // ticked ids.
    std::vector<core::DeviceSummary> devices{device("lead"), device("x"), device("off", false), device("unticked"),
                                             device("y"), device("x")};
    core::DeviceSummary owned = device("owned");
    owned.shared_out = true;
    owned.share_active = true;
    owned.control_status = 2;
    owned.owner_may_operate = true;
    // Each rejected variant copies an accepted device and changes one field besides its id, so its
    // exclusion can only come from that field. Here control_status 1 instead of 2 rules the device
    // out.
    core::DeviceSummary owned_no = owned;
    owned_no.rent_id = "owned-no";
    owned_no.control_status = 1;
    core::DeviceSummary granted = device("granted");
    granted.is_shared = true;
    granted.share_active = true;
    granted.grantee_may_operate = true;
    core::DeviceSummary granted_no = granted;
    granted_no.rent_id = "granted-no";
    granted_no.grantee_may_operate = false;
    core::DeviceSummary granted_off = granted;
    granted_off.rent_id = "granted-off";
    granted_off.share_active = false;
    for (const auto& d : {owned, owned_no, granted, granted_no, granted_off})
        devices.push_back(d);
    // The ticked order differs from the device order, and the expected result follows the device
    // list: x, y, owned, granted. The leader, the offline device and the empty id are ticked too
    // and must all drop out.
    const std::vector<std::string> ticked{"granted", "y", "x", "lead", "off", "owned", "owned-no", "granted-no", "granted-off", ""};
    EXPECT_EQ(ids(GroupControlCoordinator::select_followers("lead", devices, ticked)),
              (std::vector<std::string>{"x", "y", "owned", "granted"}));

    Harness h;
    auto coordinator = h.make();
    coordinator->start("lead", devices, ticked, {});
    // start has to apply the same selection, so the four followers give four requests, the first
    // for "x". It is also called here with an empty route function.
    ASSERT_EQ(h.requests.size(), 4u);
    EXPECT_EQ(h.requests[0].id, "x");
}

TEST(GroupControl, RestartRequestsOnlyFailedFollowersAndRouteChanges)
{
    Harness h;
    auto c = h.make();
    std::map<std::string, std::string> route{{"a", "r1"}, {"b", "r1"}};
    // Captures the map by reference, so changing an entry later changes the route the next start
    // sees.
    const auto route_for = [&](const core::DeviceSummary& d) { return route[d.rent_id]; };
    c->start("lead", two_devices, {"a", "b"}, route_for);
    ASSERT_EQ(h.requests.size(), 2u);
    EXPECT_EQ(h.requests[0].route, "r1");
    EXPECT_EQ(h.timeouts.size(), 2u);
    h.answer(0);
    h.ready("a");
    // Neither a connected follower nor one still waiting for its plan may be requested a second
    // time, so the count stays at 2.
    c->start("lead", two_devices, {"a", "b"}, route_for);  // a ready, b requested
    EXPECT_EQ(h.requests.size(), 2u);
    EXPECT_TRUE(c->state().sessions.at("a").ready);
    h.answer(1, false);  // b fails
    EXPECT_TRUE(c->state().failed_ids.count("b"));
    c->start("lead", two_devices, {"a", "b"}, route_for);
    ASSERT_EQ(h.requests.size(), 3u);
    EXPECT_EQ(h.requests[2].id, "b");
    // pending holds a number for each waiting follower. Two requests came before this one, so the
    // retry must carry a number above 2 rather than reuse an old one.
    EXPECT_GT(c->state().pending.at("b"), 2u);

    // Route change of a: only a is closed and requested again; its old answer is ignored.
    h.answer(2);
    h.ready("b");
    // Holds on to the old socket's counter, because the entry in closes is replaced as soon as a
    // new socket is made for "a".
    const auto old_a = h.closes["a"];
    route["a"] = "r2";
    c->start("lead", two_devices, {"a", "b"}, route_for);
    EXPECT_EQ(*old_a, 1);
    EXPECT_EQ(*h.closes["b"], 0);
    ASSERT_EQ(h.requests.size(), 4u);
    EXPECT_EQ(h.requests[3].route, "r2");
    // Request 0 was made for route r1, while "a" now waits for request 3 on r2. Accepting the old
    // answer would connect the follower over the wrong route.
    h.answer(0);  // stale
    EXPECT_FALSE(c->state().sessions.count("a"));
    EXPECT_EQ(c->dispatch(core::SynchronizedControl::key(4, 0, 0)), std::vector<std::string>{"b"});

    // Unticking b: closed and erased; its in-flight answers are ignored.
    c->start("lead", two_devices, {"a"}, route_for);
    EXPECT_EQ(*h.closes["b"], 1);
    EXPECT_FALSE(c->state().sessions.count("b"));
    // Request 2 belonged to "b" and was already answered once. Answering it again after the untick
    // must not bring the session back.
    h.answer(2);
    EXPECT_FALSE(c->state().sessions.count("b"));
}

TEST(GroupControl, TimeoutMarksTheFollowerFailed)
{
    Harness h;
    auto c = h.make();
    c->start("lead", two_devices, {"a", "b"}, {});
    h.answer(1);
    // In this test each request schedules one timeout, so timeouts[1] belongs to request 1. Since
    // "b" has been answered, its timeout must find nothing to fail.
    h.timeouts[1]();  // answered: nothing
    EXPECT_FALSE(c->state().failed_ids.count("b"));
    // "a" was never answered, so its timeout moves it from pending to failed_ids. The late answer
    // that follows must not open a session, or the follower would be failed and connected at once.
    h.timeouts[0]();
    EXPECT_TRUE(c->state().failed_ids.count("a"));
    EXPECT_FALSE(c->state().pending.count("a"));
    h.answer(0);  // late answer after the timeout
    EXPECT_FALSE(c->state().sessions.count("a"));
    // "b" already has a session, so the restart asks only for "a", which makes it the latest
    // request.
    c->start("lead", two_devices, {"a", "b"}, {});
    EXPECT_EQ(h.requests.back().id, "a");
}

// Runs each way a follower can fail and expects the same outcome: "a" is in failed_ids, dispatch
// reaches nobody, and no socket is closed twice. Each case gets its own harness, so its switches
// do not carry over.
TEST(GroupControl, FailurePaths)
{
    struct Case {
        const char* name;
        std::function<void(Harness&, GroupControlCoordinator&)> run;
    };
    const Case cases[] = {
        {"no plan", [](Harness& h, GroupControlCoordinator& c) { c.start("lead", two_devices, {"a"}, {}); h.answer(0, false); }},
        {"requester throws", [](Harness& h, GroupControlCoordinator& c) { h.requester_throws = true; c.start("lead", two_devices, {"a"}, {}); }},
        {"factory null", [](Harness& h, GroupControlCoordinator& c) { h.factory_null = true; c.start("lead", two_devices, {"a"}, {}); h.answer(0); }},
        {"factory throws", [](Harness& h, GroupControlCoordinator& c) { h.factory_throws = true; c.start("lead", two_devices, {"a"}, {}); h.answer(0); }},
        {"failure callback", [](Harness& h, GroupControlCoordinator& c) {
             c.start("lead", two_devices, {"a"}, {}); h.answer(0); h.ready("a");
             // An exception from close must not keep the coordinator from recording the failure.
             h.sockets["a"]->close_throws = true; h.sockets["a"]->callbacks.failed(); }},
        {"fails while made", [](Harness& h, GroupControlCoordinator& c) {
             // Readiness is reported while the factory is still running, so the coordinator does
             // not hold the socket yet. The failure comes only after the answer has been handled.
             h.on_make = [](const std::string&, GroupControlSocketCallbacks& cb) { cb.ready(); };
             c.start("lead", two_devices, {"a"}, {}); h.answer(0);
             h.sockets["a"]->callbacks.failed(); }},
    };
    for (const Case& test : cases) {
        Harness h;
        auto c = h.make();
        test.run(h, *c);
        EXPECT_TRUE(c->state().failed_ids.count("a")) << test.name;
        EXPECT_TRUE(c->dispatch(core::SynchronizedControl::key(4, 0, 0)).empty()) << test.name;
        // Covers the sockets of the whole case. Where the factory made none, the list is empty and
        // there is nothing to check.
        for (const auto& count : h.all_closes)
            EXPECT_LE(*count, 1) << test.name;
        if (std::string(test.name) == "requester throws") {
            // A requester that throws leaves no request in flight, so no timeout may be scheduled
            // for it.
            EXPECT_TRUE(h.timeouts.empty());
        }
    }
    // Empty requester and factory.
    GroupControlCoordinator empty({}, {}, {});
    // With no requester, both followers have to fail within start instead of staying pending, and
    // the empty scheduler must not be a problem.
    empty.start("lead", two_devices, {"a", "b"}, {});
    EXPECT_EQ(empty.state().failed_ids.size(), 2u);
    bool answered = false;
    GroupControlCoordinator no_factory(
        [&](const core::DeviceSummary&, const std::string&, GroupControlCoordinator::PlanDone done) {
            // Answers before the requester returns, so the plan is handled while start is still
            // running. The flag proves that the failure came from the missing factory and not from
            // a request that was never made.
            answered = true;
            done(core::RealtimePlan{}, "");
        },
        {}, {});
    no_factory.start("lead", two_devices, {"a"}, {});
    EXPECT_TRUE(answered);
    EXPECT_TRUE(no_factory.state().failed_ids.count("a"));
}

TEST(GroupControl, DispatchEncodesPerFollower)
{
    Harness h;
    auto c = h.make();
    std::vector<core::DeviceSummary> devices{device("a"), device("b"), device("c")};
    c->start("lead", devices, {"a", "b", "c"}, {});
    for (size_t i = 0; i < 3; ++i)
        h.answer(i);
    h.ready("a", 1080, 1920);
    h.ready("b", 720, 1280);
    h.ready("c", 0, 0);  // ready, resolution unknown
    const auto touch = core::SynchronizedControl::touch(0, 0.5, 0.25);
    // A touch needs pixel positions, so "c" is left out while its resolution is unknown. For "a"
    // the fractions give 1080 * 0.5 = 540 and 1920 * 0.25 = 480; for "b" they give 360 and 320.
    EXPECT_EQ(c->dispatch(touch), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(h.sockets["a"]->sent.back(), R"({"msg_type":2,"action":0,"x":540,"y":480,"touch_id":0,"pressure":1,"resolution":[1080,1920]})");
    EXPECT_EQ(h.sockets["b"]->sent.back(), R"({"msg_type":2,"action":0,"x":360,"y":320,"touch_id":0,"pressure":1,"resolution":[720,1280]})");
    EXPECT_TRUE(h.sockets["c"]->sent.empty());
    // A key carries no position, so "c" gets it without a resolution.
    EXPECT_EQ(c->dispatch(core::SynchronizedControl::key(4, 0, 0)), (std::vector<std::string>{"a", "b", "c"}));
    h.sockets["b"]->send_result = false;
    h.sockets["c"]->send_throws = true;
    // A send that returns false and one that throws count the same: the follower is left out of
    // the result and its socket is closed, while "a" still gets the key.
    EXPECT_EQ(c->dispatch(core::SynchronizedControl::key(4, 1, 0)), std::vector<std::string>{"a"});
    EXPECT_EQ(*h.closes["b"], 1);
    EXPECT_EQ(*h.closes["c"], 1);
    // The failed followers are not tried again by a later dispatch, so their close counters stay
    // at 1.
    EXPECT_EQ(c->dispatch(core::SynchronizedControl::key(4, 1, 0)), std::vector<std::string>{"a"});
    EXPECT_EQ(*h.closes["b"], 1);
    c->stop();
    EXPECT_TRUE(c->dispatch(core::SynchronizedControl::key(4, 0, 0)).empty());
}

TEST(GroupControl, LateCallbacksAfterStopOrDestructionDoNothing)
{
    Harness h;
    auto c = h.make();
    c->start("lead", two_devices, {"a", "b"}, {});
    h.answer(0);
    // Copied while the socket is alive, because stop makes the coordinator give the socket up and
    // the pointer can no longer be used.
    auto callbacks = h.sockets["a"]->callbacks;
    c->stop();
    h.answer(1);
    callbacks.ready();
    callbacks.failed();
    callbacks.resolution_changed({1, 1});
    for (auto& t : h.timeouts)
        t();
    // After stop, a late plan, late socket callbacks and late timeouts may neither create a
    // session nor mark a follower as failed.
    EXPECT_TRUE(c->state().sessions.empty());
    EXPECT_TRUE(c->state().failed_ids.empty());
    c->start("lead", two_devices, {"a"}, {});
    // Both functions are taken out before the coordinator is destroyed and called afterwards.
    // There is no state left to compare, so this part passes by getting through the calls without
    // touching the destroyed object.
    auto pending = std::move(h.requests.back().done);
    auto timeout = h.timeouts.back();
    c.reset();
    pending(core::RealtimePlan{}, "");
    timeout();
    callbacks.ready();
}

TEST(GroupControl, ResolutionReports)
{
    struct Case {
        QString text;
        int changed;  // -1: failed; 0: nothing; 1: resolution
        int width;
    };
    // The accepted cases include 1080.0, which is a whole number, and 16384, the largest allowed
    // side. A broken report with the number 999 counts as a failure, but "999" as a string is not
    // a report at all and is ignored.
    const Case cases[] = {
        {R"({"msg_type":999,"resolution":[1080,1920]})", 1, 1080},
        {R"({"msg_type":999,"resolution":[1080.0,1920]})", 1, 1080},
        {R"({"msg_type":999,"resolution":[16384,16384]})", 1, 16384},
        {R"({"msg_type":999,"resolution":[1080.5,1920]})", -1, 0},
        {R"({"msg_type":999,"resolution":[0,1920]})", -1, 0},
        {R"({"msg_type":999,"resolution":[1080,-1]})", -1, 0},
        {R"({"msg_type":999,"resolution":[16385,100]})", -1, 0},
        {R"({"msg_type":999,"resolution":[1080]})", -1, 0},
        {R"({"msg_type":999,"resolution":["1080",1920]})", -1, 0},
        {R"({"msg_type":999})", -1, 0},
        {R"({"msg_type":"999","resolution":[1080,1920]})", 0, 0},
        {R"({"msg_type":1001,"now":1})", 0, 0},
        {"plain text", 0, 0},
    };
    LogCapture log;  // keeps the rejected-plan warning out of the output
    for (const Case& c : cases) {
        int failed = 0;
        int width = 0;
        GroupControlSocketCallbacks callbacks;
        callbacks.failed = [&] { ++failed; };
        callbacks.resolution_changed = [&](core::DeviceResolution r) { width = r.width; };
        application::RealtimeGroupControlSocket socket(core::RealtimePlan{}, callbacks);  // invalid plan: fails at once
        // The constructor has already reported the failure of the invalid plan, so the counter is
        // cleared to count only what the text causes.
        failed = 0;
        socket.handle_control_text(c.text);
        if (c.changed == 1) {
            EXPECT_EQ(width, c.width) << qPrintable(c.text);
            EXPECT_EQ(failed, 0);
        } else if (c.changed == -1) {
            EXPECT_EQ(failed, 1) << qPrintable(c.text);
            EXPECT_EQ(width, 0);
        } else {
            EXPECT_EQ(failed + width, 0) << qPrintable(c.text);
        }
    }
    // With no callbacks set, a good and a bad report must both pass without calling an empty
    // function, which would throw.
    application::RealtimeGroupControlSocket quiet(core::RealtimePlan{}, {});
    quiet.handle_control_text(R"({"msg_type":999,"resolution":[1,1]})");
    quiet.handle_control_text(R"({"msg_type":999})");
}

TEST(GroupControlPeer, RealFollowersAgainstTheDevicePeer)
{
    RtcNode node({"--peer"});
    ASSERT_TRUE(node.ok());
    LogCapture log;
    // Set before the coordinator opens any session.
    transport::set_rtc_loopback_only(true);
    const auto knobs = [](int w, int h) {
        QJsonObject k;
        QJsonArray offer{QJsonObject{{"answer", "peer"}}, QJsonObject{{"send", R"({"type":"video_state","enabled":false,"profile_id":"SyncHD"})"}}};
        k.insert("reactions", QJsonObject{{"offer", offer}});
        k.insert("peer", QJsonObject{{"resolution", QJsonArray{w, h}}, {"heartbeat", "none"}});
        return k;
    };
    node.set_knobs("f1", knobs(1080, 1920));
    node.set_knobs("f2", knobs(720, 1280));
    std::vector<std::string> requested_routes;
    GroupControlCoordinator c(
        [&](const core::DeviceSummary& d, const std::string& route, GroupControlCoordinator::PlanDone done) {
            requested_routes.push_back(route);
            auto plan = make_plan(node.endpoint(QString::fromStdString(d.rent_id)), 2, false);
            plan.device_id = d.rent_id;
            // The plan is handed over inside the requester, so both routes have been recorded by
            // the time start returns, and the check below needs no wait.
            done(plan, "");
        },
        GroupControlCoordinator::realtime_socket_factory(), GroupControlCoordinator::default_scheduler());
    const std::vector<core::DeviceSummary> devices{device("f1"), device("f2")};
    c.start("lead", devices, {"f1", "f2"}, [](const core::DeviceSummary& d) { return "route-" + d.rent_id; });
    EXPECT_EQ(requested_routes, (std::vector<std::string>{"route-f1", "route-f2"}));
    const auto touch = core::SynchronizedControl::touch(0, 0.5, 0.25);
    // Every poll sends key 3 to the followers that are ready, and a result of size 2 shows that
    // both are. The control texts therefore hold at least one such key, which is checked further
    // down.
    ASSERT_TRUE(wait_until([&] { return c.dispatch(core::SynchronizedControl::key(3, 0, 0)).size() == 2; }, 30000));
    for (const char* id : {"f1", "f2"}) {
        const QJsonObject connection = node.connections(id)[0].toObject();
        EXPECT_TRUE(node.texts(connection)[0].contains("\"video_enabled\":false"));
    }
    // Each follower's resolution report may come after its readiness.
    ASSERT_TRUE(wait_until([&] {
        return c.state().sessions.at("f1").resolution.width == 1080 && c.state().sessions.at("f2").resolution.width == 720;
    }));
    EXPECT_EQ(c.dispatch(touch), (std::vector<std::string>{"f1", "f2"}));
    const auto control_of = [&](const char* id) {
        QStringList out;
        for (const QJsonValue& v : node.connections(id).last().toObject().value("control").toArray())
            out << v.toString();
        return out;
    };
    // Keys sent while waiting for readiness come first; wait for the touches themselves.
    const auto has_touch = [&](const char* id) {
        for (const QString& m : control_of(id))
            if (m.contains("\"msg_type\":2"))
                return true;
        return false;
    };
    ASSERT_TRUE(wait_until([&] { return has_touch("f1") && has_touch("f2"); }));
    EXPECT_TRUE(control_of("f1").contains(R"({"msg_type":2,"action":0,"x":540,"y":480,"touch_id":0,"pressure":1,"resolution":[1080,1920]})"));
    EXPECT_TRUE(control_of("f2").contains(R"({"msg_type":2,"action":0,"x":360,"y":320,"touch_id":0,"pressure":1,"resolution":[720,1280]})"));
    EXPECT_TRUE(control_of("f1").contains(QString::fromStdString(core::key_message(3, 0, 0))));
    EXPECT_TRUE(control_of("f2").contains(QString::fromStdString(core::key_message(3, 0, 0))));
    EXPECT_TRUE(node.connections("f1")[0].toObject().value("pli").isUndefined());

    // The device closing its control channel fails that follower only.
    QNetworkAccessManager nam;
    QNetworkRequest req(QUrl(QStringLiteral("http://127.0.0.1:%1/__rtc/peer/f1").arg(node.port())));
    req.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    // Tells the node to have the peer of "f1" close its channel. The post runs asynchronously, so
    // the test waits for the effect on the coordinator rather than for the reply.
    QNetworkReply* reply = nam.post(req, R"([{"close_channel":true}])");
    ASSERT_TRUE(wait_until([&] { return c.state().failed_ids.count("f1") > 0; }, 15000));
    // Released only after the wait, because deleting a reply that has not finished closes its
    // connection.
    reply->deleteLater();
    EXPECT_EQ(c.dispatch(core::SynchronizedControl::key(4, 0, 0)), std::vector<std::string>{"f2"});
    // "f1" has failed and is connected again, while "f2" is unchanged, so a key reaches both once
    // more.
    c.start("lead", devices, {"f1", "f2"}, [](const core::DeviceSummary& d) { return "route-" + d.rent_id; });
    ASSERT_TRUE(wait_until([&] { return c.dispatch(core::SynchronizedControl::key(5, 0, 0)).size() == 2; }, 30000));
}

TEST(GroupControl, ProductionConstructorWithTheApiClientGone)
{
    // The null pointer stands for an API client that no longer exists. Each follower must fail
    // during start, with nothing left pending that would wait for an answer.
    GroupControlCoordinator c(QPointer<transport::RealApiClient>(), core::UserSession{});
    c.start("lead", two_devices, {"a", "b"}, {});
    EXPECT_EQ(c.state().failed_ids.size(), 2u);
    EXPECT_TRUE(c.state().pending.empty());
    EXPECT_TRUE(c.state().sessions.empty());
}
