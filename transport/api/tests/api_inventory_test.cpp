#include "transport/api/real_api_client.h"
#include "transport/api/tests/api_test_env.h"
#include "transport/api/tests/test_warm_pool.h"

#include "tests/support/wait.h"
#include "tests/support/file_environment.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace orvane;
using namespace orvane::transport;
using orvane::test::RecordingWarmPool;
using orvane::test::StandIn;
using orvane::test::spin_for;
using orvane::test::standin;
using orvane::test::wait_until;

namespace {

const auto* const env = orvane::test::add_file_environment(__FILE__, new orvane::test::ApiTestEnvironment);

const core::UserSession kSession{"42", "Someone", "tok-1"};
// The revision has to be exactly 64 characters long; the status poll test rejects 63 and 65.
const QString kRevision(64, QLatin1Char('a'));

// Every field derives from rent_id so that replies can refer to each other: device 1 has phone_id
// 5001, the key used in group_phone, and the identifier dev-1, which a status item repeats. The
// modulo keeps the expiry day between 01 and 28, so device 1 expires on 2026-01-02.
QJsonObject device(int rent_id, const QString& identify = {}, int vip_id = 1)
{
    return QJsonObject{{"rent_id", rent_id}, {"id", rent_id}, {"is_shared", false}, {"online_status", true},
                       {"phone_id", 5000 + rent_id},
                       {"phone_identify", identify.isEmpty() ? QString("dev-%1").arg(rent_id) : identify},
                       {"vip_id", vip_id}, {"vip_level", "V1"}, {"over_time", QString("2026-01-%1").arg(rent_id % 28 + 1, 2, 10, QChar('0'))}};
}

QJsonObject list_reply(const QJsonArray& devices, const QJsonArray& groups = {}, const QString& revision = kRevision)
{
    return QJsonObject{{"code", 200},
                       {"data", QJsonObject{{"group", groups}, {"wallData", devices}, {"preview_order_revision", revision}}}};
}

// Changes a field that does not identify the device, for checking that a mere rename leaves its
// streams running.
QJsonObject with_name(QJsonObject object)
{
    object.insert("nick_name", "renamed");
    return object;
}

// device_json is a string that itself contains JSON and is parsed a second time. With vip_name X,
// memory 8 and storage 128 the label becomes "X · 8+128G".
const QJsonArray kVips{QJsonObject{{"id", 1}, {"vip_name", "X"}, {"device_json", R"({"memory":8,"storage":128})"}}};

// calls separates "not answered yet" from "answered with empty lists", and exposes a callback that
// fires twice.
struct Answer {
    int calls = 0;
    std::vector<core::DeviceSummary> devices;
    std::vector<core::GroupSummary> groups;
    std::string error;
};

class InventoryTest : public ::testing::Test {
protected:
    // The catalogue is scripted for every test because a list with devices is not delivered until
    // their plan labels are filled in. A test that calls reset() itself has to script it again.
    void SetUp() override
    {
        standin().reset();
        standin().script_json("GET", "/api/package/vip", QJsonObject{{"code", 200}, {"data", kVips}});
        RealApiClient::set_warm_pool_factory({});
    }
    // The factory is static and may hold a lambda capturing a test's locals, so it must not
    // outlive that test.
    void TearDown() override { RealApiClient::set_warm_pool_factory({}); }

    // The callback keeps a reference, so the Answer has to stay alive until the reply has arrived.
    RealApiClient::DevicesCallback devices_into(Answer& answer)
    {
        return [&answer](std::vector<core::DeviceSummary> devices, std::string error) {
            ++answer.calls;
            answer.devices = std::move(devices);
            answer.error = std::move(error);
        };
    }
    RealApiClient::GroupsCallback groups_into(Answer& answer)
    {
        return [&answer](std::vector<core::GroupSummary> groups, std::string error) {
            ++answer.calls;
            answer.groups = std::move(groups);
            answer.error = std::move(error);
        };
    }
    RealApiClient::InventoryCallback inventory_into(Answer& answer)
    {
        return [&answer](std::vector<core::DeviceSummary> devices, std::vector<core::GroupSummary> groups, std::string error) {
            ++answer.calls;
            answer.devices = std::move(devices);
            answer.groups = std::move(groups);
            answer.error = std::move(error);
        };
    }

