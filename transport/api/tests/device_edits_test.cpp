#include "transport/api/real_api_client.h"
#include "transport/api/share_readers.h"
#include "transport/api/tests/api_test_env.h"
#include "transport/api/tests/test_warm_pool.h"

#include "tests/support/wait.h"
#include "tests/support/file_environment.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <unistd.h>

using namespace orvane;
using namespace orvane::transport;
using orvane::test::RecordingWarmPool;
using orvane::test::spin_for;
using orvane::test::StandIn;
using orvane::test::standin;
using orvane::test::wait_until;

namespace {

const auto* const env = orvane::test::add_file_environment(__FILE__, new orvane::test::ApiTestEnvironment);

// The digits-only user id matters: bodies carry it as the number 42, while the tests that pass
// "u42" expect a string.
const core::UserSession kSession {"42", "Someone", "tok-1"};
// Handed out with the device list and expected back unchanged in the saved wall order, so the
// value only has to be recognisable.
const QString kRevision(64, QLatin1Char('b'));
// device_json is a string that holds JSON, not a nested object.
const QJsonArray kVips {QJsonObject {{"id", 1}, {"vip_name", "X"}, {"device_json", R"({"memory":8,"storage":128})"}}};

// Phone ids follow from the rent id, so device(1) has phone 5001. The designation begins with TZM
// and is_shared is false, which are the conditions replace_device asks for.
QJsonObject device(int rent_id)
{
    return QJsonObject {{"rent_id", rent_id}, {"id", rent_id}, {"is_shared", false}, {"online_status", true},
                        {"phone_id", 5000 + rent_id}, {"phone_identify", QString("dev-%1").arg(rent_id)},
                        {"vip_id", 1}, {"vip_level", "V1"}, {"over_time", "2026-12-31"},
                        {"device_designation", "TZM-01"}};
}

// The order of the array is the wall order: WallOrderInsertion starts from the 1 to 5 sequence
// passed in by SetUp.
QJsonObject list_reply(const QJsonArray& devices)
{
    return QJsonObject {{"code", 200},
                        {"data", QJsonObject {{"group", QJsonArray {}}, {"wallData", devices}, {"preview_order_revision", kRevision}}}};
}

// Counts calls rather than keeping a flag, so a test can tell no answer, one answer and a repeated
// answer apart. ok and text hold the latest call.
struct Result {
    int calls = 0;
    bool ok = false;
    std::string text;
};

// The callback keeps a reference, so the Result has to live until the client has answered. Tests
// wait on calls before letting it go out of scope.
RealApiClient::ResultCallback recorder(Result& r)
{
    return [&r](bool ok, std::string text) {
        ++r.calls;
        r.ok = ok;
        r.text = std::move(text);
    };
}

// Yields an empty object when nothing was recorded, because QJsonArray::last() must not be called
// on an empty array. A request that was not sent then shows up as a failed comparison.
QJsonObject last(const QString& path)
{
    const QJsonArray requests = standin().requests(path);
    return requests.isEmpty() ? QJsonObject() : requests.last().toObject();
}

QJsonObject body_of(const QString& path) { return QJsonDocument::fromJson(StandIn::body(last(path))).object(); }

// Gives each test a fresh client with a recording warm pool, five listed devices and a counter for
// session errors, which the client reports through a handler of its own and not through the call's
// callback.
class DeviceEditsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Comes first, since a reset after the scripting below would throw the scripted replies
        // away.
        standin().reset();
        standin().script_json("GET", "/api/package/vip", QJsonObject {{"code", 200}, {"data", kVips}});
        standin().script_json("GET", "/api/app/rent/allPhone",
                              list_reply({device(1), device(2), device(3), device(4), device(5)}));
        standin().script_json("POST", "/api/app/clientUser/update", QJsonObject {{"code", 200}});
        // Has to be installed before enable_warm_pool(), so that the pool the client builds is the
        // recorder. The fixture only remembers the pointer and does not delete it.
        RealApiClient::set_warm_pool_factory([this](RealApiClient* owner) {
            pool = new RecordingWarmPool(owner);
            return pool;
        });
        client = std::make_unique<RealApiClient>(nullptr);
        client->enable_warm_pool();
        client->set_session_error_handler([this](const core::ApiError&) { ++session_errors; });
    }
    void TearDown() override
    {
        // The client goes first, while the fixture members its handler refers to still exist. The
        // factory is static and captures this fixture, so it must be cleared before the fixture is
        // destroyed.
        client.reset();
        RealApiClient::set_warm_pool_factory({});
    }

    // Doubles as the probe for the cache: called after an edit, it costs one more list request if
    // the entry was marked stale and none if the entry is still good. The ASSERT inside leaves
    // only this helper, not the calling test.
    void load()
    {
        bool done = false;
        client->fetch_devices(kSession, [&](std::vector<core::DeviceSummary>, std::string e) {
            EXPECT_EQ(e, "");
            done = true;
        });
        ASSERT_TRUE(wait_until([&] { return done; }));
    }
    int list_requests() { return standin().count("/api/app/rent/allPhone"); }

    std::unique_ptr<RealApiClient> client;
    RecordingWarmPool* pool = nullptr;
    int session_errors = 0;
};

