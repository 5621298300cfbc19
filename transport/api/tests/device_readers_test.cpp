/*
 * Feeds hand-built JSON to the readers that turn service replies into device, group, status and
 * catalogue records, then compares the records field by field. Two policies are pinned down: the
 * inventory reader refuses the whole list when one element is bad, while the activation and
 * catalogue readers drop the bad element and keep the rest. Later tests cover what happens to
 * device records already read: statuses and plan texts are written into them in place, and the
 * list is sorted by expiry. The small builders at the top start from a valid element and change
 * one key at a time, so a refusal points to that key.
 */
#include "transport/api/catalogue_readers.h"
#include "transport/api/device_readers.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace orvane;
using namespace orvane::transport;

namespace {

// A minimal element that the inventory reader accepts. The ids follow from the argument, so own(3)
// has phone_id 5003 and phone_identify "dev-3", and two elements clash only when a test wants them
// to.
QJsonObject own(int rent_id)
{
    return QJsonObject{{"rent_id", rent_id}, {"id", rent_id}, {"is_shared", false}, {"online_status", true},
                       {"phone_id", 5000 + rent_id}, {"phone_identify", QString("dev-%1").arg(rent_id)}};
}

// Takes the object by value and returns the changed copy, so calls nest and the base stays as it
// was for the next case. An undefined value removes the key, which is how a case spells "field
// missing".
QJsonObject with(QJsonObject object, const QString& key, const QJsonValue& value)
{
    if (value.isUndefined())
        object.remove(key);
    else
        object.insert(key, value);
    return object;
}

TEST(InventoryReader, AcceptsOrRefusesWhole)
{
    // Valid as a shared device because it has a positive share_id. The two refused shared cases
    // alter nothing but that id.
    const QJsonObject shared = with(with(own(9), "is_shared", true), "share_id", 77);
    struct Case {
        const char* label;
        QJsonValue wall;
        bool accepted;
    };
    // An empty array is a valid answer meaning no devices, whereas a missing or null value is no
    // answer and must be refused. Both must stay distinct, which is why the result is an optional
    // and not just a vector.
    const Case cases[] = {
        {"empty array", QJsonArray{}, true},
        {"two devices", QJsonArray{own(1), own(2)}, true},
        {"shared with share id", QJsonArray{shared}, true},
        {"missing", QJsonValue(QJsonValue::Undefined), false},
        {"null", QJsonValue(QJsonValue::Null), false},
        {"object", QJsonObject{{"a", 1}}, false},
        {"rent id 0", QJsonArray{with(own(1), "rent_id", 0)}, false},
        {"rent id -3", QJsonArray{with(own(1), "rent_id", -3)}, false},
        {"rent id 12.5", QJsonArray{with(own(1), "rent_id", 12.5)}, false},
        {"rent id string", QJsonArray{with(own(1), "rent_id", "5")}, false},
        {"no is_shared", QJsonArray{with(own(1), "is_shared", QJsonValue::Undefined)}, false},
        {"no online_status", QJsonArray{with(own(1), "online_status", QJsonValue::Undefined)}, false},
        {"repeated rent id", QJsonArray{own(1), with(own(1), "nick_name", "other")}, false},
        {"shared without share id", QJsonArray{with(shared, "share_id", QJsonValue::Undefined)}, false},
        {"shared with share id 0", QJsonArray{with(shared, "share_id", 0)}, false},
        {"element not an object", QJsonArray{own(1), 7}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse_inventory_devices(c.wall).has_value(), c.accepted) << c.label;
}

TEST(InventoryReader, Outputs)
{
    QJsonObject first = own(3);
    // The surrounding spaces and the full-width plus sign are normalised, giving "8+128G" both
    // alone and inside the plan label.
    first.insert("configuration_tier", QString::fromUtf8(" 8＋128G "));
    first.insert("vip_level", "V1");
    first.insert("over_time", "2026-01-01");
    first.insert("nodes", QJsonArray{QJsonObject{{"A", " 1.2.3.4 "}, {"", "x"}}, 7});
    QJsonObject second = with(with(own(4), "is_shared", true), "share_id", 12);
    second.insert("end_at", "2026-05-05");
    // Later than end_at on purpose: for a shared device the expiry must come from the end of the
    // share, not from over_time.
    second.insert("over_time", "2030-01-01");
    second.insert("owner_phone", "139");
    second.insert("remaining_seconds", 5);
    // With an empty vip_level the label is the hardware text alone, without the " · " separator.
    QJsonObject third = with(own(5), "vip_level", "");
    third.insert("configuration_tier", "4+64G");
    const auto devices = parse_inventory_devices(QJsonArray{first, second, third});
    ASSERT_TRUE(devices);
    ASSERT_EQ(devices->size(), 3u);
    const core::DeviceSummary& a = (*devices)[0];
    EXPECT_EQ(a.rent_id, "3");
    EXPECT_EQ(a.hardware_text, "8+128G");
    EXPECT_EQ(a.plan_label, "V1 · 8+128G");
    EXPECT_EQ(a.plan_name, "V1");
    EXPECT_EQ(a.status_label, "在线");
    EXPECT_EQ(a.expiry, "2026-01-01");
    ASSERT_EQ(a.nodes.size(), 1u);
    EXPECT_EQ(a.nodes[0], core::RouteNode("A", "1.2.3.4"));
    const core::DeviceSummary& b = (*devices)[1];
    EXPECT_TRUE(b.is_shared);
    EXPECT_EQ(b.status_label, "在线 · 授权");
    EXPECT_EQ(b.expiry, "2026-05-05");
    EXPECT_EQ(b.share_end_at, "2026-05-05");
    EXPECT_EQ(b.share_id, "12");
    EXPECT_EQ(b.owner_phone, "139");
    EXPECT_TRUE(b.share_active);
    EXPECT_EQ((*devices)[2].plan_label, "4+64G");
}

TEST(ActivationReader, KeepsElementsWithAnId)
{
    // A string over_time wins even when empty, so the last element has no expiry despite its
    // expire_time. The number 5 is passed over, and the first element falls back to expire_time.
    // In the same way route_address fills in for an absent consul_id, and an absent online_status
    // counts as online.
    const QJsonArray items{
        QJsonObject{{"id", 1024}, {"over_time", 5}, {"expire_time", "2026-02-02"}, {"route_address", "r"}},
        QJsonObject{{"nick_name", "no id"}},
        QJsonObject{{"id", "77"}, {"over_time", ""}, {"expire_time", "x"}, {"consul_id", "c"}, {"online_status", false}},
    };
    const auto devices = parse_activation_devices(QJsonDocument(QJsonObject{{"data", items}}).toJson());
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].rent_id, "1024");
    EXPECT_EQ(devices[0].expiry, "2026-02-02");
    EXPECT_EQ(devices[0].consul_id, "r");
    EXPECT_TRUE(devices[0].online);
    EXPECT_EQ(devices[0].status_label, "在线");
    EXPECT_EQ(devices[1].rent_id, "77");
    EXPECT_EQ(devices[1].expiry, "");
    EXPECT_EQ(devices[1].consul_id, "c");
    EXPECT_EQ(devices[1].status_label, "离线");
    // Unparsable input gives an empty vector, so callers of this reader cannot tell it from a list
    // without devices.
    EXPECT_TRUE(parse_activation_devices("not json").empty());
}

