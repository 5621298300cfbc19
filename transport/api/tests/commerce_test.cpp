/*
 * Checks purchases, renewals, activation codes, the new user gift and order records, from the
 * request body to the values handed to the caller. The fixture's tests run a real client against
 * the StandIn server: they script replies, make a call, pump events until the callback has run,
 * then read back the recorded request. Scripted replies are used up in order, so each call is
 * awaited before the next begins. The remaining tests pass JSON straight to the readers and
 * builders. Expired sessions are collected in a list of their own, because some calls then never
 * run their callback.
 */
#include "transport/api/commerce_readers.h"
#include "transport/api/real_api_client.h"
#include "transport/api/tests/api_test_env.h"

#include "tests/support/wait.h"
#include "tests/support/file_environment.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace orvane;
using namespace orvane::transport;
using orvane::test::spin_for;
using orvane::test::StandIn;
using orvane::test::standin;
using orvane::test::wait_until;

namespace {

// Runs during static initialisation, so the environment is registered before the first test
// starts.
const auto* const env = orvane::test::add_file_environment(__FILE__, new orvane::test::ApiTestEnvironment);

// The id is text here but goes out as the number 123, and the token ends up in the Authorization
// header.
const core::UserSession kSession {"123", "Someone", "tok-9"};

// One ordinary 30-day order. Two values are chosen to catch mistakes: a package id too large for
// 32 bits and a price table with a repeated key.
core::PurchaseRequest purchase()
{
    core::PurchaseRequest r;
    r.package_id = 3;
    // Above 4294967296, so a detour through a 32-bit integer would change it.
    r.actual_package_id = 9000000001;
    r.plan_id = 2;
    r.android_version = "安卓12";
    r.days = 30;
    r.quantity = 1;
    r.total_price = 59.9;
    r.list_price = 59.9;
    r.period_unit = "month";
    r.title = "月卡";
    r.tag = "热卖";
    r.activation_name = "VIP";
    // The key "1" appears twice. The later 59.9 has to win over 69.9 when the table becomes a JSON
    // object.
    r.price_table = {{"1", 69.9}, {"2~5", 64.9}, {"1", 59.9}};
    return r;
}

// The latest request recorded for the path. With none recorded it gives an empty object, so the
// checks that follow fail instead of reading past an empty array.
QJsonObject last_json(const QString& path)
{
    const QJsonArray requests = standin().requests(path);
    return requests.isEmpty() ? QJsonObject() : requests.last().toObject();
}

// Sorted, so that lists of members can be compared without regard to their order.
QStringList sorted_keys(const QJsonObject& o)
{
    QStringList keys = o.keys();
    keys.sort();
    return keys;
}

class CommerceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tests count requests from zero and read the last one of a path, which relies on
        // nothing being left over from the test before.
        standin().reset();
        client = std::make_unique<RealApiClient>(nullptr);
        // Kept apart from the per-call results, so a test can see that a session ended even when
        // the call itself reports nothing.
        client->set_session_error_handler([this](const core::ApiError& e) { session_errors.push_back(e.message); });
    }

    std::unique_ptr<RealApiClient> client;
    std::vector<std::string> session_errors;
};

struct Payment {
    int calls = 0;
    core::PurchasePayment payment;
    std::string error;
};

// The returned callback keeps a reference to p, so p must outlive the call. The tests wait for
// calls to rise before they leave the scope.
RealApiClient::PaymentCallback payment_recorder(Payment& p)
{
    return [&p](core::PurchasePayment payment, std::string error) {
        ++p.calls;
        p.payment = std::move(payment);
        p.error = std::move(error);
    };
}

}  // namespace

// --- orders --------------------------------------------------------------------