// Reads the ids as JSON numbers. An id sent as a string, such as "3", would come out as 0 and fail
// the comparison, so the element type is checked along with the order.
std::vector<double> order_sent()
{
    std::vector<double> ids;
    for (const QJsonValue& v : body_of("/api/app/clientUser/update").value("preview_order").toObject().value("rent_ids").toArray())
        ids.push_back(v.toDouble());
    return ids;
}

}  // namespace

TEST_F(DeviceEditsTest, RenameSendsTheNameExactlyAndMarksTheCache)
{
    load();
    const int before = list_requests();
    Result r;
    // The name is chosen to break careless query encoding: a raw + can turn into a space, & would
    // start a new parameter, and %41 would decode to A.
    client->rename_device(kSession, "3", "a+b&c%41 名", recorder(r));
    ASSERT_TRUE(wait_until([&] { return r.calls; }));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.text, "设备名称已更新");
    const QJsonObject request = last("/api/app/rent/updateNickName");
    EXPECT_EQ(request.value("query").toArray(),
              QJsonArray({QJsonArray {"rent_id", "3"}, QJsonArray {"nick_name", "a+b&c%41 名"}}));
    // One more list request shows that the rename marked the cached list as stale.
    load();
    EXPECT_EQ(list_requests(), before + 1);
}

TEST_F(DeviceEditsTest, LoadInFlightStillFillsAfterRename)
{
    // Replaces the five-device reply with a delayed one of two devices, so the rename below is
    // issued while this load is still waiting, and a count of 2 identifies the delayed reply.
    standin().script("GET", "/api/app/rent/allPhone",
                     QJsonObject {{"json", list_reply({device(1), device(2)})}, {"delay", 0.5}});
    bool loaded = false;
    std::size_t count = 0;
    client->fetch_devices(kSession, [&](std::vector<core::DeviceSummary> d, std::string) {
        loaded = true;
        count = d.size();
    });
    Result r;
    client->rename_device(kSession, "1", "x", recorder(r));
    ASSERT_TRUE(wait_until([&] { return loaded && r.calls; }));
    EXPECT_EQ(count, 2u);
    // Still one request: the rename neither discards the running load nor starts a second one.
    EXPECT_EQ(list_requests(), 1);
}

TEST_F(DeviceEditsTest, Groups)
{
    load();
    Result add, update, empty, del;
    client->add_group(kSession, "a+b&c%41 名", recorder(add));
    ASSERT_TRUE(wait_until([&] { return add.calls; }));
    EXPECT_EQ(add.text, "分组已创建");
    QJsonObject request = last("/api/app/group/add");
    EXPECT_EQ(request.value("method").toString(), "POST");
    EXPECT_EQ(request.value("query").toArray(),
              QJsonArray({QJsonArray {"group_name", "a+b&c%41 名"}, QJsonArray {"user_id", "42"}}));
    // Creating a group passes its values in the query alone, so the request has no body and must
    // not announce a content type.
    EXPECT_EQ(StandIn::body(request), QByteArray());
    EXPECT_FALSE(StandIn::header_names(request).contains("Content-Type", Qt::CaseInsensitive));

    // a and c share phone 5001 with different expiry dates, and none has no phone id. They cover
    // the duplicate and the empty entry in the map built by update_group.
    core::DeviceSummary a, b, c, none;
    a.phone_id = "5001";
    a.expiry = "2026-01-01";
    b.phone_id = "5002";
    b.expiry = "2026-02-02";
    c.phone_id = "5001";
    c.expiry = "2026-03-03";
    // Four devices become two entries: none is skipped, and for 5001 the later device wins, giving
    // 2026-03-03 instead of 2026-01-01. Group id "7" is sent as the number 7.
    client->update_group(kSession, {"7", "常用", {}}, {a, b, none, c}, recorder(update));
    ASSERT_TRUE(wait_until([&] { return update.calls; }));
    EXPECT_EQ(update.text, "分组已更新");
    EXPECT_EQ(last("/api/app/group/update").value("method").toString(), "PUT");
    EXPECT_EQ(body_of("/api/app/group/update"),
              QJsonObject({{"id", 7}, {"group_phone", QJsonObject {{"5001", "2026-03-03"}, {"5002", "2026-02-02"}}},
                           {"group_name", "常用"}, {"user_id", 42}}));
    // Ids that are not numeric stay strings, and an empty device list is sent as an empty object
    // instead of being left out.
    client->update_group({"u42", "", "tok-1"}, {"g7", "空", {}}, {}, recorder(empty));
    ASSERT_TRUE(wait_until([&] { return empty.calls; }));
    EXPECT_EQ(body_of("/api/app/group/update"),
              QJsonObject({{"id", "g7"}, {"group_phone", QJsonObject {}}, {"group_name", "空"}, {"user_id", "u42"}}));

    client->delete_group(kSession, "7", recorder(del));
    ASSERT_TRUE(wait_until([&] { return del.calls; }));
    EXPECT_EQ(del.text, "分组已删除");
    request = last("/api/app/group/del");
    EXPECT_EQ(request.value("method").toString(), "DELETE");
    // The delete call spells the parameter userid, whereas the add call uses user_id. The two
    // names are not interchangeable.
    EXPECT_EQ(request.value("query").toArray(), QJsonArray({QJsonArray {"group_id", "7"}, QJsonArray {"userid", "42"}}));
}