TEST(HardwareText, Formats)
{
    // The numbers are printed as given, with no unit conversion whatever the key names suggest. A
    // fraction is kept, a numeric string is accepted, and a zero or missing part empties the whole
    // text.
    EXPECT_EQ(hardware_text_of(QJsonObject{{"memory_mb", 8}, {"storage_size_gb", 128}}), "8+128G");
    EXPECT_EQ(hardware_text_of(QJsonObject{{"memory_mb", 7.5}, {"storage_size_gb", 64}}), "7.5+64G");
    EXPECT_EQ(hardware_text_of(QJsonObject{{"memory_mb", "8"}, {"storage_size_gb", 128}}), "8+128G");
    EXPECT_EQ(hardware_text_of(QJsonObject{{"memory_mb", 8}, {"storage_size_gb", 0}}), "");
    EXPECT_EQ(hardware_text_of(QJsonObject{{"memory_mb", 8}}), "");
}

TEST(Groups, MembersInKeyOrder)
{
    // Members are the keys of group_phone, not its values. QJsonObject keeps keys sorted as text,
    // so "11" comes before "5".
    const QJsonObject body{{"data", QJsonObject{{"group", QJsonArray{
        QJsonObject{{"id", 3}, {"group_name", "g"}, {"group_phone", QJsonObject{{"5", 1}, {"11", 1}}}},
        QJsonObject{{"id", 4}, {"group_phone", QJsonObject{}}},
        QJsonObject{{"id", "x"}, {"group_name", "empty"}, {"group_phone", QJsonValue::Null}},
    }}}}};
    const auto groups = parse_device_groups(QJsonDocument(body).toJson());
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].id, "3");
    EXPECT_EQ(groups[0].member_phone_ids, (std::vector<std::string>{"11", "5"}));
    EXPECT_TRUE(groups[1].member_phone_ids.empty());
}