    // Works for both paths: when the inventory is already loaded the callback runs inside the call
    // and the wait ends at once.
    Answer fetch_devices(RealApiClient& client, bool refresh = false)
    {
        Answer answer;
        client.fetch_devices(kSession, devices_into(answer), refresh);
        EXPECT_TRUE(wait_until([&] { return answer.calls > 0; }));
        return answer;
    }

    int list_requests() { return standin().count("/api/app/rent/allPhone"); }
};

TEST_F(InventoryTest, SimultaneousFetchesShareOneRequest)
{
    // The half-second delay keeps the first request open while the other two fetches are made, so
    // they have something to join.
    standin().script("GET", "/api/app/rent/allPhone",
                     QJsonObject{{"delay", 0.5}, {"json", list_reply(QJsonArray{device(1), device(2)},
                                                                     QJsonArray{QJsonObject{{"id", 7}, {"group_name", "g"}, {"group_phone", QJsonObject{{"5001", 1}}}}})}});
    RealApiClient client;
    std::vector<std::string> order;
    // The signal has to come before the callbacks, so listeners already know the new list when a
    // caller reacts to its own answer.
    QObject::connect(&client, &RealApiClient::device_inventory_loaded, [&](std::vector<core::DeviceSummary> devices) {
        order.push_back("signal");
        EXPECT_EQ(devices.size(), 2u);
    });
    Answer devices, groups, inventory;
    client.fetch_devices(kSession, [&](std::vector<core::DeviceSummary> d, std::string e) {
        order.push_back("devices");
        // Wraps the ordinary recorder so that this one callback also leaves its place in the
        // order.
        devices_into(devices)(std::move(d), std::move(e));
    });
    client.fetch_groups(kSession, groups_into(groups));
    client.fetch_inventory(kSession, inventory_into(inventory));
    ASSERT_TRUE(wait_until([&] { return devices.calls && groups.calls && inventory.calls; }));
    EXPECT_EQ(list_requests(), 1);
    const QJsonObject request = standin().requests("/api/app/rent/allPhone").at(0).toObject();
    EXPECT_EQ(request.value("raw_query").toString(), "user_id=42");
    EXPECT_EQ(StandIn::header(request, "Authorization"), "Bearer tok-1");
    ASSERT_GE(order.size(), 2u);
    EXPECT_EQ(order[0], "signal");
    EXPECT_EQ(devices.devices.size(), 2u);
    EXPECT_EQ(devices.devices[0].plan_label, "X · 8+128G");
    ASSERT_EQ(groups.groups.size(), 1u);
    EXPECT_EQ(inventory.devices.size(), 2u);

    // Loaded: answered before the call returns, nothing sent.
    Answer again;
    // Checked without spinning the event loop, which proves the answer came from memory during the
    // call.
    client.fetch_devices(kSession, devices_into(again));
    EXPECT_EQ(again.calls, 1);
    EXPECT_EQ(again.devices.size(), 2u);
    spin_for(100);
    EXPECT_EQ(list_requests(), 1);
    EXPECT_EQ(standin().count("/api/package/vip"), 1);
}

TEST_F(InventoryTest, RefreshOrInvalidationDuringALoadIsAnsweredByTheNextReply)
{
    // An explicit refresh and an invalidation follow the same rule, except that an invalidation
    // brings no callback of its own to wait for.
    for (bool invalidate : {false, true}) {
        standin().reset();
        standin().script_json("GET", "/api/package/vip", QJsonObject{{"code", 200}, {"data", kVips}});
        // An array scripts successive replies. The slow first one carries one device and the
        // second carries two, so the device count tells which reply an answer was built from.
        standin().script("GET", "/api/app/rent/allPhone",
                         QJsonArray{QJsonObject{{"delay", 0.6}, {"json", list_reply(QJsonArray{device(1)})}},
                                    QJsonObject{{"json", list_reply(QJsonArray{device(2), device(3)})}}});
        RealApiClient client;
        Answer first, second;
        client.fetch_inventory(kSession, inventory_into(first));
        ASSERT_TRUE(wait_until([&] { return list_requests() == 1; }));
        if (invalidate)
            client.invalidate_inventory(kSession);
        else
            client.fetch_inventory(kSession, inventory_into(second), true);
        spin_for(100);
        EXPECT_EQ(list_requests(), 1) << "nothing sent at once";
        ASSERT_TRUE(wait_until([&] { return first.calls == 1 && (invalidate || second.calls == 1); }));
        EXPECT_EQ(list_requests(), 2);
        // The earlier caller waits through both requests and receives the newer list, devices 2
        // and 3, instead of data already known to be outdated.
        ASSERT_EQ(first.devices.size(), 2u) << "the stale reply was discarded";
        EXPECT_EQ(first.devices[0].rent_id, "2");
        if (!invalidate) {
            EXPECT_EQ(second.devices.size(), 2u);
        }
    }
}

TEST_F(InventoryTest, DeviceListErrors)
{
    struct Case {
        QJsonObject reply;
        std::string error;
    };
    // "*" stands for any non-empty text, used where the message comes from the parser or the
    // network layer. A group whose group_phone is missing or is a number fails the whole list,
    // since its membership would be unknown.
    const Case cases[] = {
        {QJsonObject{{"json", QJsonObject{{"code", 200}, {"data", QJsonArray{}}}}}, "设备清单响应结构异常"},
        {QJsonObject{{"json", QJsonObject{{"code", 200}, {"data", QJsonObject{{"group", QJsonObject{}}}}}}}, "设备清单响应结构异常"},
        {QJsonObject{{"json", list_reply(QJsonArray{}, QJsonArray{QJsonObject{{"id", 1}, {"group_name", "g"}, {"group_phone", 5}}})}},
         "设备接口缺少分组成员关系"},
        {QJsonObject{{"json", list_reply(QJsonArray{}, QJsonArray{QJsonObject{{"id", 1}, {"group_name", "g"}}})}},
         "设备接口缺少分组成员关系"},
        {QJsonObject{{"json", QJsonObject{{"code", 500}, {"msg", "busy"}}}}, "busy"},
        {QJsonObject{{"body", "not json"}}, "*"},
        {QJsonObject{{"status", 500}, {"body", "x"}}, "*"},
    };
    for (const Case& c : cases) {
        // The bad reply comes first and a good one follows, so the same client can show that it
        // recovers.
        standin().script("GET", "/api/app/rent/allPhone", QJsonArray{c.reply, QJsonObject{{"json", list_reply(QJsonArray{device(1)})}}});
        RealApiClient client;
        int signals_seen = 0;
        QObject::connect(&client, &RealApiClient::device_inventory_loaded, [&](auto) { ++signals_seen; });
        Answer a, b;
        client.fetch_devices(kSession, devices_into(a));
        client.fetch_groups(kSession, groups_into(b));
        ASSERT_TRUE(wait_until([&] { return a.calls && b.calls; }));
        const std::string label = QJsonDocument(c.reply).toJson(QJsonDocument::Compact).toStdString();
        if (c.error == "*")
            EXPECT_FALSE(a.error.empty()) << label;
        else
            EXPECT_EQ(a.error, c.error) << label;
        // Both callers joined one request, so they share its failure, and neither gets partial
        // data.
        EXPECT_EQ(b.error, a.error) << label;
        EXPECT_TRUE(a.devices.empty() && b.groups.empty()) << label;
        EXPECT_EQ(signals_seen, 0) << label;
        // Not loaded: the next fetch asks again and gets the good list.
        const Answer next = fetch_devices(client);
        EXPECT_EQ(next.devices.size(), 1u) << label;
        // Clears the request log and the scripts before the next row, which also removes the
        // catalogue reply.
        standin().reset();
        standin().script_json("GET", "/api/package/vip", QJsonObject{{"code", 200}, {"data", kVips}});
    }
}

TEST_F(InventoryTest, RefusedWallDataKeepsGroups)
{
    // The same rent_id twice makes the device half unusable, while the group half still parses: a
    // null group_phone is accepted as a group without members, unlike a missing one. The two
    // halves are therefore kept separately, and only callers that need devices see the error.
    standin().script_json("GET", "/api/app/rent/allPhone",
                          list_reply(QJsonArray{device(1), device(1)}, QJsonArray{QJsonObject{{"id", 7}, {"group_name", "g"}, {"group_phone", QJsonValue::Null}}}));
    RealApiClient client;
    int signals_seen = 0;
    QObject::connect(&client, &RealApiClient::device_inventory_loaded, [&](auto) { ++signals_seen; });
    EXPECT_EQ(fetch_devices(client).error, "设备清单响应结构异常");
    Answer groups, inventory;
    client.fetch_groups(kSession, groups_into(groups));
    client.fetch_inventory(kSession, inventory_into(inventory));
    // Even with refused devices the entry counts as loaded, so this is answered from memory and
    // the list is not requested again.
    EXPECT_EQ(groups.calls, 1) << "loaded: answered at once";
    EXPECT_EQ(groups.error, "");
    EXPECT_EQ(groups.groups.size(), 1u);
    EXPECT_EQ(inventory.error, "设备清单响应结构异常");
    EXPECT_EQ(signals_seen, 0);
    EXPECT_EQ(list_requests(), 1);
}

TEST_F(InventoryTest, LoginExpiredDropsWaitersAndLeavesTheEntryReady)
{
    // Code 309 means the login has expired. That goes to the session error handler, and the
    // waiting callback is dropped instead of being told as well.
    standin().script("GET", "/api/app/rent/allPhone",
                     QJsonArray{QJsonObject{{"json", QJsonObject{{"code", 309}}}}, QJsonObject{{"json", list_reply(QJsonArray{device(1)})}}});
    RealApiClient client;
    int handler_calls = 0;
    client.set_session_error_handler([&](const core::ApiError&) { ++handler_calls; });
    Answer dropped;
    client.fetch_devices(kSession, devices_into(dropped));
    ASSERT_TRUE(wait_until([&] { return handler_calls == 1; }));
    // Leaves time for a late callback, which would otherwise go unnoticed.
    spin_for(200);
    EXPECT_EQ(dropped.calls, 0);
    // The dropped load must not leave the entry marked as loading, or this fetch would join a
    // request that never finishes.
    const Answer later = fetch_devices(client);
    EXPECT_EQ(later.devices.size(), 1u);
    EXPECT_EQ(list_requests(), 2);
}

TEST_F(InventoryTest, ChangedDevicesHaveTheirStreamsCancelled)
{
    RealApiClient::set_warm_pool_factory([](RealApiClient* owner) { return new RecordingWarmPool(owner); });
    // Between the two lists device 1 is only renamed, 2 gets another phone_identify, 3 disappears
    // and 4 stays the same. Only 2 and 3 lose their streams, because what those streams were
    // opened for no longer exists.
    standin().script("GET", "/api/app/rent/allPhone",
                     QJsonArray{QJsonObject{{"json", list_reply(QJsonArray{device(1), device(2), device(3), device(4)})}},
                                QJsonObject{{"json", list_reply(QJsonArray{with_name(device(1)), device(2, "changed"), device(4)})}}});
    RealApiClient client;
    client.enable_warm_pool();
    auto* pool = static_cast<RecordingWarmPool*>(client.warm_pool());
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool->parent(), &client);
    fetch_devices(client);
    // A first load has no earlier list to compare with, so nothing is stopped.
    EXPECT_TRUE(pool->stopped_previews.empty());
    fetch_devices(client, true);
    std::vector<std::string> stopped = pool->stopped_previews;
    // Sorted because the order in which previews are stopped is not part of the contract.
    std::sort(stopped.begin(), stopped.end());
    EXPECT_EQ(stopped, (std::vector<std::string>{"2", "3"}));
}

