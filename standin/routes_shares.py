"""Built-in routes of the stand-in for device names, groups, swaps, transfers
and shares (the wall order's "clientUser/update" is routes_account's) (scripted replies win over these). Every request
is recorded with its query order, headers and raw body; the replies here are
plain successes without "msg" so clients show their own success texts. A
rename also renames the device the list serves, and group edits change the
served groups."""

import time

import core
import demo
import demo_store
import routes_account


def seed(state):
    if state.demo:
        sent, received = demo.shares(demo.media_routes(state.ports.get("media", [])))
        state.data.setdefault("shares_sent", sent)
        state.data.setdefault("shares_received", received)

POSTS = ["create", "extend", "revoke", "requestControl", "respond", "returnControl",
         "closeOwnerControl", "cancelRequest"]
# Temporary control: the demo keeps each listed share's control state.
CONTROL_POSTS = ["requestControl", "respond", "returnControl", "closeOwnerControl", "cancelRequest"]
WRONG_PASSWORD = "登录密码错误"


def password_ok(request, state, password):
    """Whether `password` is the signed-in account's own."""
    user = routes_account.user_of(request, state)
    for account in (state.data.get("accounts") or {}).values():
        if user is not None and str(account.get("user_id")) == str(user):
            return demo_store.password_matches(account, password)
    return False


