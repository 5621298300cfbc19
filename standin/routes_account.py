"""Built-in account routes: sign-in (password or SMS code, device limit),
SMS codes with the sign check, logout, password change (the phone proven by
its SMS code; the new password signs in from then on), the wall's preview
order (applied to the served devices with a new revision), new-user state,
account viewer with the cloud disk's storage figures, and the two
configuration entries. Scripted replies win."""
import asyncio
import base64
import hashlib
import json
import os
import secrets
import time

import demo_store
from core import envelope

DEFAULT_ALPHABET = "R7KQ2XM9T"
GIB = 1 << 30

# The account every stand-in knows; --demo serves the same one to people.
TEST_ACCOUNT = {"phone": "13800000000", "password": "demo1234", "user_id": 10001}
SMS_CODE = "1234"   # every code the stand-in sends; the login page takes four digits


def alphabet():
    value = os.environ.get("ORVANE_SMS_SIGN_ALPHABET", "").strip()
    return value if len(value) == 9 else DEFAULT_ALPHABET


def seed(state):
    state.data.setdefault("accounts", {TEST_ACCOUNT["phone"]: dict(TEST_ACCOUNT)})
    state.data.setdefault("device_limit", None)   # a list of sessions puts the account at its limit
    state.data.setdefault("sms_codes", {})
    state.data.setdefault("tokens", {})
    state.data.setdefault("token_hashes", {})   # a saved demo's tokens, by SHA-256 (demo_store.py)
    state.data.setdefault("new_user", False)
    state.data.setdefault("announcement", "欢迎使用本地演示服务。")
    # The cloud disk's quota and use in bytes: the demo account has 10 GiB
    # and uses what its files add up to (routes_cloud.py seeds that figure).
    state.data.setdefault("cloud_max_storage", 10 * GIB if state.demo else 0)
    if not state.demo:
        state.data.setdefault("cloud_used_storage", 0)


def user_of(request, state):
    """The user id of the request's Bearer token, or None."""
    header = request.headers.get("Authorization", "")
    if not header.startswith("Bearer "):
        return None
    token = header[len("Bearer "):]
    user = state.data["tokens"].get(token)
    if user is None and token:
        user = (state.data.get("token_hashes") or {}).get(demo_store.token_key(token))
    return user


ORDER_CHANGED = "设备清单已变化，请刷新后重新拖动"


async def save_preview_order(state, order):
    """The wall's preview order: the rent ids of the account's own devices
    (devices shared with it keep their places) in the new order, under the
    revision the client last read. A stale revision or a different set of
    devices is refused; a saved order gets a new revision. The data's
    "order_save_delay" (seconds) holds the reply back."""
    delay = float(state.data.get("order_save_delay", 0) or 0)
    if delay > 0:
        await asyncio.sleep(delay)
    devices = state.data.get("devices") or []
    own = {str(d["rent_id"]): d for d in devices if not d.get("is_shared")}
    ids = [str(i) for i in order.get("rent_ids") or []]
    if order.get("revision") != state.data.get("preview_order_revision") or \
            len(ids) != len(own) or set(ids) != set(own):
        return envelope(409, ORDER_CHANGED)
    placed = iter(ids)
    state.data["devices"] = [d if d.get("is_shared") else own[next(placed)] for d in devices]
    state.counters["preview_order"] = state.counters.get("preview_order", 1) + 1
    state.data["preview_order_revision"] = hashlib.sha256(
        ("order-%d" % state.counters["preview_order"]).encode()).hexdigest()
    return envelope(200, "保存成功")


def sign_ok(sign):
    try:
        text = base64.b64decode(sign, validate=True).decode("latin-1")
    except (ValueError, UnicodeDecodeError):
        return False
    if len(text) != 14 or not text[:10].isdigit():
        return False
    if abs(int(text[:10]) - time.time()) > 300:
        return False
    return all(c in alphabet() for c in text[10:])