TEST_F(InventoryTest, GroupViews)
{
    // Gives device 2 the latest expiry although it is second in the list, so a result in server
    // order would fail the check below.
    QJsonObject late = device(2);
    late.insert("over_time", "2027-01-01");
    standin().script_json("GET", "/api/app/rent/allPhone",
                          list_reply(QJsonArray{device(1), late, device(3)},
                                     QJsonArray{QJsonObject{{"id", 7}, {"group_name", "g"}, {"group_phone", QJsonObject{{"5001", 1}, {"5002", 1}}}}}));
    RealApiClient client;
    auto group_devices = [&](const std::string& id) {
        Answer answer;
        // The summary passed in claims member 5003, yet group 7 yields 5001 and 5002: membership
        // is looked up by id in the loaded inventory, and a stale copy held by the caller is
        // ignored. An empty id selects all devices, and an unknown id such as 8 is an error rather
        // than an empty list.
        client.fetch_group_devices(kSession, core::GroupSummary{id, "", {"5003"}}, devices_into(answer));
        EXPECT_TRUE(wait_until([&] { return answer.calls > 0; }));
        return answer;
    };
    Answer all = group_devices("");
    EXPECT_EQ(all.devices.size(), 3u);
    Answer members = group_devices("7");
    ASSERT_EQ(members.devices.size(), 2u);
    EXPECT_EQ(members.devices[0].rent_id, "2") << "latest expiry first";
    EXPECT_EQ(members.devices[1].rent_id, "1");
    EXPECT_EQ(group_devices("8").error, "分组已不存在，请刷新列表");
}