TEST_F(DeviceEditsTest, FailuresAndSessionErrorsLeaveTheCache)
{
    load();
    // An array scripts successive replies: the first rename gets code 400 with a message, the
    // second gets code 309.
    standin().script("GET", "/api/app/rent/updateNickName",
                     QJsonArray {QJsonObject {{"json", QJsonObject {{"code", 400}, {"msg", "名称过长"}}}},
                                 QJsonObject {{"json", QJsonObject {{"code", 309}}}}});
    Result failed, expired;
    client->rename_device(kSession, "1", "x", recorder(failed));
    ASSERT_TRUE(wait_until([&] { return failed.calls; }));
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.text, "名称过长");
    client->rename_device(kSession, "1", "x", recorder(expired));
    // Code 309 is reported through the session error handler, so there is no callback to wait for
    // here.
    ASSERT_TRUE(wait_until([&] { return session_errors > 0; }));
    // Leaves time for a stray callback to arrive; without the pause the zero below would prove
    // little.
    spin_for(200);
    EXPECT_EQ(expired.calls, 0);
    const int before = list_requests();
    load();
    EXPECT_EQ(list_requests(), before);  // still loaded
}

TEST_F(DeviceEditsTest, WallOrderInsertion)
{
    // What the client sends is under test: the service accepts every order.
    standin().script_json("POST", "/api/app/clientUser/update", QJsonObject {{"code", 200}});
    load();
    struct Case {
        const char* moved;
        const char* target;
        std::vector<double> sent;
    };
    // The moved device takes the target's place. Going down the list it ends up behind the target
    // (2 onto 4 gives 1 3 4 2 5), going up it ends up in front (4 onto 2 gives 1 4 2 3 5).
    // Dropping a device on itself still sends the unchanged order. Each case starts from 1 to 5
    // again, because a successful save does not reorder the cached list.
    const Case cases[] = {{"2", "4", {1, 3, 4, 2, 5}}, {"4", "2", {1, 4, 2, 3, 5}}, {"3", "3", {1, 2, 3, 4, 5}}};
    for (const Case& c : cases) {
        // An empty string means success, so a different starting value is needed to tell that the
        // callback has run.
        std::string error = "unset";
        client->save_preview_order(kSession, c.moved, c.target, [&](std::string e) { error = e; });
        ASSERT_TRUE(wait_until([&] { return error != "unset"; }));
        EXPECT_EQ(error, "");
        EXPECT_EQ(order_sent(), c.sent) << c.moved << " onto " << c.target;
    }
    const QJsonObject body = body_of("/api/app/clientUser/update");
    EXPECT_EQ(body.value("id"), QJsonValue(42));
    // The revision received with the list goes back with the order, telling the service which list
    // the order was built on.
    EXPECT_EQ(body.value("preview_order").toObject().value("revision"), QJsonValue(kRevision));

    // The refusal is in the JSON code, and its msg is passed to the callback as it stands.
    standin().script_json("POST", "/api/app/clientUser/update", QJsonObject {{"code", 409}, {"msg", "顺序已变化"}});
    std::string error = "unset";
    const int before = list_requests();
    client->save_preview_order(kSession, "1", "2", [&](std::string e) { error = e; });
    ASSERT_TRUE(wait_until([&] { return error != "unset"; }));
    EXPECT_EQ(error, "顺序已变化");
    load();
    EXPECT_EQ(list_requests(), before);  // the cache is untouched
}

// Covers the four local refusals: no cached list, an unknown target, an unknown moved device (9 is
// not among 1 to 5) and a list that has been invalidated. They share one message and are answered
// inside the call, so the test does not wait before comparing.
TEST_F(DeviceEditsTest, WallOrderRefusedWithoutAFreshList)
{
    const std::string changed = "设备清单已变化，请刷新后重新拖动";
    std::vector<std::string> answers;
    auto into = [&](std::string e) { answers.push_back(e); };
    client->save_preview_order(kSession, "1", "2", into);  // no entry yet
    load();
    client->save_preview_order(kSession, "1", "9", into);
    client->save_preview_order(kSession, "9", "1", into);
    client->invalidate_inventory(kSession);  // a refresh was asked for
    client->save_preview_order(kSession, "1", "2", into);
    EXPECT_EQ(answers, std::vector<std::string>(4, changed));  // all before returning
    spin_for(200);
    EXPECT_EQ(standin().count("/api/app/clientUser/update"), 0);
}