def register(app, state, scheme):
    @state.route("POST", "/api/clientUser/register")
    async def sign_in(request, state, record):
        body = record["json"] or {}
        account = state.data["accounts"].get(body.get("phone"))
        if account is None:
            return envelope(400, "账号不存在")
        if body.get("type") == "Login":
            if not demo_store.password_matches(account, body.get("password")):
                return envelope(400, "账号或密码错误")
        elif body.get("type") == "phone":
            if state.data["sms_codes"].get(body.get("phone")) != body.get("code"):
                return envelope(400, "验证码错误")
        else:
            return envelope(400, "登录类型无效")
        sessions = state.data.get("device_limit")
        if sessions:
            wanted = body.get("replace_session_id")
            if not wanted or wanted not in [s.get("id") for s in sessions]:
                return envelope(423, "登录设备已达上限", {"sessions": sessions})
            state.data["device_limit"] = [s for s in sessions if s.get("id") != wanted] or None
        token = "tok-" + secrets.token_hex(12)
        state.data["tokens"][token] = str(account["user_id"])
        return envelope(200, "登录成功", {"userid": account["user_id"], "tokne": token})

    @state.route("GET", "/generateCode")
    async def sms_code(request, state, record):
        phone = request.query.get("phone", "")
        if not sign_ok(request.query.get("sign", "")):
            return envelope(400, "签名无效")
        state.data["sms_codes"][phone] = SMS_CODE
        return envelope(200)

    @state.route("POST", "/api/app/clientUser/logout")
    async def logout(request, state, record):
        header = request.headers.get("Authorization", "")
        token = header[len("Bearer "):]
        state.data["tokens"].pop(token, None)
        (state.data.get("token_hashes") or {}).pop(demo_store.token_key(token), None)
        return envelope(200, "退出成功")

    @state.route("POST", "/api/app/clientUser/update")
    async def update(request, state, record):
        user = user_of(request, state)
        if user is None:
            return envelope(309, "登录已过期")
        body = record["json"] or {}
        if isinstance(body.get("preview_order"), dict):
            return await save_preview_order(state, body["preview_order"])
        if "password" not in body:
            return envelope(200)
        # A password change proves the account's phone with the code sent to it.
        account = next((a for a in state.data["accounts"].values() if str(a["user_id"]) == str(user)), None)
        phone = body.get("phone")
        if account is None or account["phone"] != phone:
            return envelope(400, "手机号与当前账号不符")
        if not state.data["sms_codes"].get(phone) or state.data["sms_codes"].get(phone) != body.get("code"):
            return envelope(400, "验证码错误")
        password = body.get("password")
        if not isinstance(password, str) or not 6 <= len(password) <= 20:
            return envelope(400, "密码长度应为 6-20 个字符")
        account["password"] = password
        account.pop("password_hash", None)
        del state.data["sms_codes"][phone]
        return envelope(200, "密码修改成功")

    @state.route("GET", "/api/app/clientUser/userInfo")
    async def user_info(request, state, record):
        if user_of(request, state) is None:
            return envelope(309, "登录已过期")
        return envelope(200, data={"is_new_user": bool(state.data["new_user"]),
                                   "max_storage": state.data["cloud_max_storage"],
                                   "used_storage": state.data["cloud_used_storage"]})

    async def viewer(request, state, record):
        if user_of(request, state) is None:
            return envelope(309, "登录已过期")
        return envelope(200, data={"active": True, "ready": True, "code": 200})

    state.builtin[("GET", "/api/app/rent/viewer")] = viewer
    state.builtin[("POST", "/api/app/rent/takeoverAll")] = viewer

    @state.route("GET", "/api/config/1")
    async def announcement(request, state, record):
        info = json.dumps([{"announcement_content": state.data["announcement"]}], ensure_ascii=False)
        return envelope(200, data={"config_info": info})

    @state.route("GET", "/api/config/4")
    async def release(request, state, record):
        # The desktop release the configuration publishes is the one the
        # update route offers (routes_update seeds it for each run).
        release = state.data.get("release", {})
        info = json.dumps([{"version_num": release.get("version", ""),
                            "download_link": release.get("package", {}).get("url", ""),
                            "up_date_content": release.get("notes", "")}], ensure_ascii=False)
        return envelope(200, data={"config_info": info})