TEST_F(CommerceTest, PurchaseBodyHasExactlyFifteenMembers)
{
    Payment p;
    client->create_purchase_order(kSession, purchase(), payment_recorder(p));
    ASSERT_TRUE(wait_until([&] { return p.calls; }));
    EXPECT_EQ(p.error, "");
    // Nothing is scripted in this test, so the number comes from StandIn's own reply.
    EXPECT_EQ(p.payment.order_number, "T000001");
    EXPECT_FALSE(p.payment.code_url.empty());

    const QJsonObject request = last_json("/api/app/pay/genCode");
    EXPECT_EQ(StandIn::header(request, "Authorization"), "Bearer tok-9");
    EXPECT_EQ(StandIn::header(request, "Content-Type"), "application/json");
    // The raw bytes are kept beside the parsed object, because parsing hides whether a number was
    // written as 30 or 30.0 and whether a member was nested text.
    const QByteArray raw = StandIn::body(request);
    const QJsonObject body = QJsonDocument::fromJson(raw).object();
    EXPECT_EQ(sorted_keys(body), QStringList({"activate_name", "actually_package_id", "android_version", "buy_day",
                                              "buy_number", "coupon_id", "origin_package", "origin_price",
                                              "package_id", "tag_sides", "time_type", "total_price", "type_pay",
                                              "user_id", "vip_level"}));
    // coupon_id must be present as null. For a missing key value() gives an undefined value, and
    // isNull() is false for that, so leaving the member out would fail here.
    EXPECT_TRUE(body.value("coupon_id").isNull());
    EXPECT_EQ(body.value("tag_sides"), QJsonValue(2));
    EXPECT_EQ(body.value("type_pay"), QJsonValue("wechat"));
    EXPECT_TRUE(body.value("user_id").isDouble());
    EXPECT_EQ(body.value("user_id").toDouble(), 123);
    // The package travels as JSON text inside the JSON body, not as a nested object; the quote
    // before the brace shows it. That is why it is parsed a second time below.
    EXPECT_TRUE(raw.contains("\"origin_package\":\"{"));
    // A whole number with no decimal part must follow. The two forms allow for the member standing
    // in the middle or at the end of the object.
    EXPECT_TRUE(raw.contains("\"buy_day\":30,") || raw.contains("\"buy_day\":30}"));
    EXPECT_TRUE(raw.contains("\"total_price\":59.9"));
    const QJsonObject package = QJsonDocument::fromJson(body.value("origin_package").toString().toUtf8()).object();
    EXPECT_EQ(package.value("renew_display"), QJsonValue(false));
    // Three rows went in and two members come out: the repeated "1" keeps its last price.
    EXPECT_EQ(package.value("price").toObject(), QJsonObject({{"1", 59.9}, {"2~5", 64.9}}));
    EXPECT_EQ(package.value("day"), QJsonValue(30));
    // Read through a variant as a 64-bit number, since toInt() would give its default for a value
    // of this size.
    EXPECT_EQ(package.value("actually_package_id").toVariant().toLongLong(), 9000000001LL);
}

TEST_F(CommerceTest, RenewalBodyHasEighteenMembersEvenWhenEmpty)
{
    Payment empty, full;
    // This request names no devices and no groups. The extra members must still be sent, as empty
    // arrays.
    client->renew_devices(kSession, purchase(), payment_recorder(empty));
    ASSERT_TRUE(wait_until([&] { return empty.calls; }));
    QJsonObject body = QJsonDocument::fromJson(StandIn::body(last_json("/api/app/rent/RenewRentPhone"))).object();
    // The fifteen members of a purchase plus id_list, renew_way and groups.
    EXPECT_EQ(body.size(), 18);
    EXPECT_EQ(body.value("id_list"), QJsonValue(QJsonArray()));
    EXPECT_EQ(body.value("renew_way"), QJsonValue(true));
    EXPECT_EQ(body.value("groups"), QJsonValue(QJsonArray()));
    // The one flag inside the package text that tells the two kinds of order apart: true for a
    // renewal, false for a purchase.
    EXPECT_EQ(QJsonDocument::fromJson(body.value("origin_package").toString().toUtf8()).object().value("renew_display"),
              QJsonValue(true));

    core::PurchaseRequest r = purchase();
    r.renewal_device_ids = {11, 12};
    // Filled by position, so the values have to follow the field order of the group type. 119.8 is
    // 59.9 for each of the two devices 11 and 12.
    r.renewal_groups = {{3, 9000000001, 2, "安卓12", 30, 119.8, {11, 12}}};
    client->renew_devices(kSession, r, payment_recorder(full));
    ASSERT_TRUE(wait_until([&] { return full.calls; }));
    body = QJsonDocument::fromJson(StandIn::body(last_json("/api/app/rent/RenewRentPhone"))).object();
    EXPECT_EQ(body.value("id_list"), QJsonValue(QJsonArray({11, 12})));
    const QJsonObject group = body.value("groups").toArray().at(0).toObject();
    EXPECT_EQ(sorted_keys(group), QStringList({"actually_package_id", "android_version", "buy_day", "id_list",
                                               "package_id", "total_price", "vip_level"}));
    EXPECT_EQ(group.value("id_list"), QJsonValue(QJsonArray({11, 12})));
}

TEST(PurchaseJson, UserIdAsNumberOrText)
{
    // An id made of digits is sent as a number. Other text stays text, and an empty id stays empty
    // text and does not become 0.
    EXPECT_EQ(build_purchase_json({}, "123", false).value("user_id"), QJsonValue(qint64(123)));
    EXPECT_EQ(build_purchase_json({}, "u1", false).value("user_id"), QJsonValue("u1"));
    EXPECT_EQ(build_purchase_json({}, "", false).value("user_id"), QJsonValue(""));
}

