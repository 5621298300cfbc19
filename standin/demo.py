"""Demo data of the stand-in (server.py --demo), seeded relative to the
time it is made: one device expires in two days, one has expired, the others
run for weeks; shares and order records are dated around that day. A demo
that keeps its state (--state-dir) ages from then on like a real account;
--fresh-demo seeds it anew.

Every demo device has three routes: one per media node port of this run,
each named, whose address is the node's authority ("127.0.0.1:<port>").
A ticket for a route address reaches that node port and names its node.
The tickets of the third route ("移动线路") do not let the client name the
carrier of their endpoint (picture value 0); the others do (1).
"""
import time

DAY = 86400
ROUTE_NAMES = ["电信线路", "联通线路", "移动线路"]


def stamp(epoch):
    return time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(epoch))


def media_routes(ports):
    """The demo routes: name, address and node id of each media node port."""
    return [{"name": ROUTE_NAMES[i % len(ROUTE_NAMES)], "address": "127.0.0.1:%d" % port,
             "node_id": "node-%d" % (i + 1), "port": port,
             "picture": 0 if i % len(ROUTE_NAMES) == 2 else 1}
            for i, port in enumerate(ports)]


# rent id, name, online, days to expiry, screen size, plan
DEVICES = [
    (101, "演示一号", True, 2, (720, 1280), 1),
    (102, "演示二号", True, 45, (540, 960), 2),
    (103, "演示三号", False, -1, (720, 1280), 1),
    (104, "别人的设备", True, 5, (576, 1024), 1),
    (105, "演示四号", True, 75, (720, 1560), 2),
]
SHARED_WITH_ME = {104}
PLANS = {1: ("V1", "8+128G"), 2: ("V2", "12+256G")}
GRANTED_SCREEN = (720, 1280)   # screen of a device an activation code or the gift adds


def devices(routes, now=None):
    """The account's device list ("wallData"), the expiry of each rent id
    as epoch seconds, and each device's screen size."""
    now = time.time() if now is None else now
    nodes = [{r["name"]: r["address"]} for r in routes]
    out, expiry, sizes = [], {}, {}
    for rent_id, name, online, days, size, vip in DEVICES:
        ends = now + days * DAY
        level, tier = PLANS[vip]
        entry = {
            "rent_id": rent_id, "id": rent_id, "nick_name": name, "phone_id": 5000 + rent_id,
            "phone_identify": "dev-%d" % rent_id, "consul_id": routes[0]["address"] if routes else "",
            "nodes": nodes, "online_status": online, "android_version": "12",
            "over_time": stamp(ends), "device_designation": "AX1-%d" % rent_id, "vip_id": vip,
            "vip_level": level, "configuration_tier": tier, "is_shared": rent_id in SHARED_WITH_ME,
        }
        if rent_id in SHARED_WITH_ME:
            entry.update({"share_id": 900 + rent_id, "owner_phone": "13900000000", "end_at": stamp(ends),
                          "remaining_seconds": int(ends - now), "control_status": 0})
        out.append(entry)
        expiry[str(rent_id)] = ends
        sizes["dev-%d" % rent_id] = {"name": name, "size": list(size)}
    return out, expiry, sizes


def plan_fields(vip):
    """The plan of a share or device record as the service sends it: the VIP
    id and name, and the hardware in GB ("memory_mb" and "storage_size_gb"
    carry 12 and 256 for "12+256G", whatever the first key's name says)."""
    level, tier = PLANS.get(vip, PLANS[1])
    memory, storage = tier.rstrip("G").split("+")
    return {"vip_id": vip, "vip_name": level, "memory_mb": int(memory), "storage_size_gb": int(storage)}


def shares(routes, now=None):
    """The shares the account gave out (a live one of 102 running since
    yesterday, an ended one of 103) and the one it received (104, live),
    whose owner has just asked for temporary control."""
    now = time.time() if now is None else now
    nodes = [{r["name"]: r["address"]} for r in routes]
    plans = {rent_id: (vip, days) for rent_id, _, _, days, _, vip in DEVICES}

    def share(share_id, rent_id, name, phone, is_owner, start_days, end_days, live=True):
        vip, rent_days = plans[rent_id]
        return dict({
            "id": share_id, "rent_id": rent_id, "device_name": name, "device_identify": "dev-%d" % rent_id,
            "device_designation": "AX1-%d" % rent_id, "nodes": nodes, "counterparty_phone": phone,
            "counterparty_nick": "演示好友", "start_at": stamp(now + start_days * DAY),
            "end_at": stamp(now + end_days * DAY), "rent_over_time": stamp(now + rent_days * DAY),
            "android_version": "12", "status": 1 if live else 2, "control_status": 0,
            "remaining_seconds": max(0, int(end_days * DAY)), "online_status": True, "is_owner": is_owner,
            "grantee_may_operate": live, "owner_may_operate": False, "active": live,
        }, **plan_fields(vip))

    sent = [share(801, 102, "演示二号", "13900000001", True, -1, 6),
            share(803, 103, "演示三号", "13900000002", True, -3, -1, live=False)]
    # The device list names this share (share id 900 + rent id) and identity.
    received = [share(900 + 104, 104, "别人的设备", "13900000000", False, -2, 5)]
    # Its owner has just asked for temporary control: the request waits.
    received[0].update({"control_status": 1, "control_requested_at": stamp(now)})
    return sent, received