TEST_F(DeviceEditsTest, SwapEligibility)
{
    struct Case {
        const char* designation;
        bool shared;
        bool sent;
    };
    // A swap needs a designation beginning with TZM, in capitals, on a device that is not shared.
    // TZMX passes without a dash, TZ is too short, and TZM-01 is refused once it is marked as
    // shared.
    const Case cases[] = {{"TZM-01", false, true}, {"TZ1-01", false, false}, {"tzm-01", false, false},
                          {"TZ", false, false},     {"TZM-01", true, false}, {"TZMX", false, true}};
    for (const Case& c : cases) {
        // Restarts the request count, so each case can expect exactly 1 or 0. It also drops the
        // replies scripted by SetUp, which this test does not use.
        standin().reset();
        core::DeviceSummary d;
        d.rent_id = "1024";
        d.phone_id = "P-77";
        d.device_designation = c.designation;
        d.is_shared = c.shared;
        Result r;
        client->replace_device(kSession, d, recorder(r));
        if (c.sent) {
            ASSERT_TRUE(wait_until([&] { return r.calls; }));
            EXPECT_EQ(standin().count("/api/app/rent/swap"), 1) << c.designation;
        } else {
            // A refusal is answered before replace_device returns, so the count is checked without
            // waiting.
            EXPECT_EQ(r.calls, 1) << c.designation;
            EXPECT_EQ(r.text, "仅支持更换本人持有的 TZM 云机");
            spin_for(100);
            EXPECT_EQ(standin().count("/api/app/rent/swap"), 0) << c.designation;
        }
    }
}

// Pins the order listeners can rely on: by the time device_replaced is emitted the generation has
// gone up and the preview has been released, and the caller's callback comes last.
TEST_F(DeviceEditsTest, SwapSuccessSideEffectsInOrder)
{
    load();
    // The slot below dereferences the pool, so a missing one has to stop the test here.
    ASSERT_NE(pool, nullptr);
    core::DeviceSummary d;
    d.rent_id = "1024";
    d.phone_id = "P-77";
    d.device_designation = "TZM-01";
    std::vector<std::string> events;
    // Reads the client's state inside the slot, since a check made after the swap could not tell
    // whether the state changed before or after the signal.
    QObject::connect(client.get(), &RealApiClient::device_replaced, [&](QString rent_id, QString phone_id) {
        events.push_back("signal " + rent_id.toStdString() + " " + phone_id.toStdString());
        events.push_back("generation " + std::to_string(client->device_generation("1024")));
        events.push_back("preview released " + std::to_string(pool->stopped_previews.size()));
    });
    Result r;
    client->replace_device(kSession, d, [&](bool ok, std::string text) {
        // Recorded before the recorder raises calls, so the wait below cannot end with this event
        // still missing.
        events.push_back("callback " + std::string(ok ? "true " : "false ") + text);
        recorder(r)(ok, text);
    });
    ASSERT_TRUE(wait_until([&] { return r.calls; }));
    EXPECT_EQ(events, (std::vector<std::string> {"signal 1024 P-77", "generation 1", "preview released 1",
                                                 "callback true 更换云机成功"}));
    // Exactly one release, named by rent id and not by phone id.
    EXPECT_EQ(pool->stopped_previews, std::vector<std::string> {"1024"});
    const QByteArray raw = StandIn::body(last("/api/app/rent/swap"));
    // The rent id is sent as a number, the phone id P-77 as a string.
    EXPECT_EQ(QJsonDocument::fromJson(raw).object(), QJsonObject({{"rent_id", 1024}, {"phone_id", "P-77"}}));
    const int before = list_requests();
    load();
    // The swapped rent 1024 is not among the five listed devices, yet the cached list is still
    // marked stale.
    EXPECT_EQ(list_requests(), before + 1);
}

// The counterpart of the successful swap: no signal, a generation still at its starting value of
// 0, and a cached list that remains in use.
TEST_F(DeviceEditsTest, FailedSwapChangesNothing)
{
    load();
    standin().script_json("POST", "/api/app/rent/swap", QJsonObject {{"code", 500}, {"msg", "库存不足"}});
    int replaced = 0;
    QObject::connect(client.get(), &RealApiClient::device_replaced, [&] { ++replaced; });
    core::DeviceSummary d;
    d.rent_id = "1";
    d.phone_id = "5001";
    d.device_designation = "TZM-01";
    Result r;
    client->replace_device(kSession, d, recorder(r));
    ASSERT_TRUE(wait_until([&] { return r.calls; }));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, "库存不足");
    EXPECT_EQ(replaced, 0);
    EXPECT_EQ(client->device_generation("1"), 0u);
    const int before = list_requests();
    load();
    EXPECT_EQ(list_requests(), before);
}