TEST_F(InventoryTest, StatusPoll)
{
    standin().script("GET", "/api/app/rent/allPhone", QJsonObject{{"json", list_reply(QJsonArray{device(1), device(2)})}});
    RealApiClient client;
    fetch_devices(client);
    struct Poll {
        int calls = 0;
        std::vector<core::DeviceStatus> statuses;
        bool changed = false;
        std::string error;
    };
    auto poll = [&]() {
        Poll p;
        client.fetch_device_statuses(kSession, [&](std::vector<core::DeviceStatus> s, bool changed, std::string e) {
            ++p.calls;
            p.statuses = std::move(s);
            p.changed = changed;
            p.error = std::move(e);
        });
        EXPECT_TRUE(wait_until([&] { return p.calls > 0; }));
        return p;
    };
    auto status_reply = [](const QJsonArray& items, const QString& revision) {
        return QJsonObject{{"code", 200}, {"data", QJsonObject{{"items", items}, {"preview_order_revision", revision}}}};
    };
    // Describes device 1 alone. Its id repeats the phone_identify from the list, and device 2 is
    // left out on purpose.
    const QJsonObject offline{{"rent_id", 1}, {"id", "dev-1"}, {"online", false}, {"remain_seconds", 60}};
    standin().script_json("GET", "/api/app/rent/statusList", status_reply(QJsonArray{offline}, kRevision));
    Poll p = poll();
    EXPECT_EQ(p.error, "");
    EXPECT_FALSE(p.changed);
    ASSERT_EQ(p.statuses.size(), 1u);
    const QJsonObject request = standin().requests("/api/app/rent/statusList").last().toObject();
    EXPECT_EQ(request.value("raw_query").toString(), "user_id=42&preview_order=1");
    // A poll writes into the cached list: device 1 now reads as offline with its label updated,
    // while device 2, absent from the poll, keeps its earlier state.
    Answer cached;
    client.fetch_devices(kSession, devices_into(cached));
    ASSERT_EQ(cached.devices.size(), 2u);
    EXPECT_FALSE(cached.devices[0].online);
    EXPECT_EQ(cached.devices[0].status_label, "离线");
    EXPECT_TRUE(cached.devices[1].online);

    // The statuses are the same but the revision differs from the one in the loaded list, which is
    // how the caller learns that the list itself has changed.
    standin().script_json("GET", "/api/app/rent/statusList", status_reply(QJsonArray{offline}, QString(64, 'b')));
    EXPECT_TRUE(poll().changed);

    struct Case {
        QJsonObject reply;
        std::string error;
    };
    // A poll is accepted or refused as a whole. One item without its fields, or the same rent_id
    // twice, voids the valid items next to it.
    const Case cases[] = {
        {status_reply(QJsonArray{offline}, QString(63, 'a')), "设备状态响应结构异常"},
        {status_reply(QJsonArray{offline}, QString(65, 'a')), "设备状态响应结构异常"},
        {status_reply(QJsonArray{QJsonObject{{"rent_id", 1}}}, kRevision), "设备状态字段异常"},
        {status_reply(QJsonArray{offline, offline}, kRevision), "设备状态包含重复租约"},
        {QJsonObject{{"code", 500}, {"msg", "m"}}, "m"},
    };
    for (const Case& c : cases) {
        standin().script_json("GET", "/api/app/rent/statusList", c.reply);
        const Poll failed = poll();
        EXPECT_EQ(failed.error, c.error);
        EXPECT_TRUE(failed.statuses.empty());
        // A failed poll must not report a change, even though its revision could not be compared.
        EXPECT_FALSE(failed.changed);
    }

    // A poll sent before a refresh and answered after it is void.
    standin().script("GET", "/api/app/rent/statusList", QJsonObject{{"delay", 0.5}, {"json", status_reply(QJsonArray{offline}, kRevision)}});
    Poll stale;
    client.fetch_device_statuses(kSession, [&](std::vector<core::DeviceStatus>, bool, std::string e) {
        ++stale.calls;
        stale.error = e;
    });
    Answer refreshed;
    client.fetch_devices(kSession, devices_into(refreshed), true);
    ASSERT_TRUE(wait_until([&] { return stale.calls && refreshed.calls; }));
    // The old statuses would otherwise overwrite fresher values in the new list. The caller still
    // gets an answer, so it is not left waiting.
    EXPECT_EQ(stale.error, "设备清单已更新，本次状态结果作废");
}