TEST_F(CommerceTest, PaymentReplies)
{
    // Four replies in order: a success whose order number is a number, an HTTP 500 whose body
    // claims code 200, a refusal with its own message, and an expired session.
    standin().script("POST", "/api/app/pay/genCode",
                     QJsonArray {QJsonObject {{"json", QJsonObject {{"code", 200}, {"data", QJsonObject {{"orderNum", 123}, {"code_url", "weixin://x"}}}}}},
                                 QJsonObject {{"status", 500}, {"json", QJsonObject {{"code", 200}}}},
                                 QJsonObject {{"json", QJsonObject {{"code", 400}, {"msg", "库存不足"}}}},
                                 QJsonObject {{"json", QJsonObject {{"code", 309}, {"msg", "x"}}}}});
    Payment a, b, c, d;
    for (Payment* p : {&a, &b, &c, &d}) {
        client->create_purchase_order(kSession, purchase(), payment_recorder(*p));
        ASSERT_TRUE(wait_until([&] { return p->calls; }));
    }
    EXPECT_EQ(a.error, "");
    // A numeric orderNum is not turned into text; it reads as empty. The call still succeeds and
    // code_url is still delivered, so an empty error does not promise an order number.
    EXPECT_EQ(a.payment.order_number, "");
    EXPECT_EQ(a.payment.code_url, "weixin://x");
    EXPECT_NE(b.error, "");
    // The HTTP status outweighs the code 200 in the body.
    EXPECT_NE(b.error.find("Internal Server Error"), std::string::npos) << b.error;
    EXPECT_EQ(c.error, "库存不足");
    // Code 309 replaces the server's "x" with a fixed text. For orders the callback does run, and
    // the session handler is told as well.
    EXPECT_EQ(d.error, "登录已过期，请重新登录。");
    EXPECT_EQ(d.payment.order_number, "");
    // One entry for four calls: the HTTP 500 and the code 400 are ordinary failures and do not end
    // the session.
    EXPECT_EQ(session_errors.size(), 1u);
}

TEST_F(CommerceTest, OrderState)
{
    standin().script("GET", "/api/app/orderClient/getOrder",
                     QJsonArray {QJsonObject {{"json", QJsonObject {{"code", 200}, {"data", QJsonObject {{"status", 6}, {"paid_at", "t1"}}}}}},
                                 QJsonObject {{"json", QJsonObject {{"code", 200}, {"data", QJsonObject {{"status", "6"}}}}}},
                                 QJsonObject {{"json", QJsonObject {{"code", 309}}}}});
    std::vector<std::pair<core::PurchaseOrderStatus, std::string>> got;
    for (int i = 0; i < 2; ++i) {
        // The space and the ampersand in the order number must survive being put into a query
        // string.
        client->fetch_order_status(kSession, "T1 &x", [&](core::PurchaseOrderStatus s, std::string e) { got.emplace_back(s, e); });
        ASSERT_TRUE(wait_until([&] { return got.size() == std::size_t(i + 1); }));
    }
    EXPECT_EQ(got[0].first.status, 6);
    EXPECT_EQ(got[0].first.paid_at, "t1");
    // A status sent as the text "6" is not converted; it reads as 0 with the rest of the reply
    // accepted.
    EXPECT_EQ(got[1].first.status, 0);
    int calls = 0;
    // The third reply is code 309. Unlike for a purchase, the callback of a status query does not
    // run then, so the test waits for the session handler instead.
    client->fetch_order_status(kSession, "T1", [&](core::PurchaseOrderStatus, std::string) { ++calls; });
    ASSERT_TRUE(wait_until([&] { return !session_errors.empty(); }));
    // Leaves time for a late callback to show itself before the count is checked.
    spin_for(200);
    EXPECT_EQ(calls, 0);
    const QJsonObject request = standin().requests("/api/app/orderClient/getOrder").at(0).toObject();
    // A single pair with the whole number in it: an ampersand sent as it is would have split the
    // query in two.
    EXPECT_EQ(request.value("query").toArray(), QJsonArray({QJsonArray {"orderNum", "T1 &x"}}));
    QStringList names = StandIn::header_names(request);
    EXPECT_TRUE(names.contains("Authorization"));
    // A GET carries no body, so it must not announce a content type, in whatever letter case.
    EXPECT_FALSE(names.contains("Content-Type", Qt::CaseInsensitive));
}

// --- activation codes --------------------------------------------------------------

namespace {

// The hardware sits in device_json as JSON text. Without storage the element still has a usable id
// but incomplete data, a case the reply reader treats differently from a missing id.
QJsonObject device_element(const QString& id, bool with_storage = true)
{
    QJsonObject hardware {{"memory", 8}};
    if (with_storage)
        hardware["storage"] = 128;
    return QJsonObject {{"id", id},
                        {"nick_name", "云机" + id},
                        {"android_version", "12"},
                        {"over_time", "2027-01-01"},
                        {"vip_level", "V2"},
                        {"device_designation", "ABC-" + id},
                        {"device_json", QString::fromUtf8(QJsonDocument(hardware).toJson(QJsonDocument::Compact))}};
}

}  // namespace