namespace {

// Collects Qt log messages for as long as it lives. A Qt message handler is a plain function, so
// the text sits in static storage shared by all instances; use one at a time. Messages are not
// passed on to the earlier handler, which the destructor puts back.
class LogCapture {
public:
    LogCapture() { previous_ = qInstallMessageHandler(&LogCapture::handle); lines().clear(); }
    ~LogCapture() { qInstallMessageHandler(previous_); }
    // Returns a copy and leaves the stored lines in place, so a second call sees the same lines
    // again.
    QStringList take() { std::lock_guard<std::mutex> l(mutex()); return lines(); }

private:
    static std::mutex& mutex() { static std::mutex m; return m; }
    static QStringList& lines() { static QStringList l; return l; }
    static void handle(QtMsgType, const QMessageLogContext&, const QString& t)
    {
        // Qt may call the handler from whichever thread logs, hence the lock.
        std::lock_guard<std::mutex> l(mutex());
        lines() << t;
    }
    QtMessageHandler previous_ = nullptr;
};

}  // namespace

TEST_F(DeviceEditsTest, Transfer)
{
    load();
    LogCapture log;
    Result ok, failed;
    // The ids show where the number form ends: "77" becomes 77, X9 stays text, and 3000000000
    // stays text as well because it exceeds the 32-bit limit of 2147483647. The target phone
    // remains a string although it is all digits.
    client->transfer_device(kSession, {"77", "X9", "3000000000"}, "13800000000", recorder(ok));
    ASSERT_TRUE(wait_until([&] { return ok.calls; }));
    EXPECT_TRUE(ok.ok);
    EXPECT_EQ(ok.text, "设备转移成功");
    const QByteArray raw = StandIn::body(last("/api/app/clientUser/translatePhone"));
    EXPECT_EQ(QJsonDocument::fromJson(raw).object(),
              QJsonObject({{"phone_id", QJsonArray {77, "X9", "3000000000"}}, {"target_user_Phone", "13800000000"},
                           {"user_id", 42}, {"tag_side", 2}}));
    const QStringList lines = log.take();
    // QStringList::contains compares whole entries, so spacing counts, including the blank after
    // msg= in the response line below.
    EXPECT_TRUE(lines.contains("[transfer] 请求 phone_id= [77,\"X9\",\"3000000000\"] target= 13800000000 user_id= 42"))
        << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.contains("[transfer] 响应 http= 200 code= 200 msg= ")) << lines.join('\n').toStdString();
    const int before = list_requests();
    load();
    EXPECT_EQ(list_requests(), before + 1);

    // The answer is of no interest here, so the test waits for the second request to be recorded
    // instead of for a callback.
    client->transfer_device({"u42", "", "tok-1"}, {"1"}, "1", [](bool, std::string) {});
    ASSERT_TRUE(wait_until([&] { return standin().count("/api/app/clientUser/translatePhone") == 2; }));
    EXPECT_EQ(body_of("/api/app/clientUser/translatePhone").value("user_id"), QJsonValue("u42"));

    // An HTTP failure outweighs the body: status 502 must be reported as an error even though the
    // JSON says code 200.
    standin().script("POST", "/api/app/clientUser/translatePhone", QJsonObject {{"status", 502}, {"json", QJsonObject {{"code", 200}}}});
    client->transfer_device(kSession, {"1"}, "1", recorder(failed));
    ASSERT_TRUE(wait_until([&] { return failed.calls; }));
    EXPECT_FALSE(failed.ok);
    EXPECT_NE(failed.text.find("Bad Gateway"), std::string::npos) << failed.text;
}

// --- shares ----------------------------------------------------------------------------

TEST(ShareRecords, ReadersAndDeviceState)
{
    // Share ids become numbers only if they are numeric and fit an int. 99999999999 is too large
    // and 4a is not a number, so both stay strings.
    EXPECT_EQ(share_id_object("42"), QJsonObject({{"share_id", 42}}));
    EXPECT_EQ(share_id_object("99999999999"), QJsonObject({{"share_id", "99999999999"}}));
    EXPECT_EQ(share_id_object("4a"), QJsonObject({{"share_id", "4a"}}));

    QJsonObject share {{"id", 9}, {"rent_id", 17}, {"status", 1}, {"remaining_seconds", 60}, {"online_status", true},
                       {"vip_name", "V2"}, {"memory_mb", 8}, {"storage_size_gb", 128}, {"counterparty_phone", "139"},
                       {"device_name", "云机"}, {"is_owner", false}};
    core::DeviceShareSummary s = read_device_share(share);
    EXPECT_TRUE(s.active);
    EXPECT_EQ(s.id, "9");
    // Of the two status values tried, 1 reads as active and 2 does not. s was read earlier and
    // keeps the active state used below.
    share["status"] = 2;
    EXPECT_FALSE(read_device_share(share).active);
    core::DeviceSummary inactive;
    core::apply_share_state(inactive, read_device_share(share));
    EXPECT_FALSE(inactive.share_active);

    // On the receiving side is_owner is false, so the counterparty phone 139 is the owner's and
    // the device counts as shared.
    const core::DeviceSummary granted = core::summary_from_share(s);
    EXPECT_EQ(granted.status_label, "在线 · 授权");
    EXPECT_EQ(granted.plan_label, "V2 · 8+128G");
    EXPECT_TRUE(granted.is_shared);
    EXPECT_TRUE(granted.share_active);
    EXPECT_EQ(granted.owner_phone, "139");
    EXPECT_EQ(granted.grantee_phone, "");
    // Without a plan name the separator has to go too, leaving 8+128G.
    s.vip_name.clear();
    EXPECT_EQ(core::summary_from_share(s).plan_label, "8+128G");
    // Flipping the owner flag turns the counterparty into the grantee: 139 moves to grantee_phone,
    // and the device counts as shared out instead of shared.
    s.is_owner = true;
    const core::DeviceSummary owned = core::summary_from_share(s);
    EXPECT_FALSE(owned.is_shared);
    EXPECT_EQ(owned.grantee_phone, "139");
    EXPECT_EQ(owned.owner_phone, "");
    EXPECT_TRUE(owned.shared_out);
}