TEST_F(InventoryTest, Catalogue)
{
    RealApiClient client;
    // The optional stays empty until the callback runs, so an empty list still counts as an
    // answer.
    std::optional<std::pair<std::vector<core::PurchaseVip>, std::string>> vips;
    client.fetch_purchase_vips(kSession, [&](std::vector<core::PurchaseVip> v, std::string e) { vips = std::make_pair(v, e); });
    ASSERT_TRUE(wait_until([&] { return vips.has_value(); }));
    EXPECT_EQ(vips->first.size(), 1u);

    standin().script_json("GET", "/api/package/get", QJsonObject{{"code", 200}, {"data", QJsonArray{QJsonObject{{"id", 5}}}}});
    std::optional<std::pair<std::vector<core::PurchaseSystem>, std::string>> systems;
    client.fetch_purchase_systems(kSession, 3, [&](std::vector<core::PurchaseSystem> s, std::string e) { systems = std::make_pair(s, e); });
    ASSERT_TRUE(wait_until([&] { return systems.has_value(); }));
    EXPECT_EQ(systems->first.size(), 1u);
    EXPECT_EQ(standin().requests("/api/package/get").at(0).toObject().value("raw_query").toString(), "vipid=3&side=2");

    standin().script_json("GET", "/api/package/get", QJsonObject{{"code", 400}, {"msg", "no"}});
    // Without this the wait below would end at once on the previous answer.
    systems.reset();
    client.fetch_purchase_systems(kSession, 3, [&](std::vector<core::PurchaseSystem> s, std::string e) { systems = std::make_pair(s, e); });
    ASSERT_TRUE(wait_until([&] { return systems.has_value(); }));
    EXPECT_EQ(systems->second, "no");
}