TEST(ActivationText, Table)
{
    struct Case {
        bool ok;
        const char* raw;
        const char* text;
    };
    // When ok is set the raw text is ignored, so even "already used" reads as success. The
    // shortage text must match exactly: with a full stop added it passes through unchanged. The
    // English phrases match in any letter case. Unknown text is shown as it came, and empty text
    // becomes a general failure message.
    const Case cases[] = {
        {true, "已被使用", "激活成功"},
        {false, "设备资源不足，请稍后重试", "设备不足"},
        {false, "设备资源不足，请稍后重试。", "设备资源不足，请稍后重试。"},
        {false, "Code NOT FOUND", "激活码错误"},
        {false, "code IS USED", "已使用"},
        {false, "激活码已经被使用", "已使用"},
        {false, "其他原因", "其他原因"},
        {false, "", "激活失败"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(activation_result_text(c.ok, c.raw), c.text) << c.raw;
}

TEST(ActivationReply, GrantedTimeAndDeviceData)
{
    // Wraps data in a reply of code 200. The outcome and its text are separate arguments because
    // the reader is given them already decided.
    auto reply = [](const QJsonObject& data, bool ok = true, const std::string& text = "激活成功") {
        return read_activation_reply(QJsonObject {{"code", 200}, {"data", data}}, ok, text);
    };
    const QJsonArray one {device_element("1")};
    // time_type 0 counts in hours: 24 * 3600 = 86400 seconds.
    EXPECT_EQ(reply({{"time_type", 0}, {"buy_day", 24}, {"devices", one}}).granted_seconds, 86400);
    // time_type 1 counts in days and keeps fractions: 1.5 * 86400 = 129600 seconds.
    EXPECT_EQ(reply({{"time_type", 1}, {"buy_day", 1.5}, {"devices", one}}).granted_seconds, 129600);
    // Type 2 grants no time and reports the duration as missing, just as a reply with no time_type
    // does.
    auto none = reply({{"time_type", 2}, {"buy_day", 3}, {"devices", one}});
    EXPECT_EQ(none.granted_seconds, 0);
    EXPECT_EQ(none.device_data_error, "激活响应未返回本次激活码时长");
    EXPECT_EQ(reply({{"buy_day", 3}, {"devices", one}}).device_data_error, "激活响应未返回本次激活码时长");
    // time_type is missing here too, but the server's own metadata_error takes precedence over the
    // reader's text.
    EXPECT_EQ(reply({{"buy_day", 3}, {"devices", one}, {"metadata_error", "资料缺失"}}).device_data_error, "资料缺失");

    auto good = reply({{"time_type", 1}, {"buy_day", 30}, {"devices", one}});
    ASSERT_EQ(good.devices.size(), 1u);
    // Built from the memory and storage numbers inside device_json, 8 and 128.
    EXPECT_EQ(good.devices[0].hardware_text, "8+128G");
    EXPECT_EQ(good.device_data_error, "");

    // The middle element has no id. That empties the whole list, the two good neighbours included,
    // so a caller never works with part of a reply.
    auto invalid = reply({{"time_type", 1}, {"buy_day", 30},
                          {"devices", QJsonArray {device_element("1"), QJsonObject {{"nick_name", "x"}}, device_element("3")}}});
    EXPECT_TRUE(invalid.devices.empty());
    EXPECT_EQ(invalid.device_data_error, "激活响应包含无效设备编号");

    // Missing storage is milder than a missing id: the device is kept with an empty hardware text,
    // and the gap is reported beside it.
    auto incomplete = reply({{"time_type", 1}, {"buy_day", 30}, {"devices", QJsonArray {device_element("1", false)}}});
    ASSERT_EQ(incomplete.devices.size(), 1u);
    EXPECT_EQ(incomplete.devices[0].hardware_text, "");
    EXPECT_EQ(incomplete.device_data_error, "激活响应的设备资料不完整");

    EXPECT_EQ(reply({{"time_type", 1}, {"buy_day", 30}}).device_data_error, "激活响应未返回本次设备资料");
    // A failed activation normally owes no device data, so its absence is no error.
    EXPECT_EQ(reply({}, false, "激活码错误").device_data_error, "");
    // Failure texts are not all alike: when the code has already been used, missing device data is
    // reported.
    EXPECT_EQ(reply({}, false, "该激活码已被使用").device_data_error, "激活响应未返回本次设备资料");
}

TEST_F(CommerceTest, ActivationCalls)
{
    // A success that carries a misleading message, a refusal with no message, and an expired
    // session.
    standin().script("POST", "/api/app/activateCode/activate",
                     QJsonArray {QJsonObject {{"json", QJsonObject {{"code", 200}, {"msg", "已被使用"},
                                                                    {"data", QJsonObject {{"time_type", 1}, {"buy_day", 30},
                                                                                          {"devices", QJsonArray {device_element("7")}}}}}}},
                                 QJsonObject {{"json", QJsonObject {{"code", 400}}}},
                                 QJsonObject {{"json", QJsonObject {{"code", 310}}}}});
    std::vector<core::ActivationReply> got;
    for (int i = 0; i < 2; ++i) {
        client->activate_code(kSession, "CODE-1", [&](core::ActivationReply r) { got.push_back(std::move(r)); });
        ASSERT_TRUE(wait_until([&] { return got.size() == std::size_t(i + 1); }));
    }
    EXPECT_TRUE(got[0].ok);
    // The server's text was "already used"; with code 200 the caller gets the success text
    // instead.
    EXPECT_EQ(got[0].message, "激活成功");
    EXPECT_EQ(got[0].granted_seconds, 30 * 86400);
    ASSERT_EQ(got[0].devices.size(), 1u);
    EXPECT_EQ(got[0].devices[0].rent_id, "7");
    EXPECT_FALSE(got[1].ok);
    EXPECT_EQ(got[1].message, "Unknown error");  // the network layer's generic text
    // Code 310 ends the session and this callback never runs, hence the wait on the session list
    // and the unchanged count of two below.
    client->activate_code(kSession, "CODE-1", [&](core::ActivationReply r) { got.push_back(std::move(r)); });
    ASSERT_TRUE(wait_until([&] { return !session_errors.empty(); }));
    spin_for(200);
    EXPECT_EQ(got.size(), 2u);

    // Compares the whole object, so an additional member would fail as well as a wrong one. The
    // user id is a number again.
    EXPECT_EQ(QJsonDocument::fromJson(StandIn::body(last_json("/api/app/activateCode/activate"))).object(),
              QJsonObject({{"user_id", 123}, {"activate_code", "CODE-1"}, {"tag_side", 2}}));

    // The renew path has no script, so StandIn's own answer to this code is what gets translated.
    client->renew_with_code(kSession, "CODE-2", 123456789, [&](core::ActivationReply r) { got.push_back(std::move(r)); });
    ASSERT_TRUE(wait_until([&] { return got.size() == 3; }));
    EXPECT_EQ(got[2].message, "激活码错误");
    const QByteArray raw = StandIn::body(last_json("/api/app/activateCode/renew"));
    // Checked in the raw bytes, so the id must be written as plain digits, without quotes or an
    // exponent.
    EXPECT_TRUE(raw.contains("\"renew_rent_id\":123456789")) << raw.constData();
    EXPECT_EQ(QJsonDocument::fromJson(raw).object().size(), 4);
}

TEST_F(CommerceTest, NewUserGift)
{
    // Not a number, zero, one more than the largest signed 32-bit value 2147483647, and empty.
    for (const char* id : {"abc", "0", "2147483648", ""}) {
        int calls = 0;
        std::string text;
        client->claim_new_user_gift({id, "", "t"}, [&](bool ok, std::string t) {
            ++calls;
            EXPECT_FALSE(ok);
            text = t;
        });
        // Checked with no waiting in between: for a bad id the callback runs before the call
        // returns. Code that calls this must be ready for that.
        EXPECT_EQ(calls, 1) << id;
        EXPECT_EQ(text, "用户编号无效");
    }
    // Gives a request sent by mistake time to arrive before the count is read.
    spin_for(100);
    EXPECT_EQ(standin().count("/api/app/newUserGift/claim"), 0);

    // A new account, signed in with the token: the stand-in grants the gift.
    standin().set_data(QJsonObject {{"tokens", QJsonObject {{"t", "42"}}}, {"new_user", true}});
    bool done = false, ok = false;
    std::string text;
    client->claim_new_user_gift({"42", "", "t"}, [&](bool o, std::string t) {
        done = true;
        ok = o;
        text = t;
    });
    ASSERT_TRUE(wait_until([&] { return done; }));
    EXPECT_TRUE(ok);
    EXPECT_EQ(text, "领取成功");
    // The exact bytes can be compared because QJsonObject writes its keys in sorted order.
    EXPECT_EQ(StandIn::body(last_json("/api/app/newUserGift/claim")), QByteArray(R"({"tag_side":2,"user_id":42})"));
}

// --- order records -------------------------------------------------------------------

namespace {

// Holds the fields that the record tests keep constant, so a row varies just the type and the
// detail.
QJsonObject record(const QString& type, const QJsonObject& detail)
{
    return QJsonObject {{"record_type", type}, {"record_time", "2026-12-01 10:00"}, {"status_name", "成功"}, {"detail", detail}};
}

// total is a QJsonValue so that rows can pass text, a negative number or a fraction. The other
// defaults fit a request for page 1 with ten records.
QJsonObject page_reply(const QJsonArray& list, const QJsonValue& total = 1, int page = 1, int page_size = 10)
{
    return QJsonObject {{"code", 200},
                        {"data", QJsonObject {{"page", page}, {"page_size", page_size}, {"total", total}, {"list", list}}}};
}

// origin_package is text that contains JSON, so a package has to be serialised before it goes into
// a record.
QString package_text(const QJsonObject& package)
{
    return QString::fromUtf8(QJsonDocument(package).toJson(QJsonDocument::Compact));
}

// Asks for a page size of 10, as page_reply() answers by default. The reader also fills a list of
// marked positions, which these tests do not look at.
std::pair<core::OrderRecordsPage, std::string> read_page(const QJsonObject& reply, int page = 1)
{
    core::OrderRecordsPage out;
    std::vector<std::size_t> marked;
    std::string error;
    read_order_records_page(QJsonDocument(reply), page, 10, &out, &marked, &error);
    return {out, error};
}

}  // namespace

TEST(OrderRecords, PageRefusals)
{
    // An empty groups array is refused, whereas a package without the groups key is accepted in
    // the next test.
    QJsonObject groups_empty {{"origin_package", package_text({{"groups", QJsonArray {}}})}};
    QJsonObject group_half {{"origin_package",
                             package_text({{"groups", QJsonArray {QJsonObject {{"vip_level", 3}, {"buy_number", 1.5},
                                                                               {"system_version_name", "12"}}}}})}};
    struct Case {
        const char* name;
        QJsonObject reply;
        int page;
        const char* error;
    };
    // The reply must carry the page that was asked for, so page 2 for a request of page 1 fails.
    // total has to be a number and not below zero. A price must be a number that is neither
    // negative nor as high as 100000000. The last row puts one bad record between two good ones to
    // show that it refuses the whole page.
    const std::vector<Case> cases = {
        {"page differs", page_reply({}, 1, 2), 1, "订单记录响应格式错误"},
        {"total as text", page_reply({}, "12"), 1, "订单记录响应格式错误"},
        {"negative total", page_reply({}, -1), 1, "订单记录响应格式错误"},
        {"record_type not a string",
         page_reply({QJsonObject {{"record_type", 1}, {"record_time", "t"}, {"status_name", "s"}}}), 1, "订单记录字段格式错误"},
        {"element not an object", page_reply({5}), 1, "订单记录字段格式错误"},
        {"price too high", page_reply({record("order", {{"total_price", 100000000}})}), 1, "订单金额字段格式错误"},
        {"price negative", page_reply({record("order", {{"total_price", -1}})}), 1, "订单金额字段格式错误"},
        {"price text", page_reply({record("order", {{"total_price", "abc"}})}), 1, "订单金额字段格式错误"},
        {"groups empty", page_reply({record("order", groups_empty)}), 1, "订单分组配置字段格式错误"},
        {"buy_number 1.5", page_reply({record("order", group_half)}), 1, "订单分组配置字段格式错误"},
        {"one bad record among good ones",
         page_reply({record("code", {}), record("order", {{"total_price", -1}}), record("code", {})}), 1,
         "订单金额字段格式错误"},
    };
    for (const Case& c : cases) {
        const auto [page, error] = read_page(c.reply, c.page);
        EXPECT_EQ(error, c.error) << c.name;
        // On error the page holds nothing, not even the records read before the bad one.
        EXPECT_TRUE(page.records.empty()) << c.name;
    }
}

TEST(OrderRecords, FieldsAndTexts)
{
    // Neither group gives a plan name, and the second has no configuration text, so the reader has
    // to fill both gaps with its own wording.
    const QJsonObject two_groups {
        {"title", "月卡"},
        {"groups", QJsonArray {QJsonObject {{"vip_level", 3}, {"buy_number", 2}, {"system_version_name", "安卓12"}, {"config_text", "<config>"}},
                               QJsonObject {{"vip_level", 5}, {"buy_number", 1}, {"system_version_name", "13"}}}}};
    const auto [page, error] = read_page(page_reply(
        {record("order", {{"origin_package", package_text(two_groups)}, {"total_price", 59.9}, {"vip", 3}}),
         record("order", {{"origin_package", package_text({{"android_version", "14"}, {"vip_name", " V1 "}, {"config_text", "4+64G"}})},
                          {"total_price", QJsonValue::Null}, {"time_type", "x"}}),
         record("code", {{"android_version", "12"}, {"memory_mb", 8}, {"storage_size_gb", 128}, {"status", 2}, {"is_renew", "1"}})},
        12.7));
    ASSERT_EQ(error, "");
    // The total of 12.7 is cut to 12 and not rounded up to 13.
    EXPECT_EQ(page.total, 12);
    ASSERT_EQ(page.records.size(), 3u);
    const core::OrderRecord& a = page.records[0];
    // With no names in the groups, the plan text falls back to the ids, in group order.
    EXPECT_EQ(a.plan_name, "ID 3（接口未返回名称）、ID 5（接口未返回名称）");
    // Each group gives version, configuration and number of devices. "13" gets the Android prefix
    // while "安卓12" does not get it twice, and the angle brackets in the configuration are kept as
    // they came.
    EXPECT_EQ(a.configuration, "安卓12 <config>（2 台）、安卓13（接口未返回内存、存储）（1 台）");
    EXPECT_EQ(a.title, "月卡");
    EXPECT_TRUE(a.has_total_price);
    EXPECT_DOUBLE_EQ(a.total_price, 59.9);
    // The detail has no status, which reads as -1.
    EXPECT_EQ(a.status, -1);
    const core::OrderRecord& b = page.records[1];
    // The blanks around " V1 " are trimmed.
    EXPECT_EQ(b.plan_name, "V1");
    EXPECT_EQ(b.configuration, "安卓14 4+64G");
    // A null price is allowed and marked as absent, unlike a negative or textual one, which
    // refuses the page.
    EXPECT_FALSE(b.has_total_price);
    // time_type is the text "x" here. It gives -1 and does not refuse the record.
    EXPECT_EQ(b.period_code, -1);
    const core::OrderRecord& c = page.records[2];
    // A code record has no package text, so the configuration comes from its own fields. The 8 in
    // memory_mb is printed unchanged, without conversion.
    EXPECT_EQ(c.configuration, "安卓12 8+128G");
    EXPECT_EQ(c.plan_id, 0);
    EXPECT_EQ(c.status, 2);
    // is_renew arrives as the text "1" and counts as true.
    EXPECT_TRUE(c.renewal);
}

TEST(OrderRecords, Summary)
{
    struct Case {
        QJsonValue total, success, failed;
        bool ok;
    };
    // The parts have to fit the total: 3 and 2 make 5, but 3 and 3 make 6 and are refused. A
    // negative count, a fraction and a number sent as text are refused too.
    const Case cases[] = {{5, 3, 2, true}, {5, 3, 3, false}, {5, -1, 0, false}, {5, 2.5, 0, false}, {"5", 3, 2, false}};
    for (const Case& c : cases) {
        core::OrderRecordsSummary s;
        const bool ok = read_order_summary(
            QJsonDocument(QJsonObject {{"code", 200}, {"data", QJsonObject {{"total", c.total}, {"success", c.success}, {"failed", c.failed}}}}),
            &s);
        EXPECT_EQ(ok, c.ok);
        if (!ok) {
            // total and success could be read in some of these rows, yet on refusal the output
            // stays at zero and holds no half-read summary.
            EXPECT_EQ(s.total, 0);
            EXPECT_EQ(s.success, 0);
        }
    }
}

TEST_F(CommerceTest, RecordsRequestsAndPlanLookup)
{
    // The package is null and the record gives just plan 7 and an Android version, so the name and
    // hardware have to be fetched from the plan list.
    const QJsonObject lookup = record("order", {{"origin_package", QJsonValue::Null}, {"vip", 7}, {"android_version", "安卓12"}});
    standin().script("POST", "/api/app/order/records",
                     QJsonArray {QJsonObject {{"json", page_reply({lookup})}},
                                 QJsonObject {{"json", page_reply({lookup})}},
                                 QJsonObject {{"json", page_reply({lookup})}},
                                 QJsonObject {{"json", QJsonObject {{"code", 500}, {"msg", "忙"}}}}});
    // Three answers to that lookup: plan 7 complete, a list without plan 7, and plan 7 without its
    // hardware.
    standin().script("GET", "/api/package/vip",
                     QJsonArray {QJsonObject {{"json", QJsonObject {{"code", 200}, {"data", QJsonArray {QJsonObject {
                                     {"id", 7}, {"vip_name", "V7"}, {"device_json", "{\"memory\":8,\"storage\":128}"}}}}}}},
                                 QJsonObject {{"json", QJsonObject {{"code", 200}, {"data", QJsonArray {QJsonObject {{"id", 8}, {"vip_name", "V8"}}}}}}},
                                 QJsonObject {{"json", QJsonObject {{"code", 200}, {"data", QJsonArray {QJsonObject {{"id", 7}, {"vip_name", "V7"}}}}}}}});
    std::vector<std::pair<core::OrderRecordsPage, std::string>> got;
    for (int i = 0; i < 4; ++i) {
        client->fetch_order_records(kSession, 1, 10, [&](core::OrderRecordsPage p, std::string e) { got.emplace_back(p, e); },
                                    "buy", "关键 字");
        ASSERT_TRUE(wait_until([&] { return got.size() == std::size_t(i + 1); }));
    }
    ASSERT_EQ(got[0].second, "");
    // Name and hardware come from the looked-up plan, while the Android version comes from the
    // record itself.
    EXPECT_EQ(got[0].first.records.at(0).plan_name, "V7");
    EXPECT_EQ(got[0].first.records.at(0).configuration, "安卓12 8+128G");
    // A failed lookup refuses the page: the caller gets the error and no records.
    EXPECT_EQ(got[1].second, "订单引用的套餐不存在");
    EXPECT_TRUE(got[1].first.records.empty());
    EXPECT_EQ(got[2].second, "订单引用的套餐资料不完整");
    EXPECT_EQ(got[3].second, "忙");
    // Four pages were requested. The three that arrived each fetched the plan list anew, and the
    // one that failed with code 500 fetched none.
    EXPECT_EQ(standin().count("/api/package/vip"), 3);
    EXPECT_EQ(QJsonDocument::fromJson(StandIn::body(last_json("/api/app/order/records"))).object(),
              QJsonObject({{"page", 1}, {"page_size", 10}, {"type", "buy"}, {"keyword", "关键 字"}}));

    std::vector<std::pair<core::OrderRecordsSummary, std::string>> summaries;
    // The four earlier replies for this path are used up by now. The summary shares the path and
    // gets two replies of its own, the second with counts that add up to 6 of 5.
    standin().script("POST", "/api/app/order/records",
                     QJsonArray {QJsonObject {{"json", QJsonObject {{"code", 200}, {"data", QJsonObject {{"total", 5}, {"success", 3}, {"failed", 2}}}}}},
                                 QJsonObject {{"json", QJsonObject {{"code", 200}, {"data", QJsonObject {{"total", 5}, {"success", 3}, {"failed", 3}}}}}}});
    for (int i = 0; i < 2; ++i) {
        client->fetch_order_summary(kSession, [&](core::OrderRecordsSummary s, std::string e) { summaries.emplace_back(s, e); });
        ASSERT_TRUE(wait_until([&] { return summaries.size() == std::size_t(i + 1); }));
    }
    EXPECT_EQ(summaries[0].first.success, 3);
    EXPECT_EQ(summaries[0].second, "");
    EXPECT_EQ(summaries[1].first.total, 0);
    EXPECT_EQ(summaries[1].second, "订单统计响应格式错误");
    // A summary is asked for through the records path, with a page size of 1 and summary_only set.
    EXPECT_EQ(QJsonDocument::fromJson(StandIn::body(last_json("/api/app/order/records"))).object(),
              QJsonObject({{"page", 1}, {"page_size", 1}, {"type", "all"}, {"summary_only", true}}));
}

TEST_F(CommerceTest, MalformedBodiesGiveEmptyRecords)
{
    // A body that is not JSON, then a refusal whose message is empty.
    standin().script("POST", "/api/app/order/records",
                     QJsonArray {QJsonObject {{"body", "<html>oops</html>"}},
                                 QJsonObject {{"json", QJsonObject {{"code", 401}, {"msg", ""}}}}});
    std::vector<std::pair<core::OrderRecordsPage, std::string>> got;
    for (int i = 0; i < 2; ++i) {
        client->fetch_order_records(kSession, 1, 10, [&](core::OrderRecordsPage p, std::string e) { got.emplace_back(p, e); },
                                    "all", "");
        ASSERT_TRUE(wait_until([&] { return got.size() == std::size_t(i + 1); }));
    }
    EXPECT_TRUE(got[0].first.records.empty());
    EXPECT_EQ(got[0].second, "Unknown error");  // not JSON: no code 200, the transport's text
    EXPECT_TRUE(got[1].first.records.empty());
    EXPECT_EQ(got[1].second, "Unknown error");  // an empty msg is no message

    // Code 200 with text where the data object belongs. It counts as success with both fields
    // empty, so a caller cannot take an empty error as proof that there is a payment code.
    standin().script("POST", "/api/app/pay/genCode", QJsonObject {{"json", QJsonObject {{"code", 200}, {"data", "x"}}}});
    Payment p;
    client->create_purchase_order(kSession, purchase(), payment_recorder(p));
    ASSERT_TRUE(wait_until([&] { return p.calls; }));
    EXPECT_EQ(p.error, "");
    EXPECT_EQ(p.payment.order_number, "");
    EXPECT_EQ(p.payment.code_url, "");
}