TEST_F(DeviceEditsTest, SharePostsBodies)
{
    struct Case {
        const char* path;
        std::function<void(Result&)> call;
        QJsonObject body;
    };
    const std::string pw = "p@ss word";
    // Each row pairs a call with the exact body expected under /api/app/share/. Numeric ids become
    // numbers, while R17, a1 and 99999999999 stay strings. Declining a control request leaves the
    // password out although one was passed in, approving includes it, and closing owner control
    // sends the field even when it is empty.
    const std::vector<Case> cases = {
        {"create", [&](Result& r) { client->create_share(kSession, "17", "139", 24, pw, recorder(r)); },
         {{"rent_id", 17}, {"grantee_phone", "139"}, {"hours", 24}, {"password", "p@ss word"}}},
        {"create", [&](Result& r) { client->create_share(kSession, "R17", "139", 1, pw, recorder(r)); },
         {{"rent_id", "R17"}, {"grantee_phone", "139"}, {"hours", 1}, {"password", "p@ss word"}}},
        {"extend", [&](Result& r) { client->extend_share(kSession, "42", 2, pw, recorder(r)); },
         {{"share_id", 42}, {"hours", 2}, {"password", "p@ss word"}}},
        {"revoke", [&](Result& r) { client->revoke_share(kSession, "99999999999", pw, recorder(r)); },
         {{"share_id", "99999999999"}, {"password", "p@ss word"}}},
        {"requestControl", [&](Result& r) { client->request_share_control(kSession, "42", pw, recorder(r)); },
         {{"share_id", 42}, {"password", "p@ss word"}}},
        {"respond", [&](Result& r) { client->respond_share_control(kSession, "42", false, pw, recorder(r)); },
         {{"share_id", 42}, {"approve", false}}},
        {"respond", [&](Result& r) { client->respond_share_control(kSession, "42", true, pw, recorder(r)); },
         {{"share_id", 42}, {"approve", true}, {"password", "p@ss word"}}},
        {"returnControl", [&](Result& r) { client->return_share_control(kSession, "a1", pw, recorder(r)); },
         {{"share_id", "a1"}, {"password", "p@ss word"}}},
        {"closeOwnerControl", [&](Result& r) { client->close_owner_control(kSession, "42", "", recorder(r)); },
         {{"share_id", 42}, {"password", ""}}},
        {"cancelRequest", [&](Result& r) { client->cancel_share_request(kSession, "42", recorder(r)); },
         {{"share_id", 42}}},
    };
    // Installed before the first call, so the log output of the whole table is searched for the
    // password.
    LogCapture log;
    for (const Case& c : cases) {
        Result r;
        // Rows run one after another, because create and respond appear twice and body_of() looks
        // only at the latest request to a path.
        c.call(r);
        ASSERT_TRUE(wait_until([&] { return r.calls; }));
        EXPECT_TRUE(r.ok) << c.path;
        EXPECT_EQ(r.text, "操作成功") << c.path;
        const QString path = QString("/api/app/share/") + c.path;
        EXPECT_EQ(body_of(path), c.body) << c.path;
        EXPECT_EQ(StandIn::header(last(path), "Content-Type"), "application/json");
    }
    for (const QString& line : log.take())
        EXPECT_FALSE(line.contains("p@ss")) << line.toStdString();
}