def register(app, state, scheme):
    if scheme != "http":
        return

    def ok_route(method, path):
        async def handler(request, state, record):
            return core.envelope()
        state.route(method, path)(handler)

    @state.route("GET", "/api/app/rent/updateNickName")
    async def update_nick_name(request, state, record):
        # The served device takes the new name, so the next list shows it.
        rent_id = request.query.get("rent_id", "")
        for device in state.data.get("devices") or []:
            if str(device.get("rent_id")) == rent_id:
                device["nick_name"] = request.query.get("nick_name", "")
        return core.envelope()

    # Group edits change the groups the next device list (allPhone) serves.
    @state.route("POST", "/api/app/group/add")
    async def group_add(request, state, record):
        groups = state.data.setdefault("groups", [])
        next_id = max([int(g.get("id", 0)) for g in groups] + [0]) + 1
        groups.append({"id": next_id, "group_name": request.query.get("group_name", ""), "group_phone": {}})
        return core.envelope()

    @state.route("PUT", "/api/app/group/update")
    async def group_update(request, state, record):
        body = record.get("json") or {}
        for group in state.data.get("groups") or []:
            if str(group.get("id")) == str(body.get("id")):
                group["group_name"] = body.get("group_name", group.get("group_name"))
                group["group_phone"] = {str(k): 1 for k in (body.get("group_phone") or {})}
        return core.envelope()

    @state.route("DELETE", "/api/app/group/del")
    async def group_del(request, state, record):
        wanted = request.query.get("group_id", "")
        groups = state.data.get("groups") or []
        state.data["groups"] = [g for g in groups if str(g.get("id")) != wanted]
        return core.envelope()

    ok_route("POST", "/api/app/rent/swap")
    @state.route("POST", "/api/app/clientUser/translatePhone")
    async def translate_phone(request, state, record):
        # The devices go from the served list; with order records kept (the
        # demo's), each leaves a "转出设备" record.
        body = record.get("json") or {}
        target = str(body.get("target_user_Phone", ""))
        if len(target) != 11 or not target.isdigit():
            return core.envelope(code=400, msg="接收方账号不存在")
        moved = {str(p) for p in body.get("phone_id") or []}
        devices = state.data.get("devices") or []
        gone = [d for d in devices if str(d.get("phone_id")) in moved]
        state.data["devices"] = [d for d in devices if d not in gone]
        records = state.data.get("order_records")
        if records is not None:
            for d in gone:
                records.insert(0, {"record_type": "transfer", "record_time": demo.stamp(time.time()),
                                   "status_name": "已转出",
                                   "detail": {"pay_way": "translatePhone", "order_num": "",
                                              "device_designation": d.get("device_designation", ""),
                                              "counterparty_phone": target, "android_version": "12",
                                              "vip_name": d.get("vip_level", "")}})
        return core.envelope()
    for name in POSTS:
        if name not in CONTROL_POSTS and name not in ("create", "extend", "revoke"):
            ok_route("POST", "/api/app/share/" + name)

    def listed_share(share_id):
        for share in (state.data.get("shares_sent") or []) + (state.data.get("shares_received") or []):
            if str(share.get("id")) == str(share_id):
                return share
        return None

    # In the demo grants, extensions and revocations change the served
    # lists; elsewhere they are plain successes.
    @state.route("POST", "/api/app/share/create")
    async def create(request, state, record):
        if not state.demo:
            return core.envelope()
        body = record.get("json") or {}
        if not password_ok(request, state, body.get("password")):
            return core.envelope(code=400, msg=WRONG_PASSWORD)
        phone = str(body.get("grantee_phone", ""))
        if len(phone) != 11 or not phone.isdigit() or phone == routes_account.TEST_ACCOUNT["phone"]:
            return core.envelope(code=400, msg="接收人账号不存在")
        rent_id = str(body.get("rent_id", ""))
        device = next((d for d in state.data.get("devices") or [] if str(d.get("rent_id")) == rent_id), None)
        if device is None:
            return core.envelope(code=400, msg="设备不存在")
        now = time.time()
        hours = int(body.get("hours") or 0)
        sent = state.data.setdefault("shares_sent", [])
        share_id = max([int(x.get("id", 0)) for x in sent] + [800]) + 1
        sent.insert(0, dict({
            "id": share_id, "rent_id": int(rent_id), "device_name": device.get("nick_name", ""),
            "device_identify": device.get("phone_identify", ""),
            "device_designation": device.get("device_designation", ""), "nodes": device.get("nodes", []),
            "counterparty_phone": phone, "counterparty_nick": "", "start_at": demo.stamp(now),
            "end_at": demo.stamp(now + hours * 3600), "rent_over_time": device.get("over_time", ""),
            "android_version": device.get("android_version", ""), "status": 1, "control_status": 0,
            "remaining_seconds": hours * 3600, "online_status": bool(device.get("online_status", True)),
            "is_owner": True, "grantee_may_operate": True, "owner_may_operate": False, "active": True},
            **demo.plan_fields(device.get("vip_id"))))
        return core.envelope()

    @state.route("POST", "/api/app/share/extend")
    async def extend(request, state, record):
        body = record.get("json") or {}
        share = listed_share(body.get("share_id")) if state.demo else None
        if share is not None:
            ends = time.mktime(time.strptime(share["end_at"], "%Y-%m-%d %H:%M:%S"))
            ends += int(body.get("hours") or 0) * 3600
            share["end_at"] = demo.stamp(ends)
            share["remaining_seconds"] = max(0, int(ends - time.time()))
        return core.envelope()

    @state.route("POST", "/api/app/share/revoke")
    async def revoke(request, state, record):
        body = record.get("json") or {}
        share = listed_share(body.get("share_id")) if state.demo else None
        if share is not None:
            share.update({"status": 2, "active": False, "end_at": demo.stamp(time.time()),
                          "remaining_seconds": 0, "control_status": 0})
        return core.envelope()

    def control_route(name, needs_password, change):
        # Outside the demo only closeOwnerControl changes the served share,
        # so tests keep the lists they script.
        async def handler(request, state, record):
            body = record.get("json") or {}
            if state.demo and needs_password and not password_ok(request, state, body.get("password")):
                return core.envelope(code=400, msg=WRONG_PASSWORD)
            share = listed_share(body.get("share_id"))
            if share is not None and (state.demo or name == "closeOwnerControl"):
                change(share, body)
            return core.envelope()
        state.route("POST", "/api/app/share/" + name)(handler)

    def requested(share, body):
        share["control_status"] = 1
        share["control_requested_at"] = demo.stamp(time.time())

    def answered(share, body):
        approve = body.get("approve") is True
        share["control_status"] = 2 if approve else 3
        share["owner_may_operate"] = approve
        if approve:
            share["control_approved_at"] = demo.stamp(time.time())

    def ended(share, body):
        # The owner's temporary control ends; the share itself stays.
        share["control_status"] = 0
        share["owner_may_operate"] = False

    control_route("requestControl", True, requested)
    control_route("respond", False, answered)
    control_route("returnControl", True, ended)
    control_route("closeOwnerControl", False, ended)
    control_route("cancelRequest", False, ended)

    @state.route("POST", "/api/app/share/heartbeat")
    async def heartbeat(request, state, record):
        # The share's own state when it is listed, else a running share
        # without temporary control.
        body = record.get("json") or {}
        share = listed_share(body.get("share_id")) or {}
        return core.envelope(data={"share_id": body.get("share_id"),
                                   "end_at": share.get("end_at", demo.stamp(time.time() + 3600)),
                                   "control_status": share.get("control_status", 0),
                                   "remaining_seconds": share.get("remaining_seconds", 3600),
                                   "grantee_may_operate": share.get("grantee_may_operate", True),
                                   "owner_may_operate": share.get("owner_may_operate", False)})

    @state.route("GET", "/api/app/share/list")
    async def share_list(request, state, record):
        return core.envelope(data=state.data.get("shares_sent") or [])

    @state.route("GET", "/api/app/share/received")
    async def share_received(request, state, record):
        return core.envelope(data=state.data.get("shares_received") or [])

    @state.route("GET", "/api/app/share/active")
    async def share_active(request, state, record):
        return core.envelope(data={"sent": state.data.get("shares_sent") or [],
                                   "received": state.data.get("shares_received") or []})