TEST(Statuses, EntryRules)
{
    const QJsonObject good{{"rent_id", 12}, {"id", "dev-12"}, {"online", true}, {"remain_seconds", 60}};
    // Asserted first because the next lines dereference the optional.
    ASSERT_TRUE(read_device_status(good));
    EXPECT_EQ(read_device_status(good)->rent_id, "12");
    EXPECT_EQ(read_device_status(good)->remain_seconds, 60);
    // Each entry replaces one field of the good status. Types are strict here: the string "60" is
    // no number of seconds, 1 is no boolean, and id must be a non-empty string while rent_id must
    // be a positive whole number.
    const std::pair<const char*, QJsonValue> bad[] = {
        {"remain_seconds", 3.5}, {"remain_seconds", -1}, {"remain_seconds", "60"}, {"id", ""},
        {"id", 5}, {"rent_id", 0}, {"rent_id", 1.5}, {"online", 1},
    };
    for (const auto& [key, value] : bad)
        EXPECT_FALSE(read_device_status(with(good, key, value))) << key;
}

TEST(Statuses, ApplySkipsSharedAndNeedsBothIds)
{
    std::vector<core::DeviceSummary> devices(3);
    devices[0].rent_id = "1";
    devices[0].phone_identify = "a";
    devices[0].expiry = "old";
    devices[1].rent_id = "2";
    devices[1].phone_identify = "other";
    devices[1].expiry = "old";
    devices[2].rent_id = "3";
    devices[2].phone_identify = "c";
    devices[2].is_shared = true;
    devices[2].expiry = "old";
    // The first status matches its device on both ids and is applied. The second agrees on rent_id
    // but not on phone_identify ("b" against "other"), and the third matches on both but belongs
    // to a shared device, so those two keep their expiry.
    const std::vector<core::DeviceStatus> statuses{{"1", "a", false, 3600}, {"2", "b", true, 1}, {"3", "c", false, 1}};
    // The expected end is now plus the 3600 seconds remaining, taken just before the call. The few
    // seconds of tolerance below absorb the time that passes between the two clock readings.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(3600);
    apply_device_statuses(statuses, devices);
    EXPECT_FALSE(devices[0].online);
    EXPECT_EQ(devices[0].status_label, "离线");
    const QDateTime expiry = QDateTime::fromString(QString::fromStdString(devices[0].expiry), Qt::ISODate);
    EXPECT_TRUE(QString::fromStdString(devices[0].expiry).endsWith('Z'));
    // Twenty characters is the UTC form to the second, as in 2026-01-01T00:00:00Z, with no
    // milliseconds.
    EXPECT_EQ(devices[0].expiry.size(), 20u);
    EXPECT_LE(qAbs(expiry.secsTo(before)), 5);
    EXPECT_EQ(devices[1].expiry, "old");
    EXPECT_EQ(devices[2].expiry, "old");
}