TEST_F(DeviceEditsTest, HeartbeatAndLists)
{
    core::DeviceShareHeartbeat beat;
    std::string beat_error = "unset";
    client->send_share_heartbeat(kSession, "42", [&](core::DeviceShareHeartbeat h, std::string e) {
        beat = h;
        beat_error = e;
    });
    ASSERT_TRUE(wait_until([&] { return beat_error != "unset"; }));
    EXPECT_EQ(beat_error, "");
    EXPECT_EQ(beat.share_id, "42");
    EXPECT_EQ(beat.remaining_seconds, 3600);
    EXPECT_TRUE(beat.grantee_may_operate);
    standin().script_json("POST", "/api/app/share/heartbeat", QJsonObject {{"code", 403}, {"msg", "授权已结束"}});
    beat_error = "unset";
    client->send_share_heartbeat(kSession, "42", [&](core::DeviceShareHeartbeat h, std::string e) {
        beat = h;
        beat_error = e;
    });
    ASSERT_TRUE(wait_until([&] { return beat_error != "unset"; }));
    EXPECT_EQ(beat_error, "授权已结束");
    // On failure the callback gets an empty heartbeat, so the share id from the first call is
    // gone.
    EXPECT_EQ(beat.share_id, "");

    // One entry of each ownership, to show which list calls believe the service's is_owner and
    // which set it themselves.
    const QJsonArray shares {QJsonObject {{"id", 1}, {"is_owner", false}, {"status", 1}},
                             QJsonObject {{"id", 2}, {"is_owner", true}, {"status", 1}}};
    standin().script("GET", "/api/app/share/list",
                     QJsonArray {QJsonObject {{"json", QJsonObject {{"code", 200}, {"data", shares}}}},
                                 QJsonObject {{"json", QJsonObject {{"code", 500}, {"msg", "busy"}}}}});
    standin().script_json("GET", "/api/app/share/received", QJsonObject {{"code", 200}, {"data", shares}});
    std::vector<std::pair<std::vector<core::DeviceShareSummary>, std::string>> got;
    // Appends one pair per answer. Each fetch below is awaited before the next, so the index in
    // got matches the order of the calls.
    auto into = [&](std::vector<core::DeviceShareSummary> s, std::string e) { got.emplace_back(std::move(s), e); };
    client->fetch_shares(kSession, into);
    ASSERT_TRUE(wait_until([&] { return got.size() == 1; }));
    client->fetch_shares(kSession, into);
    ASSERT_TRUE(wait_until([&] { return got.size() == 2; }));
    client->fetch_received_shares(kSession, into);
    ASSERT_TRUE(wait_until([&] { return got.size() == 3; }));
    ASSERT_EQ(got[0].first.size(), 2u);
    // fetch_shares lists what the user has shared out, so it marks both entries as owned, even the
    // one that arrived with is_owner false. The received list further down keeps the flags as
    // sent.
    EXPECT_TRUE(got[0].first[0].is_owner);
    EXPECT_TRUE(got[0].first[1].is_owner);
    EXPECT_EQ(got[1].second, "授权列表响应失败（code=500）：busy");
    EXPECT_FALSE(got[2].first[0].is_owner);
    EXPECT_TRUE(got[2].first[1].is_owner);

    // Three replies for the same path, used in turn: received is null, received is missing, then
    // both lists are present. The first two must be errors, not empty lists.
    standin().script("GET", "/api/app/share/active",
                     QJsonArray {QJsonObject {{"json", QJsonObject {{"code", 200}, {"data", QJsonObject {{"sent", shares}, {"received", QJsonValue::Null}}}}}},
                                 QJsonObject {{"json", QJsonObject {{"code", 200}, {"data", QJsonObject {{"sent", shares}}}}}},
                                 QJsonObject {{"json", QJsonObject {{"code", 200}, {"data", QJsonObject {{"sent", shares}, {"received", shares}}}}}}});
    std::string active_error = "unset";
    // Starts at 9 so that the zeros below can only come from the callback, which gets two empty
    // lists although sent was well formed.
    std::size_t granted = 9, received = 9;
    client->fetch_active_shares(kSession, [&](auto g, auto r, std::string e) {
        granted = g.size();
        received = r.size();
        active_error = e;
    });
    ASSERT_TRUE(wait_until([&] { return active_error != "unset"; }));
    EXPECT_EQ(active_error, "授权状态响应结构异常");
    EXPECT_EQ(granted, 0u);
    EXPECT_EQ(received, 0u);
    got.clear();
    client->fetch_active_received_shares(kSession, into);
    ASSERT_TRUE(wait_until([&] { return got.size() == 1; }));
    // This call reads the same path as fetch_active_shares but has its own wording for a malformed
    // reply.
    EXPECT_EQ(got[0].second, "有效授权接口响应结构错误");
    client->fetch_active_received_shares(kSession, into);
    ASSERT_TRUE(wait_until([&] { return got.size() == 2; }));
    EXPECT_EQ(got[1].second, "");
    EXPECT_EQ(got[1].first.size(), 2u);
    EXPECT_TRUE(got[1].first[1].is_owner);
}

