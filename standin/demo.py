"""Demo data of the stand-in (server.py --demo), computed at start relative
to the current time so the demo never ages: one device expires in two days,
one has expired, the others run for weeks; shares and order records are
dated around today.

Every demo device has three routes: one per media node port of this run,
each named, whose address is the node's authority ("127.0.0.1:<port>").
A ticket for a route address reaches that node port and names its node.
"""
import time

DAY = 86400
ROUTE_NAMES = ["电信线路", "联通线路", "移动线路"]


def stamp(epoch):
    return time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(epoch))


def media_routes(ports):
    """The demo routes: name, address and node id of each media node port."""
    return [{"name": ROUTE_NAMES[i % len(ROUTE_NAMES)], "address": "127.0.0.1:%d" % port,
             "node_id": "node-%d" % (i + 1), "port": port}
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


def shares(routes, now=None):
    """One share the account gave out and one it received, both running."""
    now = time.time() if now is None else now
    nodes = [{r["name"]: r["address"]} for r in routes]

    def share(share_id, rent_id, name, phone, is_owner, start_days, end_days):
        return {
            "id": share_id, "rent_id": rent_id, "device_name": name, "device_identify": "dev-%d" % rent_id,
            "device_designation": "AX1-%d" % rent_id, "nodes": nodes, "counterparty_phone": phone,
            "counterparty_nick": "演示好友", "start_at": stamp(now + start_days * DAY),
            "end_at": stamp(now + end_days * DAY), "rent_over_time": stamp(now + 45 * DAY),
            "android_version": "12", "vip_name": "V2", "memory_mb": 12288, "storage_size_gb": 256,
            "vip_id": 2, "status": 1, "control_status": 0, "remaining_seconds": int(end_days * DAY),
            "online_status": True, "is_owner": is_owner, "grantee_may_operate": True,
            "owner_may_operate": False, "active": True,
        }

    sent = [share(801, 102, "演示二号", "13900000001", True, -1, 6)]
    # The device list names this share (share id 900 + rent id) and identity.
    received = [share(900 + 104, 104, "别人的设备", "13900000000", False, -2, 5)]
    return sent, received


def order_records(now=None):
    """A purchase and a renewal of the last weeks, newest first."""
    now = time.time() if now is None else now

    def record(kind, days_ago, number, price, names):
        return {"record_type": kind, "record_time": stamp(now - days_ago * DAY), "status_name": "成功",
                "detail": {"pay_way": "微信", "order_num": number, "total_price": price, "status": 1,
                           "device_names": names, "vip": 1, "android_version": "12", "vip_name": "V1",
                           "configuration": "8+128G"}}

    return [record("renew", 3, "T900002", 49, ["演示一号"]),
            record("order", 28, "T900001", 138, ["演示一号", "演示二号"])]
