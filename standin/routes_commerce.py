"""Built-in commerce routes of the stand-in (scripted replies win over these):
payment orders, order state, activation codes, the new-user gift and the
order records (those of the data's "order_records": the demo's twelve). Bodies are recorded like every request; the replies here are
plain successes that tests replace by scripting, but for the new-user gift:
a new account ("new_user") gets a six-hour device once, later claims are
refused. A payment order is open
fifteen minutes on the stand-in's clock (times in ISO 8601, UTC); its QR
text is a neutral demo URL. Orders stay pending, except that --demo
answers an order paid (status 6) from its fourth status query on. Activation codes answer
"Code NOT FOUND" unless scripted; --demo adds the one-use codes of
DEMO_CODES: a new-device code adds a device to the demo inventory, a
renewal code adds 30 days to the device it names; reuse answers "is used";
DEMO-USED-0001 always answers "已被激活", in either mode."""

import asyncio
import json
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


def grant_device(state, name_pattern, ends):
    """A new own device that runs until `ends` (epoch seconds), shaped like
    the inventory's first device and streamed on the demo's node;
    `name_pattern` gets the rent id."""
    devices = state.data["devices"]
    rent_id = max([d["rent_id"] for d in devices] + [200]) + 1
    template = dict(devices[0]) if devices else {}
    entry = dict(template, rent_id=rent_id, id=rent_id, nick_name=name_pattern % rent_id,
                 phone_id=5000 + rent_id, phone_identify="dev-%d" % rent_id,
                 device_designation="AX1-%d" % rent_id, over_time=demo.stamp(ends), is_shared=False,
                 online_status=True, vip_id=1, vip_level="V1", configuration_tier="8+128G")
    for key in ("share_id", "owner_phone", "end_at", "remaining_seconds", "control_status"):
        entry.pop(key, None)
    devices.append(entry)
    state.data["expiry"][str(rent_id)] = ends
    # The demo's media node streams the new device (its own name in its picture).
    if state.register_media_device is not None:
        state.register_media_device(entry)
    return entry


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
        start = max(now, state.data["expiry"].get(str(rent_id), now))
        ends = start + GRANTED_DAYS * demo.DAY
        entry["over_time"] = demo.stamp(ends)
        state.data["expiry"][str(rent_id)] = ends
    state.data["used_activation_codes"].append(code)
    return core.envelope(msg="激活成功", data={"devices": [activation_device(state, entry)],
                                               "time_type": 1, "buy_day": GRANTED_DAYS})


def iso(epoch):
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(epoch))


def seed_orders(state):
    state.data.setdefault("payment_orders", {})  # order number -> {"expires": epoch, "polls": n}


def register(app, state, scheme):
    if scheme != "http":
        return

    def order_reply():
        state.counters["order"] = state.counters.get("order", 0) + 1
        number = "T%06d" % state.counters["order"]
        now = time.time()
        state.data["payment_orders"][number] = {"expires": now + ORDER_WINDOW, "polls": 0}
        return core.envelope(data={"orderNum": number, "code_url": "https://pay.example.test/o/" + number,
                                   "expires_at": iso(now + ORDER_WINDOW), "server_time": iso(now)})

    @state.route("POST", "/api/app/pay/genCode")
    async def gen_code(request, state, record):
        return order_reply()

    @state.route("POST", "/api/app/rent/RenewRentPhone")
    async def renew(request, state, record):
        return order_reply()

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
        grant_device(state, "新人福利%d", time.time() + GIFT_SECONDS)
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