TEST_F(DeviceEditsTest, ShareListTimingGoesToStderrOnly)
{
    standin().script_json("GET", "/api/app/share/list",
                          QJsonObject {{"code", 200}, {"data", QJsonArray {QJsonObject {{"id", 1}}, QJsonObject {{"id", 2}}}}});
    QTemporaryFile capture;
    ASSERT_TRUE(capture.open());
    // Pushes out text buffered earlier, so that it goes to the real stderr and not into the
    // capture file.
    std::fflush(stderr);
    // Keeps a copy of the real stderr to restore later. Redirecting descriptor 2 itself also
    // catches output that bypasses the C stream.
    const int saved = ::dup(2);
    ::dup2(capture.handle(), 2);
    // Takes Qt messages away from stderr, so a timing line found in the file was written directly,
    // and one sent through Qt logging would be seen by the last check.
    LogCapture log;
    bool done = false;
    client->fetch_shares(kSession, [&](std::vector<core::DeviceShareSummary>, std::string) { done = true; });
    // Stored and asserted only after stderr is restored: an ASSERT here would return from the test
    // with the redirection still in place.
    const bool finished = wait_until([&] { return done; });
    spin_for(100);
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    ASSERT_TRUE(finished);
    // The duplicated descriptor shares its file position with the capture file, which now stands
    // behind the written text.
    capture.seek(0);
    const QStringList lines = QString::fromUtf8(capture.readAll()).split('\n', Qt::SkipEmptyParts)
                                  .filter("[api-share-list-timing]");
    ASSERT_EQ(lines.size(), 1);
    // Durations and byte count vary from run to run and are matched as digits only; the path and
    // the two counts of 2 are fixed by the scripted reply.
    const QRegularExpression shape(
        "^\\[api-share-list-timing\\] path=/api/app/share/list bytes=\\d+ entries=2 shares=2 read_ms=\\d+ "
        "json_ms=\\d+ status_ms=\\d+ parse_ms=\\d+ completion_ms=\\d+$");
    EXPECT_TRUE(shape.match(lines[0]).hasMatch()) << lines[0].toStdString();
    EXPECT_TRUE(log.take().filter("api-share-list-timing").isEmpty());
}

namespace {

// Builds a complete reply with its own code and msg. The batch reply below nests such objects in
// its data array, so each ticket there carries its own status.
QJsonObject ticket_json(const QString& rent_id, const QString& channel)
{
    return QJsonObject {{"code", 200},
                        {"msg", "ok"},
                        {"data", QJsonObject {{"session_id", "s-1"}, {"device_id", "dev-" + rent_id}, {"node_id", "node-1"},
                                              {"stream_endpoint", "wss://127.0.0.1:1/ws/secure/dev-" + rent_id + "?ticket=t&channel=" + channel},
                                              {"video_codec", "h264"},
                                              {"picture", QJsonObject {{"profile_id", "high"}, {"max_size", 1280},
                                                                       {"video_bitrate", 4000000}, {"audio_bitrate", 64000},
                                                                       {"audio_enabled", false}, {"max_fps", 30}}}}}};
}

}  // namespace

TEST_F(DeviceEditsTest, SwapEndsTheOldDevicesTickets)
{
    // Every ticket answer takes a while, so all three requests are waiting
    // when the swap succeeds.
    standin().script("POST", "/api/app/rent/stream", QJsonObject {{"json", ticket_json("1024", "control")}, {"delay", 1.5}});
    standin().script("POST", "/api/app/rent/streamBatch",
                     QJsonObject {{"json", QJsonObject {{"code", 200}, {"msg", "ok"}, {"data", QJsonArray {ticket_json("1024", "preview"), ticket_json("1024", "preview")}}}},
                                  {"delay", 1.5}});
    core::DeviceSummary old_device;
    old_device.rent_id = "1024";
    old_device.phone_id = "P-77";
    old_device.device_designation = "TZM-01";
    core::DeviceSummary replacement = old_device;
    replacement.phone_id = "P-78";  // already the device the service put behind the rent

    // Keeps a list of answers per request, so a repeated answer is as visible as a missing one.
    // Silent requests have no key, which is why they are checked with count() and not with
    // operator[], which would insert one.
    std::map<std::string, std::vector<std::string>> answers;
    auto into = [&](const std::string& name) {
        return [&answers, name](std::optional<core::RealtimePlan> plan, std::string error) {
            answers[name].push_back(plan ? "plan" : error);
        };
    };
    // Index 0 is answered from the batch path as a preview and index 1 as control. The last call
    // uses the same rent with the new phone id, so rent id alone does not tell the two control
    // requests apart.
    client->request_stream_plan(kSession, old_device, 0, "127.0.0.1", into("preview"));
    client->request_stream_plan(kSession, old_device, 1, "127.0.0.1", into("control old"));
    client->request_stream_plan(kSession, replacement, 1, "127.0.0.1", into("control new"));
    // Lets the three requests go out before the swap starts.
    spin_for(200);

    Result swapped;
    client->replace_device(kSession, old_device, recorder(swapped));
    ASSERT_TRUE(wait_until([&] { return swapped.calls; }));
    ASSERT_TRUE(swapped.ok) << swapped.text;
    ASSERT_TRUE(wait_until([&] { return answers.count("control new"); }, 15000));
    // Longer than the 1.5 second reply delay, so late tickets for the other two requests would
    // have arrived by now.
    spin_for(2500);
    // The request made with the new phone id is answered once, with an error and no plan, while
    // the two made for the old device get no callback at all.
    EXPECT_EQ(answers["control new"], std::vector<std::string> {"设备已移除"});
    EXPECT_EQ(answers.count("preview"), 0u);
    EXPECT_EQ(answers.count("control old"), 0u);
}
