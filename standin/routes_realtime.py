"""Built-in realtime routes: ticket and ticket-batch requests, operation
authorization, the shell command endpoint and a media node that runs device
operations ("running", then "succeeded" after a number of status polls).
Operations can be refused per device (data "operation_refusals": rent id ->
message) and their start answered late (data "operation_delays": rent id ->
seconds). Scripted replies win over these."""
import asyncio
import re
import secrets
import time

from aiohttp import web

import demo
from core import envelope
from routes_account import user_of


def seed(state):
    state.data.setdefault("ticket_endpoint", None)   # wss base for tickets; default: this stand-in's HTTPS port
    state.data.setdefault("operations", {})          # operation id -> {"kind", "rent_id", "polls"}
    state.data.setdefault("polls_to_succeed", 1)
    state.data.setdefault("operation_refusals", {})  # rent id -> message of the refusal
    state.data.setdefault("operation_delays", {})    # rent id -> seconds before the start is answered


# The media node's device-operation routes (the demo's node serves them too).
OPERATION_PATHS = ["/api/device-operation", "/api/device-operation/status"]


def operation_rent_id(body):
    """The rent id of the device an operation's endpoint names ("dev-<rent id>")."""
    match = re.search(r"/rtc/secure/dev-([^/?]+)", str(body.get("endpoint", "")))
    return match.group(1) if match else ""


def ticket(state, rent_id, channel, route_address=""):
    """A realtime ticket reply, or None when the route address names no route.

    With media routes (--demo) the route address picks the node port and
    node id; an empty address gets the first route, as the service assigns
    one. Without them the endpoint is data["ticket_endpoint"] (tests) or
    this stand-in's HTTPS port."""
    device_id = "dev-%s" % rent_id
    node_id = "node-1"
    base = state.data.get("ticket_endpoint") or "wss://127.0.0.1:%d" % state.ports.get("https", 443)
    routes = demo.media_routes(state.ports.get("media", [])) if not state.data.get("ticket_endpoint") else []
    picture = 1
    if routes:
        route = routes[0] if not route_address else next(
            (r for r in routes if r["address"] == route_address), None)
        if route is None:
            return None
        base, node_id, picture = "wss://%s" % route["address"], route["node_id"], route["picture"]
    return {
        "code": 200, "msg": "ok",
        "data": {
            "session_id": "s-" + secrets.token_hex(6), "device_id": device_id, "node_id": node_id,
            "stream_endpoint": "%s/ws/secure/%s?ticket=%s&channel=%s" % (base, device_id, secrets.token_hex(8), channel),
            "video_codec": "h264",
            "picture": {"profile_id": "high" if channel != "preview" else "preview", "max_size": 1280,
                        "video_bitrate": 4000000 if channel != "preview" else 800000, "audio_bitrate": 64000,
                        "audio_enabled": channel == "control", "max_fps": 30, "picture": picture},
        },
    }


def refusal(state, rent_id):
    """Why a demo account gets no ticket for this device, or None."""
    if not state.demo:
        return None
    device = next((d for d in state.data.get("devices", []) if str(d.get("rent_id")) == str(rent_id)), None)
    if device is None:
        return "设备不存在"
    ends = state.data.get("expiry", {}).get(str(rent_id))
    if ends is not None and ends < time.time():
        return "设备已到期"
    return None


def answer(state, body, channel):
    rent_id = body.get("rent_id", 0)
    why = refusal(state, rent_id)
    if why is not None:
        return {"code": 400, "msg": why}
    reply = ticket(state, rent_id, channel, str(body.get("route_address") or ""))
    return reply if reply is not None else {"code": 400, "msg": "线路不可用"}


def register(app, state, scheme):
    def signed_in(request):
        return user_of(request, state) is not None

    @state.route("POST", "/api/app/rent/stream")
    async def stream(request, state, record):
        if not signed_in(request):
            return envelope(309, "登录已过期")
        body = record["json"] or {}
        return web.json_response(answer(state, body, body.get("channel", "preview")))

    @state.route("POST", "/api/app/rent/streamBatch")
    async def stream_batch(request, state, record):
        if not signed_in(request):
            return envelope(309, "登录已过期")
        sessions = (record["json"] or {}).get("sessions", [])
        return envelope(200, "ok", [answer(state, s, s.get("channel", "preview")) for s in sessions])

    @state.route("POST", "/api/app/rent/operation-authorization")
    async def authorization(request, state, record):
        if not signed_in(request):
            return envelope(309, "登录已过期")
        return web.json_response(answer(state, record["json"] or {}, "control"))

    @state.route("POST", "/api/cmd/shell")
    async def shell(request, state, record):
        if not signed_in(request):
            return envelope(309, "登录已过期")
        return envelope(200, "命令已下发")

    @state.route("POST", "/api/device-operation")
    async def operation_start(request, state, record):
        body = record["json"] or {}
        op_id = body.get("operation_id", "")
        rent_id = operation_rent_id(body)
        delay = float(state.data.get("operation_delays", {}).get(rent_id, 0))
        if delay > 0:
            await asyncio.sleep(delay)
        refusal = state.data.get("operation_refusals", {}).get(rent_id)
        if refusal is not None:
            return envelope(409, refusal)
        state.data["operations"][op_id] = {"kind": body.get("kind", ""), "rent_id": rent_id, "polls": 0}
        return envelope(200, "ok", {"state": "running", "operation_id": op_id, "kind": body.get("kind", ""),
                                    "completed_at": 0})

    @state.route("POST", "/api/device-operation/status")
    async def operation_status(request, state, record):
        op_id = (record["json"] or {}).get("operation_id", "")
        op = state.data["operations"].get(op_id)
        if op is None:
            return envelope(404, "unknown operation")
        op["polls"] += 1
        done = op["polls"] >= int(state.data.get("polls_to_succeed", 1))
        return envelope(200, "ok", {"state": "succeeded" if done else "running", "operation_id": op_id,
                                    "kind": op["kind"], "completed_at": int(time.time() * 1000) if done else 0})