TEST_F(InventoryTest, PlanTextsAreFilledOncePerLoad)
{
    // Device 2 uses plan 9, which the fixture's catalogue lacks. One device without a plan fails
    // the whole fetch, and the error names both device and plan.
    standin().script_json("GET", "/api/app/rent/allPhone", list_reply(QJsonArray{device(1), device(2, {}, 9)}));
    RealApiClient client;
    EXPECT_EQ(fetch_devices(client).error, "设备 2 的套餐 9 未在套餐接口中返回");
    EXPECT_EQ(standin().count("/api/package/vip"), 1);
    EXPECT_EQ(fetch_devices(client).error, "设备 2 的套餐 9 未在套餐接口中返回");
    // A failed fill is not remembered, so the catalogue is asked again although the caller
    // requested no refresh.
    EXPECT_EQ(standin().count("/api/package/vip"), 2) << "the next call retries";

    // A memory of 0 is treated like a missing value. Plan 9 is valid here, so the error has to
    // point at plan 1.
    standin().script_json("GET", "/api/package/vip", QJsonObject{{"code", 200}, {"data", QJsonArray{
        QJsonObject{{"id", 1}, {"device_json", R"({"memory":0,"storage":128})"}},
        QJsonObject{{"id", 9}, {"device_json", R"({"memory":8,"storage":128})"}}}}});
    EXPECT_EQ(fetch_devices(client).error, "套餐 1 的 device_json 缺少有效内存或存储参数");
    // Here device_json is an object instead of a string and has no storage, and it ends in the
    // same error.
    standin().script_json("GET", "/api/package/vip", QJsonObject{{"code", 200}, {"data", QJsonArray{
        QJsonObject{{"id", 1}, {"device_json", QJsonObject{{"memory", 8}}}},
        QJsonObject{{"id", 9}, {"device_json", R"({"memory":8,"storage":128})"}}}}});
    EXPECT_EQ(fetch_devices(client).error, "套餐 1 的 device_json 缺少有效内存或存储参数");

    standin().script_json("GET", "/api/package/vip", QJsonObject{{"code", 200}, {"data", QJsonArray{
        QJsonObject{{"id", 1}, {"vip_name", "X"}, {"device_json", R"({"memory":8,"storage":128})"}},
        QJsonObject{{"id", 9}, {"vip_name", "Y"}, {"device_json", R"({"memory":4,"storage":64})"}}}}});
    // The failed attempts above have already raised the count, so the checks below are relative to
    // this value.
    const int before = standin().count("/api/package/vip");
    Answer filled = fetch_devices(client);
    ASSERT_EQ(filled.devices.size(), 2u);
    EXPECT_EQ(filled.devices[0].plan_label, "X · 8+128G");
    EXPECT_EQ(filled.devices[1].plan_label, "Y · 4+64G");
    fetch_devices(client);
    // Once filled, the labels belong to the loaded list: a plain fetch costs no catalogue request,
    // while a refresh replaces the list and costs one more.
    EXPECT_EQ(standin().count("/api/package/vip"), before + 1) << "none until the next load";
    fetch_devices(client, true);
    EXPECT_EQ(standin().count("/api/package/vip"), before + 2);

    // An empty own list sends no catalogue request.
    standin().script_json("GET", "/api/app/rent/allPhone", list_reply(QJsonArray{}));
    const int vip_before = standin().count("/api/package/vip");
    EXPECT_EQ(fetch_devices(client, true).error, "");
    EXPECT_EQ(standin().count("/api/package/vip"), vip_before);
}

