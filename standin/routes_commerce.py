"""Built-in commerce routes of the stand-in (scripted replies win over these):
payment orders, order state, activation codes, the new-user gift and the
order records (those of the data's "order_records": the demo's twelve and
what the account did since). Bodies are recorded like every request; the
replies here are plain successes that tests replace by scripting, but for
the new-user gift: a new account ("new_user") gets a six-hour device once,
later claims are refused. A payment order is open fifteen minutes on the
stand-in's clock (times in ISO 8601, UTC); its QR text is a neutral demo
URL. Orders stay pending, except that --demo answers an order paid (status
6) from its fourth status query on and delivers it then, once: a purchase
adds "buy_number" devices of the bought plan ("vip_level") for "buy_day"
days, each streamed by the media node with a picture of its own; a renewal
adds its days to each device its "id_list" and "groups" name (by phone id).
Activation codes answer "Code NOT FOUND" unless scripted; --demo adds the
one-use codes of DEMO_CODES: a new-device code adds a device to the demo
inventory, a renewal code adds 30 days to the device it names; reuse
answers "is used"; DEMO-USED-0001 always answers "已被激活", in either mode.
In the demo every paid order, redeemed code and claimed gift joins the
order records, newest first."""

import asyncio
import json
import math
import time

import core
import demo
from routes_account import user_of

# Demo activation codes: code -> "new" (one new device) or "renew" (+30 days).
DEMO_CODES = {"DEMO-NEW-0001": "new", "DEMO-NEW-0002": "new", "DEMO-NEW-0003": "new",
              "DEMO-RENEW-0001": "renew", "DEMO-RENEW-0002": "renew", "DEMO-RENEW-0003": "renew",
              "DEMO-USED-0001": "used"}
GRANTED_DAYS = 30
GIFT_SECONDS = 6 * 3600     # the new-user gift's device
ORDER_WINDOW = 900          # seconds an order may be paid
DEMO_PENDING_POLLS = 3      # --demo: status queries an order stays pending


def seed(state):
    seed_orders(state)
    if state.demo:
        state.data.setdefault("activation_codes", dict(DEMO_CODES))
        state.data.setdefault("used_activation_codes", [])
        state.data.setdefault("order_records", demo.order_records())


def activation_device(state, entry):
    """A device of the inventory as the activation reply carries it."""
    level, tier = demo.PLANS.get(entry.get("vip_id"), ("V1", "8+128G"))
    memory, storage = tier.rstrip("G").split("+")
    return dict(entry, device_json=json.dumps({"memory": int(memory), "storage": int(storage)}))


def grant_device(state, name_pattern, ends, vip=1):
    """A new own device of plan `vip` that runs until `ends` (epoch
    seconds), shaped like the inventory's first device and streamed on the
    demo's node; `name_pattern` gets the rent id."""
    devices = state.data["devices"]
    rent_id = max([d["rent_id"] for d in devices] + [200]) + 1
    template = dict(devices[0]) if devices else {}
    vip = vip if vip in demo.PLANS else 1
    level, tier = demo.PLANS[vip]
    entry = dict(template, rent_id=rent_id, id=rent_id, nick_name=name_pattern % rent_id,
                 phone_id=5000 + rent_id, phone_identify="dev-%d" % rent_id,
                 device_designation="AX1-%d" % rent_id, over_time=demo.stamp(ends), is_shared=False,
                 online_status=True, vip_id=vip, vip_level=level, configuration_tier=tier)
    for key in ("share_id", "owner_phone", "end_at", "remaining_seconds", "control_status"):
        entry.pop(key, None)
    devices.append(entry)
    state.data["expiry"][str(rent_id)] = ends
    # The demo's media node streams the new device (its own name in its picture).
    if state.register_media_device is not None:
        state.register_media_device(entry)
    return entry


def extend_device(state, entry, days, now):
    """Adds days to a device's rent: from its expiry, or from now when it
    has expired."""
    rent_id = str(entry["rent_id"])
    ends = max(now, float(state.data["expiry"].get(rent_id, now))) + days * demo.DAY
    entry["over_time"] = demo.stamp(ends)
    state.data["expiry"][rent_id] = ends
    state.data.get("remain_seconds", {}).pop(rent_id, None)
    return ends


def add_record(state, record_type, status_name, detail, when=None):
    """A record of what the account did, at the front of the demo's order
    records (newest first)."""
    if not state.demo:
        return
    record = {"record_type": record_type, "record_time": demo.stamp(time.time() if when is None else when),
              "status_name": status_name, "detail": detail}
    state.data.setdefault("order_records", []).insert(0, record)


