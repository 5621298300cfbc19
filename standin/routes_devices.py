"""Built-in device routes: the device list (allPhone), the status poll
(statusList) and the purchase catalogue (package/vip, package/get, with
delays, held replies and errors per VIP id).
Scripted replies win; every request is counted in the request log."""
import asyncio
import hashlib
import json
import time

import demo
from core import envelope, gate
from routes_account import user_of


def seed(state):
    """Tests start empty and script what they need; --demo serves an account."""
    if state.demo:
        routes = demo.media_routes(state.ports.get("media", []))
        devices, expiry, _ = demo.devices(routes)
        state.data.setdefault("devices", devices)
        state.data.setdefault("expiry", expiry)
        state.data.setdefault("groups", [{"id": 1, "group_name": "常用", "group_phone": {"5101": 1, "5102": 1}}])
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
    state.data.setdefault("devices", [])
    state.data.setdefault("expiry", {})              # rent id -> epoch seconds of expiry
    state.data.setdefault("groups", [])
    state.data.setdefault("vips", [])
    state.data.setdefault("systems", {})
    state.data.setdefault("system_delays", {})    # vip id -> seconds before the reply
    state.data.setdefault("system_holds", {})     # vip id -> gate name the reply waits on
    state.data.setdefault("system_errors", {})    # vip id -> error message
    state.data.setdefault("preview_order_revision", hashlib.sha256(b"order-1").hexdigest())
    state.data.setdefault("remain_seconds", {})   # rent id -> seconds for the status poll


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
            remain = state.data["remain_seconds"].get(str(d["rent_id"]))
            if remain is None:
                ends = state.data["expiry"].get(str(d["rent_id"]))
                remain = max(0, int(ends - time.time())) if ends is not None else 30 * 86400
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
        # Per VIP id (a scripted reply cannot tell them apart): a delay in
        # seconds, a gate the reply waits on, and an error message.
        if not signed_in(request):
            return envelope(309, "登录已过期")
        vip = request.query.get("vipid", "")
        delay = float(state.data["system_delays"].get(vip, 0))
        if delay > 0:
            await asyncio.sleep(delay)
        held = state.data["system_holds"].get(vip)
        if held:
            await gate(str(held)).wait()
        error = state.data["system_errors"].get(vip)
        if error is not None:
            return envelope(500, error)
        return envelope(200, data=state.data["systems"].get(vip, []))