TEST_F(InventoryTest, WarmPoolIsCreatedOnceThroughTheFactory)
{
    RealApiClient without;
    without.enable_warm_pool();
    EXPECT_EQ(without.warm_pool(), nullptr) << "no factory, no pool";
    // Has to work without a pool, as the pointer is still null here.
    without.retain_devices(kSession, {});

    int made = 0;
    RealApiClient::set_warm_pool_factory([&](RealApiClient* owner) {
        ++made;
        return new RecordingWarmPool(owner);
    });
    RealApiClient client;
    client.enable_warm_pool();
    // The second call must keep the existing pool; a new one would lose what the first is
    // tracking.
    client.enable_warm_pool();
    EXPECT_EQ(made, 1);
    auto* pool = static_cast<RecordingWarmPool*>(client.warm_pool());
    ASSERT_NE(pool, nullptr);

    std::vector<core::DeviceSummary> devices(3);
    devices[0].rent_id = "11";
    devices[1].rent_id = "12";
    devices[2].rent_id = "13";
    client.retain_devices(kSession, devices);
    ASSERT_EQ(pool->retained.size(), 1u);
    EXPECT_EQ(pool->retained[0], (std::set<std::string>{"11", "12", "13"}));
    // A device that has not been dropped starts at generation 0.
    EXPECT_EQ(client.device_generation("11"), 0u);
    EXPECT_EQ(client.device_generation("12"), 0u);
    // Removes "12" from the middle. Being left out of the next retained set raises its generation
    // from 0 to 1, so work begun for it earlier can be told apart, while "11" stays at 0.
    devices.erase(devices.begin() + 1);
    client.retain_devices(kSession, devices);
    EXPECT_EQ(client.device_generation("12"), 1u);
    EXPECT_EQ(client.device_generation("11"), 0u);
    EXPECT_EQ(pool->retained[1], (std::set<std::string>{"11", "13"}));
}

}  // namespace