TEST(Statuses, ExpiryOrderIsLatestFirstAndStable)
{
    std::vector<core::DeviceSummary> devices(4);
    // A bare date sorts before a time later that day, so index 3 precedes index 1. Indexes 0 and 2
    // are equal and must keep their original order.
    const char* expiries[] = {"2025-09-30", "2025-10-01", "2025-09-30", "2025-10-01 12:00"};
    for (int i = 0; i < 4; ++i) {
        devices[i].rent_id = std::to_string(i);
        devices[i].expiry = expiries[i];
    }
    sort_by_expiry(devices);
    std::vector<std::string> order;
    for (const auto& d : devices)
        order.push_back(d.rent_id);
    EXPECT_EQ(order, (std::vector<std::string>{"3", "1", "0", "2"}));

    // The status poll writes a lease end as UTC in ISO 8601: it sorts among
    // the service's local times by time, not by its text.
    const QDateTime base = QDateTime::fromString(QStringLiteral("2026-12-17 10:00:00"), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    const auto iso = [&](int hours) { return base.addSecs(hours * 3600).toUTC().toString(Qt::ISODate).toStdString(); };
    const auto local = [&](int hours) {
        return base.addSecs(hours * 3600).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
    };
    // Sorting by text would fail here. At UTC+8, b is "2026-12-17T03:00:00Z" and c is "2026-12-17
    // 12:00:00"; 'T' sorts above a space, so text would put b first although c is an hour later.
    // By hours from the base the order is 48, 2, 1, 0, -30, and the empty expiry goes last.
    const std::vector<std::pair<std::string, std::string>> mixed = {
        {"a", local(-30)}, {"b", iso(1)}, {"c", local(2)}, {"d", ""}, {"e", iso(48)}, {"f", local(0)}};
    devices.clear();
    for (const auto& [id, expiry] : mixed) {
        devices.emplace_back();
        devices.back().rent_id = id;
        devices.back().expiry = expiry;
    }
    sort_by_expiry(devices);
    order.clear();
    for (const auto& d : devices)
        order.push_back(d.rent_id);
    EXPECT_EQ(order, (std::vector<std::string>{"e", "c", "b", "f", "a", "d"}));
    EXPECT_EQ(devices[0].expiry, iso(48));  // the texts stay as they were
}

TEST(Catalogue, ReadsPlansSystemsAndPackages)
{
    // Numeric strings are accepted as ids, but zero, non-numeric text and elements that are not
    // objects are dropped.
    const auto vips = parse_purchase_vips(QJsonArray{QJsonObject{{"id", "3"}, {"vip_name", "X"}},
                                                     QJsonObject{{"id", 0}}, QJsonObject{{"id", "x"}}, 5});
    ASSERT_EQ(vips.size(), 1u);
    EXPECT_EQ(vips[0].id, 3);
    // Prices may be numbers or numeric strings, and the quantity keys, including the range
    // "10~20", stay text. The number 1 in renew_display does not count as true, so the package
    // reads as not renewable.
    const QJsonObject package{{"actually_package_id", 9}, {"price", QJsonObject{{"1", 10}, {"10~20", "9.5"}}},
                              {"renew_display", 1}, {"day", "30"}};
    // The system with id 0 is dropped even though its package is valid. In system 7 the packages
    // with an empty price table or id 0 go, leaving one, and system 8 is kept with no packages at
    // all. A numeric vip_level gives an empty plan level, while a numeric version name becomes
    // "12".
    const auto systems = parse_purchase_systems(QJsonArray{
        QJsonObject{{"id", 0}, {"activate_package", QJsonArray{package}}},
        QJsonObject{{"id", 7}, {"vip_id", "2"}, {"vip_level", 3}, {"system_version_name", 12},
                    {"activate_package", QJsonArray{package, with(package, "price", QJsonObject{}),
                                                    with(package, "actually_package_id", 0)}}},
        QJsonObject{{"id", 8}},
    });
    ASSERT_EQ(systems.size(), 2u);
    EXPECT_EQ(systems[0].id, 7);
    EXPECT_EQ(systems[0].plan_id, 2);
    EXPECT_EQ(systems[0].plan_level, "");
    EXPECT_EQ(systems[0].android_version, "12");
    ASSERT_EQ(systems[0].packages.size(), 1u);
    EXPECT_FALSE(systems[0].packages[0].renewable);
    EXPECT_EQ(systems[0].packages[0].days, 30);
    EXPECT_EQ(systems[0].packages[0].price_table,
              (std::vector<std::pair<std::string, double>>{{"1", 10}, {"10~20", 9.5}}));
    EXPECT_TRUE(systems[1].packages.empty());
}

TEST(Catalogue, PlanTexts)
{
    std::vector<core::DeviceSummary> devices(2);
    devices[0].rent_id = "1";
    devices[0].plan_id = 3;
    devices[1].rent_id = "2";
    devices[1].plan_id = 4;
    std::vector<core::PurchaseVip> vips{{3, "X", R"({"memory":8,"storage":128})"}, {4, "Y", R"({"memory":3.5,"storage":64})"}};
    // The return value is the error text, so an empty string means that both devices found their
    // plan by plan_id.
    EXPECT_EQ(apply_plan_texts(devices, vips), "");
    EXPECT_EQ(devices[0].plan_label, "X · 8+128G");
    EXPECT_EQ(devices[1].hardware_text, "3.5+64G");

    vips[1].device_json = R"({"memory":0,"storage":64})";
    EXPECT_EQ(apply_plan_texts(devices, vips), "套餐 4 的 device_json 缺少有效内存或存储参数");
    // Removing plan 4 leaves device 2 pointing at a plan that is not in the list. That gives a
    // different message from the unusable device_json above, and it names the device as well as
    // the plan.
    vips.pop_back();
    EXPECT_EQ(apply_plan_texts(devices, vips), "设备 2 的套餐 4 未在套餐接口中返回");
}

}  // namespace