def plan_detail(vip, android="12"):
    level, tier = demo.PLANS.get(vip, demo.PLANS[1])
    return {"vip": vip, "vip_name": level, "android_version": android,
            "configuration": "安卓%s %s" % (android, tier)}


def redeem_demo_code(state, body, kind):
    """Applies a demo code; None when the code is not one of the demo's."""
    code = str(body.get("activate_code", "")).strip()
    codes = state.data.get("activation_codes") or {}
    if codes.get(code) == "used":
        # Redeemed long ago, for the first device of the account.
        owned = [d for d in state.data["devices"] if not d.get("is_shared")]
        data = {"devices": [activation_device(state, owned[0])]} if owned else {}
        return core.envelope(code=400, msg="已被激活", data=data)
    if codes.get(code) != kind:
        return None
    if code in state.data["used_activation_codes"]:
        return core.envelope(code=400, msg="Code is used")
    devices = state.data["devices"]
    now = time.time()
    if kind == "new":
        ends = now + GRANTED_DAYS * demo.DAY
        entry = grant_device(state, "演示新机%d", ends)
    else:
        rent_id = body.get("renew_rent_id")
        entry = next((d for d in devices if d["rent_id"] == rent_id and not d.get("is_shared")), None)
        if entry is None:
            return core.envelope(code=400, msg="续费设备不存在")
        extend_device(state, entry, GRANTED_DAYS, now)
    state.data["used_activation_codes"].append(code)
    add_record(state, "activation", "激活成功",
               {"pay_way": "activateCode" if kind == "new" else "activateRenewPay", "order_num": code,
                "device_designation": entry["device_designation"], "device_name": entry["nick_name"],
                "counterparty_phone": "", "buy_day": GRANTED_DAYS, "time_type": 1,
                "android_version": "12", "vip_name": entry.get("vip_level", "V1")}, now)
    return core.envelope(msg="激活成功", data={"devices": [activation_device(state, entry)],
                                               "time_type": 1, "buy_day": GRANTED_DAYS})


def iso(epoch):
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(epoch))


def seed_orders(state):
    state.data.setdefault("payment_orders", {})  # order number -> {"expires": epoch, "polls": n, ...}


def json_number(value, default=0.0):
    """A finite JSON number of a request body, else default."""
    if isinstance(value, bool) or not isinstance(value, (int, float)) or not math.isfinite(value):
        return default
    return float(value)


def whole(value, default=0):
    value = json_number(value, None)
    return int(value) if value is not None and value == int(value) else default


MAX_BOUGHT = 20     # devices one demo order may add


def ordered(body, renewal):
    """What an order buys, from its request body: plan, days, amount and
    count, and for a renewal each named device (phone id) with its days."""
    body = body if isinstance(body, dict) else {}
    days = json_number(body.get("buy_day"), 30.0)
    days = days if 0 < days <= 3650 else 30.0
    price = json_number(body.get("total_price"), None)
    order = {"renewal": renewal, "vip": whole(body.get("vip_level"), 1), "days": days,
             "android": str(body.get("android_version") or "12"),
             "count": min(MAX_BOUGHT, max(1, whole(body.get("buy_number"), 1))),
             "price": price if price is not None and 0 <= price <= 99999999.99 else None,
             "package": body.get("origin_package") if isinstance(body.get("origin_package"), str) else None}
    if renewal:
        renewed = {}
        for group in body.get("groups") if isinstance(body.get("groups"), list) else []:
            group = group if isinstance(group, dict) else {}
            group_days = json_number(group.get("buy_day"), days)
            for phone_id in group.get("id_list") if isinstance(group.get("id_list"), list) else []:
                if whole(phone_id) > 0:
                    renewed[str(whole(phone_id))] = group_days if 0 < group_days <= 3650 else days
        for phone_id in body.get("id_list") if isinstance(body.get("id_list"), list) else []:
            if whole(phone_id) > 0:
                renewed.setdefault(str(whole(phone_id)), days)
        order["renewed"] = renewed
    return order


