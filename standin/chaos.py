"""Chaos mode: hostile replies in place of the real ones, for every API
route or for chosen paths, so the client can be shown to fail cleanly.

Kinds (each a complete reply spec for core.send_scripted or a stream of
its own):
  truncated-json   HTTP 200, a JSON body that stops mid-member
  wrong-types      HTTP 200, code 200, every usual member of the wrong type
  huge-array       HTTP 200, "data" an array of 10^6 objects (3 MB)
  deep-nesting     HTTP 200, "data" nested 10^5 arrays deep
  invalid-utf8     HTTP 200, JSON whose strings hold invalid UTF-8
  cut-body         the body's length declared, half sent, connection closed
  stalled-body     the body's length declared, half sent, then nothing
  huge-length      a 1 GiB body declared, 64 KiB sent, then nothing
  html-200         HTTP 200 with an HTML error page

--chaos KIND turns a kind on for every route; POST /__control/chaos with
{"kind": KIND, "path": PATH} (PATH "*" or omitted: every route) turns it on,
{"kind": null, ...} off. Control routes are never affected.
"""
import asyncio
import base64
import json

from aiohttp import web

import core

ELEMENTS = 10 ** 6
DEPTH = 10 ** 5

_WRONG_DATA = {"list": "x", "records": 7, "rows": {}, "total": "many", "id": [], "userid": {}, "tokne": 5,
               "name": [], "state": 3, "config_info": {}, "is_new_user": "yes", "ready": "true", "url": 1,
               "stream_endpoint": [], "ticket": {}, "devices": "all", "items": None, "size": "big"}
_FULL = json.dumps({"code": 200, "msg": "ok", "data": {"list": [{"id": i, "name": "设备 %d" % i}
                                                                   for i in range(200)]}},
                   ensure_ascii=False).encode("utf-8")


def _spec(kind):
    if kind == "truncated-json":
        return {"status": 200, "headers": [["Content-Type", "application/json"]],
                "body": '{"code":200,"msg":"ok","data":{"list":[{"id":1,"na'}
    if kind == "wrong-types":
        return {"status": 200, "json": {"code": 200, "msg": 404, "data": _WRONG_DATA}}
    if kind == "huge-array":
        body = '{"code":200,"msg":"ok","data":[' + ",".join(["{}"] * ELEMENTS) + "]}"
        return {"status": 200, "headers": [["Content-Type", "application/json"]], "body": body}
    if kind == "deep-nesting":
        body = '{"code":200,"msg":"ok","data":' + "[" * DEPTH + "]" * DEPTH + "}"
        return {"status": 200, "headers": [["Content-Type", "application/json"]], "body": body}
    if kind == "invalid-utf8":
        raw = b'{"code":200,"msg":"\xff\xfe ok","data":{"name":"\xed\xa0\x80\xc3","list":["\x80\x80"]}}'
        return {"status": 200, "headers": [["Content-Type", "application/json"]],
                "body_b64": base64.b64encode(raw).decode("ascii")}
    if kind == "html-200":
        return {"status": 200, "headers": [["Content-Type", "text/html"]],
                "body": "<html><head><title>502 Bad Gateway</title></head><body><h1>502</h1></body></html>"}
    return None


KINDS = ["truncated-json", "wrong-types", "huge-array", "deep-nesting", "invalid-utf8", "cut-body",
         "stalled-body", "huge-length", "html-200"]


async def _partial(request, declared, sent, close):
    """Declares `declared` body bytes, sends `sent` of them, then closes the
    connection or holds it open without another byte."""
    response = web.StreamResponse(status=200, headers={"Content-Type": "application/json"})
    response.content_length = declared
    await response.prepare(request)
    await response.write(sent)
    if close:
        await asyncio.sleep(0.05)
        request.transport.close()
    # The peer leaves, or waits; either way this reply never finishes.
    await asyncio.sleep(3600)
    return response


async def send(request, kind):
    if kind == "cut-body":
        return await _partial(request, len(_FULL), _FULL[: len(_FULL) // 2], close=True)
    if kind == "stalled-body":
        return await _partial(request, len(_FULL), _FULL[: len(_FULL) // 2], close=False)
    if kind == "huge-length":
        return await _partial(request, 1 << 30, b'{"code":200,"data":"' + b"x" * 65536, close=False)
    return await core.send_scripted(request, _spec(kind))


def kind_for(state, path):
    """The chaos kind that answers this path, or None."""
    return state.chaos.get(path) or state.chaos.get("*")


def set_kind(state, kind, path="*"):
    chosen = state.chaos
    if kind is None:
        chosen.pop(path, None)
    elif kind in KINDS:
        chosen[path] = kind
    else:
        raise ValueError("unknown chaos kind %r" % kind)


def add_control_route(app, state):
    async def chaos(request):
        spec = await request.json()
        try:
            set_kind(state, spec.get("kind"), spec.get("path") or "*")
        except ValueError as error:
            return web.json_response({"ok": False, "error": str(error)}, status=400)
        return web.json_response({"ok": True, "kinds": KINDS})

    app.router.add_post(core.CONTROL_PREFIX + "chaos", chaos)
