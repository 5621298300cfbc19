"""Built-in device routes: the device list (allPhone), the status poll
(statusList) and the purchase catalogue (package/vip, package/get).
Scripted replies win; every request is counted in the request log."""
import hashlib
import json

from core import envelope
from routes_account import user_of


def demo_devices():
    def device(rent_id, name, identify, online, vip_id, level, tier, over_time, shared=False):
        entry = {
            "rent_id": rent_id, "id": rent_id, "nick_name": name, "phone_id": 5000 + rent_id,
            "phone_identify": identify, "consul_id": "node-%d" % rent_id,
            "nodes": [{"本地": "127.0.0.1"}], "online_status": online, "android_version": "12",
            "over_time": over_time, "device_designation": "AX1-%d" % rent_id, "vip_id": vip_id,
            "vip_level": level, "configuration_tier": tier, "is_shared": shared,
        }
        if shared:
            entry.update({"share_id": 900 + rent_id, "owner_phone": "13900000000",
                          "end_at": "2026-12-31 00:00:00", "remaining_seconds": 86400, "control_status": 0})
        return entry

    return [
        device(101, "演示一号", "dev-101", True, 1, "V1", "8＋128G", "2026-12-31 00:00:00"),
        device(102, "演示二号", "dev-102", True, 2, "V2", "12+256G", "2027-01-31 00:00:00"),
        device(103, "演示三号", "dev-103", False, 1, "V1", "8+128G", "2026-11-30 00:00:00"),
        device(104, "别人的设备", "dev-104", True, 1, "V1", "8+128G", "", shared=True),
    ]


def seed(state):
    state.data.setdefault("devices", demo_devices())
    state.data.setdefault("groups", [{"id": 1, "group_name": "常用", "group_phone": {"5101": 1, "5102": 1}}])
    state.data.setdefault("preview_order_revision", hashlib.sha256(b"order-1").hexdigest())
    state.data.setdefault("remain_seconds", {})   # rent id -> seconds for the status poll
    state.data.setdefault("vips", [
        {"id": 1, "vip_name": "V1", "device_json": json.dumps({"memory": 8, "storage": 128})},
        {"id": 2, "vip_name": "V2", "device_json": json.dumps({"memory": 12, "storage": 256})},
    ])
    state.data.setdefault("systems", {
        "1": [{"id": 11, "vip_id": 1, "vip_level": "V1", "system_version_name": 12, "activate_package": [
            {"actually_package_id": 301, "title": "月卡", "tag": "", "activate_name": "30天", "day": 30,
             "origin_price": 59, "renew_display": True, "price": {"1": 49, "10~50": 45}}]}],
        "2": [{"id": 21, "vip_id": 2, "vip_level": "V2", "system_version_name": 12, "activate_package": [
            {"actually_package_id": 302, "title": "月卡", "tag": "热门", "activate_name": "30天", "day": 30,
             "origin_price": 99, "renew_display": True, "price": {"1": 89}}]}],
    })


def register(app, state, scheme):
    def signed_in(request):
        return user_of(request, state) is not None

    @state.route("GET", "/api/app/rent/allPhone")
    async def all_phone(request, state, record):
        if not signed_in(request):
            return envelope(309, "登录已过期")
        return envelope(200, data={"group": state.data["groups"], "wallData": state.data["devices"],
                                   "preview_order_revision": state.data["preview_order_revision"]})

    @state.route("GET", "/api/app/rent/statusList")
    async def status_list(request, state, record):
        if not signed_in(request):
            return envelope(309, "登录已过期")
        items = []
        for d in state.data["devices"]:
            if d.get("is_shared"):
                continue
            remain = state.data["remain_seconds"].get(str(d["rent_id"]), 30 * 86400)
            items.append({"rent_id": d["rent_id"], "id": d["phone_identify"], "online": d["online_status"],
                          "remain_seconds": remain})
        return envelope(200, data={"items": items, "preview_order_revision": state.data["preview_order_revision"]})

    @state.route("GET", "/api/package/vip")
    async def vips(request, state, record):
        if not signed_in(request):
            return envelope(309, "登录已过期")
        return envelope(200, data=state.data["vips"])

    @state.route("GET", "/api/package/get")
    async def systems(request, state, record):
        if not signed_in(request):
            return envelope(309, "登录已过期")
        return envelope(200, data=state.data["systems"].get(request.query.get("vipid", ""), []))
