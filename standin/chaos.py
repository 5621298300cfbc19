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
  picture-huge-dimensions
                   a PNG of about 730 KB whose header declares 16000 x 16000
  picture-huge-body
                   a 100 MB picture body (a PNG header, then zeros), sent as
                   fast as the client takes it
  picture-stall    a picture's length declared, half of it sent, then nothing
  stream-no-linefeed
                   an NDJSON stream (HTTP 200, application/x-ndjson) whose
                   first line never ends: bytes without a line feed, 64 KiB
                   every 20 ms, until the client goes (at most 256 MiB)
  huge-refusal     HTTP 503, a 1 GiB body declared, 64 KiB sent, then nothing
  download-cut-short
                   a body without Content-Length or chunking (it ends when
                   the connection does): 32 KiB of 64 KiB, then the close

Every kind also answers "/files/<name>" and the install-task stream
("/api/app/install/tasks/stream") when it is on for their path or for all.

--chaos KIND turns a kind on for every route; POST /__control/chaos with
{"kind": KIND, "path": PATH} (PATH "*" or omitted: every route) turns it on,
{"kind": null, ...} off. Control routes are never affected.
"""
import asyncio
import base64
import json
import struct
import zlib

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
         "stalled-body", "huge-length", "html-200", "picture-huge-dimensions", "picture-huge-body",
         "picture-stall", "stream-no-linefeed", "huge-refusal", "download-cut-short"]

HUGE_SIDE = 16000
HUGE_PICTURE_BYTES = 100 * 1000 * 1000
_pictures = {}


def _png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def huge_png():
    """A real, valid RGB PNG of HUGE_SIDE x HUGE_SIDE black pixels: small on
    the wire, about 730 MiB once decoded. Made once, and cheaply: deflating
    the 730 MiB would hold the server's one event loop (every other reply,
    the control routes too) for seconds, far longer on a loaded machine."""
    if "huge" not in _pictures:
        rows = 100
        block = b"\x00" * ((1 + HUGE_SIDE * 3) * rows)
        packer = zlib.compressobj(9, zlib.DEFLATED, -15)
        # A full flush ends the block on a byte boundary with no history, so
        # every such block of rows deflates to these same bytes.
        piece = packer.compress(block) + packer.flush(zlib.Z_FULL_FLUSH)
        deflated = piece * (HUGE_SIDE // rows) + packer.flush()
        # Adler-32 of n zero bytes: its low sum stays 1, its high sum is n.
        check = ((len(block) * (HUGE_SIDE // rows)) % 65521) << 16 | 1
        data = b"\x78\xda" + deflated + struct.pack(">I", check)
        _pictures["huge"] = (b"\x89PNG\r\n\x1a\n"
                             + _png_chunk(b"IHDR", struct.pack(">IIBBBBB", HUGE_SIDE, HUGE_SIDE, 8, 2, 0, 0, 0))
                             + _png_chunk(b"IDAT", data) + _png_chunk(b"IEND", b""))
    return _pictures["huge"]


def small_png():
    """A 64 x 64 PNG: what a stalled picture starts to send."""
    if "small" not in _pictures:
        rows = b"".join(b"\x00" + b"\x80\x40\x20" * 64 for _ in range(64))
        _pictures["small"] = (b"\x89PNG\r\n\x1a\n"
                              + _png_chunk(b"IHDR", struct.pack(">IIBBBBB", 64, 64, 8, 2, 0, 0, 0))
                              + _png_chunk(b"IDAT", zlib.compress(rows)) + _png_chunk(b"IEND", b""))
    return _pictures["small"]


def _gone(request):
    transport = request.transport
    return transport is None or transport.is_closing()


async def _huge_picture(request):
    response = web.StreamResponse(status=200, headers={"Content-Type": "image/png"})
    response.content_length = HUGE_PICTURE_BYTES
    await response.prepare(request)
    head = small_png()[:33]    # signature and IHDR: a picture by its first bytes
    await response.write(head)
    block = b"\x00" * (1 << 20)
    sent = len(head)
    try:
        while sent < HUGE_PICTURE_BYTES and not _gone(request):
            piece = block[: HUGE_PICTURE_BYTES - sent]
            await response.write(piece)
            sent += len(piece)
    except (ConnectionResetError, asyncio.CancelledError):
        return response
    return response


async def _endless_line(request):
    response = web.StreamResponse(status=200, headers={"Content-Type": "application/x-ndjson"})
    await response.prepare(request)
    block = b'{"type":"heartbeat","pad":"' + b"x" * 65536
    sent = 0
    try:
        while not _gone(request) and sent < (256 << 20):
            await response.write(block)
            sent += len(block)
            block = b"x" * 65536
            await asyncio.sleep(0.02)
    except (ConnectionResetError, asyncio.CancelledError):
        return response
    return response


async def _close_delimited(request, body, sent):
    """No Content-Length and no chunking: the body ends where the
    connection does, here after `sent` of its bytes."""
    response = web.StreamResponse(status=200, headers={"Content-Type": "application/octet-stream"})
    response.force_close()
    response._length_check = False   # aiohttp would switch to chunking otherwise
    await response.prepare(request)
    await response.write(body[:sent])
    await asyncio.sleep(0.05)
    request.transport.close()
    return response


async def _partial(request, declared, sent, close, content_type="application/json", status=200):
    """Declares `declared` body bytes, sends `sent` of them, then closes the
    connection or holds it open without another byte."""
    response = web.StreamResponse(status=status, headers={"Content-Type": content_type})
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
    if kind == "picture-huge-dimensions":
        return web.Response(status=200, body=huge_png(), content_type="image/png")
    if kind == "picture-huge-body":
        return await _huge_picture(request)
    if kind == "picture-stall":
        picture = small_png()
        return await _partial(request, len(picture), picture[: len(picture) // 2], close=False,
                              content_type="image/png")
    if kind == "stream-no-linefeed":
        return await _endless_line(request)
    if kind == "huge-refusal":
        return await _partial(request, 1 << 30, b'{"code":503,"msg":"' + b"x" * 65536, close=False, status=503)
    if kind == "download-cut-short":
        return await _close_delimited(request, bytes(range(256)) * 256, 32768)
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
