"""Built-in release route and update packages of the stand-in (scripted
replies win over both).

GET /api/clientRelease/latest (token checked) answers state.data["release"]
as its data: {"version", "notes", "force_update", "package": {"kind",
"base_version", "url", "sha256", "size"}}. By default that is the running
client's own version with a package that changes nothing, so a client finds
itself up to date; with --demo-update the demo announces 2.0.5 with notes and
a real update package (VKPK) of true size and digest that adds one text file,
"release-notes-2.0.5.txt", to the install folder. Both packages are served
from the stand-in's HTTPS origin (the demo's file origin). The desktop
configuration (GET /api/config/4, routes_account) publishes the same release.

GET /packages/<name> streams state.data["packages"][name]: {"b64": bytes,
"repeat": n (default 1), "chunk": bytes per write (default 65536),
"pace_ms": pause between writes, "stall_after": bytes after which nothing
more comes}. state.data["package_stats"][name] counts the bytes written
("sent") and the transfers the client closed early ("cut").
"""
import asyncio
import base64
import hashlib
import json
import struct
import zlib

from aiohttp import web

import core
from routes_account import user_of

RUNNING_VERSION = "2.0.4"
DEMO_VERSION = "2.0.5"
DEMO_PACKAGE = "quillmoor-%s.vkpk" % DEMO_VERSION
RUNNING_PACKAGE = "quillmoor-%s.vkpk" % RUNNING_VERSION
DEMO_NOTES = "演示更新：设备墙刷新更快；修复云盘上传偶尔中断的问题。"
PACKAGE_PREFIX = "/packages/"


def package_bytes(entry):
    return base64.b64decode(entry.get("b64", "")) * int(entry.get("repeat", 1))


DEMO_FILE = "release-notes-2.0.5.txt"


def vkpk(version, files, remove=()):
    """An update package: "VKPK", the manifest's length and the manifest,
    then per file its block's length and the block (a big-endian length and
    a zlib stream, as qCompress writes it)."""
    manifest = {"format": 1, "version": version, "kind": "full", "base_version": "",
                "files": [{"path": path, "size": len(content), "sha256": hashlib.sha256(content).hexdigest()}
                          for path, content in files],
                "remove": list(remove)}
    text = json.dumps(manifest, ensure_ascii=False).encode("utf-8")
    out = b"VKPK" + struct.pack(">I", len(text)) + text
    for _, content in files:
        block = struct.pack(">I", len(content)) + zlib.compress(content)
        out += struct.pack(">I", len(block)) + block
    return out


def demo_package():
    """Sent in small steps 60 ms apart, so the indicator visibly fills."""
    notes = ("Tarvossa %s\n\n%s\n" % (DEMO_VERSION, DEMO_NOTES)).encode("utf-8")
    body = vkpk(DEMO_VERSION, [(DEMO_FILE, notes)])
    return {"b64": base64.b64encode(body).decode("ascii"), "chunk": 32, "pace_ms": 60}


def release_for(version, url, body, notes="", kind="full", force_update=False):
    return {"version": version, "notes": notes, "force_update": force_update,
            "package": {"kind": kind, "base_version": "", "url": url,
                        "sha256": hashlib.sha256(body).hexdigest(), "size": len(body)}}


def seed(state):
    """The release is this run's, never a saved state's: with --demo-update
    the demo announces 2.0.5 on this run's HTTPS port, without it the running
    version, whatever an earlier run stored."""
    packages = state.data.setdefault("packages", {})
    if getattr(state, "demo_update", False):
        version, name, entry, notes = DEMO_VERSION, DEMO_PACKAGE, demo_package(), DEMO_NOTES
    else:
        version, name, notes = RUNNING_VERSION, RUNNING_PACKAGE, ""
        entry = {"b64": base64.b64encode(vkpk(RUNNING_VERSION, [])).decode("ascii")}
    packages[name] = entry
    # From the demo's HTTPS file origin: the client fetches packages only
    # over https from the service's own hosts.
    url = "https://127.0.0.1:%d%s%s" % (state.ports.get("https", 0), PACKAGE_PREFIX, name)
    state.data["release"] = release_for(version, url, package_bytes(entry), notes)


def bump(state, name, key, amount=1):
    stats = state.data.setdefault("package_stats", {}).setdefault(name, {"sent": 0, "cut": 0})
    stats[key] = stats.get(key, 0) + amount


async def send_package(request, state, record):
    name = request.path[len(PACKAGE_PREFIX):]
    entry = state.data.get("packages", {}).get(name)
    if entry is None:
        return web.Response(status=404, text="no such package")
    # The block is sent `repeat` times without the whole body in memory.
    block = base64.b64decode(entry.get("b64", ""))
    repeat = int(entry.get("repeat", 1))
    chunk = max(1, int(entry.get("chunk", 65536)))
    pace = float(entry.get("pace_ms", 0)) / 1000.0
    stall_after = entry.get("stall_after")
    response = web.StreamResponse(status=200, headers={"Content-Type": "application/octet-stream"})
    response.content_length = len(block) * repeat
    await response.prepare(request)
    sent = 0
    try:
        for _ in range(repeat):
            for start in range(0, len(block), chunk):
                if stall_after is not None and sent >= int(stall_after):
                    await asyncio.sleep(3600)
                piece = block[start:start + chunk]
                await response.write(piece)
                sent += len(piece)
                bump(state, name, "sent", len(piece))
                if pace > 0:
                    await asyncio.sleep(pace)
        await response.write_eof()
    except (ConnectionResetError, ConnectionError, asyncio.CancelledError):
        bump(state, name, "cut")
        raise
    return response


def register(app, state, scheme):
    @state.route("GET", "/api/clientRelease/latest")
    async def latest(request, state, record):
        if user_of(request, state) is None:
            return core.envelope(309, "登录已过期")
        return core.envelope(200, data=state.data.get("release", {}))

    state.prefix_route("GET", PACKAGE_PREFIX, send_package)