def deliver(state, number_text, order, now):
    """A paid demo order takes effect, once: the devices bought or the days
    renewed, and its record."""
    if order.get("delivered") or "what" not in order:
        return
    order["delivered"] = True
    what = order["what"]
    if what["renewal"]:
        owned = {str(d.get("phone_id")): d for d in state.data["devices"] if not d.get("is_shared")}
        entries = []
        for phone_id, days in what["renewed"].items():
            entry = owned.get(phone_id)
            if entry is not None:
                extend_device(state, entry, days, now)
                entries.append(entry)
    else:
        ends = now + what["days"] * demo.DAY
        entries = [grant_device(state, "新购设备%d", ends, what["vip"]) for _ in range(what["count"])]
    vip = entries[0].get("vip_id", what["vip"]) if what["renewal"] and entries else what["vip"]
    detail = {"pay_way": "wechat", "order_num": number_text, "status": 6, "is_renew": 1 if what["renewal"] else 0,
              "buy_day": what["days"], "time_type": 1, "device_names": [e["nick_name"] for e in entries],
              "device_designations": [e["device_designation"] for e in entries], "target_phone": ""}
    detail.update(plan_detail(vip, what["android"]))
    if what["price"] is not None:
        detail["total_price"] = what["price"]
    if what["package"] is not None:
        detail["origin_package"] = what["package"]
    add_record(state, "order", "支付成功", detail, now)


def register(app, state, scheme):
    if scheme != "http":
        return

    def order_reply(record, renewal):
        state.counters["order"] = state.counters.get("order", 0) + 1
        number = "T%06d" % state.counters["order"]
        now = time.time()
        order = {"expires": now + ORDER_WINDOW, "polls": 0}
        if state.demo:
            order["what"] = ordered(record.get("json"), renewal)
        state.data["payment_orders"][number] = order
        return core.envelope(data={"orderNum": number, "code_url": "https://pay.example.test/o/" + number,
                                   "expires_at": iso(now + ORDER_WINDOW), "server_time": iso(now)})

    @state.route("POST", "/api/app/pay/genCode")
    async def gen_code(request, state, record):
        return order_reply(record, False)

    @state.route("POST", "/api/app/rent/RenewRentPhone")
    async def renew(request, state, record):
        return order_reply(record, True)

    @state.route("GET", "/api/app/orderClient/getOrder")
    async def get_order(request, state, record):
        now = time.time()
        order = state.data["payment_orders"].get(request.query.get("orderNum", ""))
        expires = order["expires"] if order else now + ORDER_WINDOW
        status, paid_at = 0, ""
        if order is not None:
            order["polls"] += 1
            if state.demo and order["polls"] > DEMO_PENDING_POLLS:
                order.setdefault("paid_at", iso(now))
                status, paid_at = 6, order["paid_at"]
                deliver(state, request.query.get("orderNum", ""), order, now)
        return core.envelope(data={"status": status, "paid_at": paid_at, "expires_at": iso(expires),
                                   "server_time": iso(now)})

    @state.route("POST", "/api/app/activateCode/activate")
    async def activate(request, state, record):
        reply = redeem_demo_code(state, record.get("json") or {}, "new")
        return reply if reply is not None else core.envelope(code=400, msg="Code NOT FOUND")

    @state.route("POST", "/api/app/activateCode/renew")
    async def activate_renew(request, state, record):
        reply = redeem_demo_code(state, record.get("json") or {}, "renew")
        return reply if reply is not None else core.envelope(code=400, msg="Code NOT FOUND")

    @state.route("POST", "/api/app/newUserGift/claim")
    async def gift(request, state, record):
        # A new account gets one device for GIFT_SECONDS, once; the data's
        # "gift_claim_delay" (seconds) holds the reply back.
        delay = float(state.data.get("gift_claim_delay", 0) or 0)
        if delay > 0:
            await asyncio.sleep(delay)
        if user_of(request, state) is None:
            return core.envelope(code=309, msg="登录已过期")
        if not state.data.get("new_user"):
            return core.envelope(code=400, msg="您已领取过新人福利")
        state.data["new_user"] = False
        now = time.time()
        entry = grant_device(state, "新人福利%d", now + GIFT_SECONDS)
        add_record(state, "gift", "已领取",
                   {"pay_way": "newUserGift", "order_num": "", "device_designation": entry["device_designation"],
                    "device_name": entry["nick_name"], "counterparty_phone": "", "buy_day": GIFT_SECONDS / demo.DAY,
                    "android_version": "12", "vip_name": entry.get("vip_level", "V1")}, now)
        return core.envelope(msg="领取成功")

    @state.route("POST", "/api/app/order/records")
    async def records(request, state, record):
        # The records of "order_records" in the data (the demo's, or a
        # test's), by "type", paged by "page" and "page_size".
        body = record.get("json") or {}
        every = state.data.get("order_records") or []
        if body.get("summary_only"):
            return core.envelope(data=demo.records_summary(every))
        listed = demo.records_of(every, str(body.get("type", "all")))
        page, size = int(body.get("page", 1) or 1), int(body.get("page_size", 10) or 10)
        return core.envelope(data={"page": page, "page_size": size, "total": len(listed),
                                   "list": listed[(page - 1) * size:page * size]})