def order_records(now=None):
    """Twelve records of the last weeks, newest first: purchases and renewals
    (one failed, one closed), activation codes, shares both ways, transfers
    both ways and the new-user gift."""
    now = time.time() if now is None else now

    def when(days_ago):
        return stamp(now - days_ago * DAY)

    def order(days_ago, number, pay_way, renew, status, status_name, price, designations, days=30):
        return {"record_type": "order", "record_time": when(days_ago), "status_name": status_name,
                "detail": {"pay_way": pay_way, "order_num": number, "total_price": price, "status": status,
                           "is_renew": 1 if renew else 0, "buy_day": days, "time_type": 1,
                           "device_names": [], "device_designations": designations, "vip": 1,
                           "android_version": "12", "vip_name": "V1", "configuration": "安卓12 8+128G",
                           "target_phone": ""}}

    def event(kind, days_ago, pay_way, status_name, designation, phone="", number="", **extra):
        detail = {"pay_way": pay_way, "order_num": number, "device_designation": designation,
                  "counterparty_phone": phone, "android_version": "12", "vip_name": "V1"}
        detail.update(extra)
        return {"record_type": kind, "record_time": when(days_ago), "status_name": status_name, "detail": detail}

    return [
        order(2, "T900012", "alipay", True, 6, "支付成功", 49, ["AX1-101"]),
        event("transfer", 5, "translatePhone", "已转出", "AX1-106", "13900000002", buy_day=30),
        event("share_sent", 6, "share", "授权中", "AX1-102", "13900000001",
              start_at=when(6), end_at=stamp(now - 6 * DAY + 36 * 3600)),
        event("activation", 8, "activateCode", "激活成功", "AX1-105", number="JH20260001", buy_day=30, time_type=1),
        order(10, "T900009", "wechat", False, 10, "支付失败", 89, []),
        order(11, "T900008", "wechat", False, 6, "支付成功", 178, ["AX1-102", "AX1-105"]),
        event("share_received", 12, "share", "授权中", "AX1-104", "13900000000",
              start_at=when(12), end_at=when(5)),
        event("activation", 15, "activateRenewPay", "激活成功", "AX1-101", buy_day=12, time_type=0),
        event("gift", 20, "newUserGift", "已领取", "AX1-101", buy_day=1),
        order(24, "T900004", "alipay", True, 6, "支付成功", 49, ["AX1-101"]),
        order(27, "T900003", "apple", False, 7, "已关闭", 59, []),
        event("transfer", 29, "receivePhone", "已转入", "AX1-103", "13900000003", buy_day=30),
    ]


ORDER_CATEGORIES = {
    "buy": lambda r, d: r["record_type"] == "order" and not d.get("is_renew"),
    "renew": lambda r, d: r["record_type"] == "order" and bool(d.get("is_renew")),
    "code": lambda r, d: d.get("pay_way") in ("activateCode", "activateRenewPay"),
    "share": lambda r, d: r["record_type"] in ("share_sent", "share_received"),
    "transfer": lambda r, d: d.get("pay_way") in ("translatePhone", "receivePhone"),
    "gift": lambda r, d: d.get("pay_way") == "newUserGift",
}


def records_of(records, category):
    """The records of one category ("all" or unknown: every record)."""
    keep = ORDER_CATEGORIES.get(category)
    return [r for r in records if keep is None or keep(r, r.get("detail") or {})]


def records_summary(records):
    """Account-wide counts: paid orders succeed, any "失败" status fails."""
    success = sum(1 for r in records
                  if r["record_type"] == "order" and (r.get("detail") or {}).get("status") == 6)
    failed = sum(1 for r in records if "失败" in r.get("status_name", ""))
    return {"total": len(records), "success": success, "failed": failed}
