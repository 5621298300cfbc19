"""Recording, scripting and TLS of the stand-in service.

Every request under the API is recorded (method, scheme, port, path, query
items in order, headers in order, raw body). A body over 1 MiB is recorded
by its size and SHA-256 (a JSON body also parsed), so large uploads cost the
stand-in no copies. A test scripts replies per
method and path through the control routes; scripted replies win over the
built-in routes that route modules register; anything else answers 404.
POST /__control/chaos turns hostile replies on (chaos.py).
GET /__control/open_max gives, per path, the most requests that were open
at once (reset clears it). data["body_hold"] (path -> gate name) leaves the
body of a request to that path unread, with the client part way through
sending it, until the gate is released (the connection then ends with the
reply); GET /__control/body_held gives, per path, the requests waiting so.
With --demo, POST /__control/media/knobs/<device>[@<port>] sets the media
node's knobs (rtc_node.py) for a device, or for its sessions on one route's
port; a JSON null removes them. GET /__control/media/records lists the
node's connections; POST /__control/media/peer/<device> runs device-side
actions on the device's latest connection (rtc_node.py /__rtc/peer).
"""
import asyncio
import base64
import hashlib
import json
import os
import subprocess
import tempfile
import time

from aiohttp import web

CONTROL_PREFIX = "/__control/"
BODY_RECORD_LIMIT = 1024 * 1024
DEMO_REQUEST_LOG = 500       # requests a long-running demo keeps


class State:
    def __init__(self, demo=False):
        self.demo = demo
        self.requests = []
        self.scripts = {}        # (METHOD, path) -> list of reply specs
        self.builtin = {}        # (METHOD, path) -> async handler(request, state, record)
        self.builtin_prefixes = []  # (METHOD, path prefix, handler), after the exact paths
        self.data = {}           # free-form state of the built-in routes
        self.counters = {}
        self.ports = {}
        self.seeders = []        # functions that fill self.data afresh
        self.media_node = None   # the demo's media node (rtc_node.Node), with --demo
        self.open_now = {}       # path -> requests being answered right now
        self.open_max = {}       # path -> most requests ever open at once
        self.body_held = {}      # path -> requests whose body waits at a gate now
        self.chaos = {}          # path (or "*") -> chaos kind answering it (chaos.py)
        self.on_change = None    # called after every answered request (demo_store.py, with --state-dir)
        self.register_media_device = None  # puts a device record on the demo's media node (--demo)
        self.files_dir = None    # where uploaded cloud files are kept (routes_cloud.py)

    def changed(self):
        if self.on_change is not None:
            self.on_change()

    def reseed(self):
        self.data.clear()
        for seeder in self.seeders:
            seeder(self)

    def route(self, method, path):
        def wrap(handler):
            self.builtin[(method.upper(), path)] = handler
            return handler
        return wrap

    def prefix_route(self, method, prefix, handler):
        """A built-in handler for every path under `prefix`."""
        if (method.upper(), prefix, handler) not in self.builtin_prefixes:
            self.builtin_prefixes.append((method.upper(), prefix, handler))

    def builtin_for(self, method, path):
        handler = self.builtin.get((method, path))
        if handler is not None:
            return handler
        for wanted, prefix, handler in self.builtin_prefixes:
            if wanted == method and path.startswith(prefix):
                return handler
        return None

    def take_script(self, method, path):
        replies = self.scripts.get((method, path)) or self.scripts.get(("*", path))
        if not replies:
            return None
        if len(replies) > 1:
            return replies.pop(0)
        reply = replies[0]
        if reply.get("once"):
            replies.pop(0)
        return reply


def record_of(request, body, scheme):
    """The request's record. The body appears once: as base64 (with its JSON
    when it parses) up to BODY_RECORD_LIMIT bytes; above that as "body_size"
    and "body_sha256", and only a JSON body (by its content type) also
    parsed, so a large upload is never copied."""
    entry = {
        "method": request.method,
        "time": time.time(),
        "scheme": scheme,
        "port": request.transport.get_extra_info("sockname")[1] if request.transport else 0,
        "path": request.path,
        "raw_path": request.raw_path,
        "raw_query": request.rel_url.raw_query_string,
        "query": [[k, v] for k, v in request.query.items()],
        "headers": [[k.decode("latin-1"), v.decode("latin-1")] for k, v in request.raw_headers],
        "body_size": len(body),
        "json": None,
    }
    if len(body) > BODY_RECORD_LIMIT:
        entry["body_sha256"] = hashlib.sha256(body).hexdigest()
        if request.content_type != "application/json":
            return entry
    else:
        entry["body_b64"] = base64.b64encode(body).decode("ascii")
    try:
        entry["json"] = json.loads(body.decode("utf-8")) if body else None
    except (ValueError, UnicodeDecodeError):
        pass
    return entry


def remember(state, record):
    """Adds a request record to the log; a demo keeps only the latest ones."""
    state.requests.append(record)
    if state.demo and len(state.requests) > DEMO_REQUEST_LOG:
        del state.requests[:len(state.requests) - DEMO_REQUEST_LOG]


# Gates that held scripted replies wait on, by name; a control call opens one.
GATES = {}


def gate(name):
    event = GATES.get(name)
    if event is None:
        event = GATES[name] = asyncio.Event()
    return event


async def wait_scripted(spec):
    """A scripted reply's delay, then its hold (until its gate is released)."""
    delay = float(spec.get("delay", 0))
    if delay > 0:
        await asyncio.sleep(delay)
    if spec.get("hold"):
        await gate(str(spec["hold"])).wait()


async def send_scripted(request, spec):
    """Answers with a scripted reply: status, headers, JSON or raw body,
    delay, hold (until its gate is released), close after N body bytes, or
    stall (never finish)."""
    await wait_scripted(spec)
    if "json" in spec:
        body = json.dumps(spec["json"], ensure_ascii=False, separators=(",", ":")).encode("utf-8")
        content_type = "application/json"
    elif "body_b64" in spec:
        body = base64.b64decode(spec["body_b64"])
        content_type = "application/octet-stream"
    else:
        body = str(spec.get("body", "")).encode("utf-8")
        content_type = "text/plain; charset=utf-8"
    body = body * int(spec.get("body_repeat", 1))
    status = int(spec.get("status", 200))
    headers = {"Content-Type": content_type}
    for name, value in spec.get("headers", []):
        headers[name] = value

    close_after = spec.get("close_after")
    if spec.get("stall"):
        # Holds the request open without a byte of reply.
        await asyncio.sleep(3600)
    if close_after is None:
        return web.Response(status=status, body=body, headers=headers)

    response = web.StreamResponse(status=status, headers=headers)
    response.content_length = len(body)
    await response.prepare(request)
    await response.write(body[: int(close_after)])
    await asyncio.sleep(0.05)
    request.transport.close()
    # The peer is gone; this keeps aiohttp from finishing the body.
    await asyncio.sleep(3600)
    return response


def add_control_routes(app, state):
    async def requests(request):
        path = request.query.get("path")
        method = request.query.get("method")
        out = [r for r in state.requests
               if (path is None or r["path"] == path) and (method is None or r["method"] == method)]
        return web.json_response(out)

    async def script(request):
        spec = await request.json()
        key = (spec.get("method", "*").upper(), spec["path"])
        replies = spec.get("replies")
        if replies is None:
            replies = [spec["reply"]]
        if spec.get("append"):
            state.scripts.setdefault(key, []).extend(replies)
        else:
            state.scripts[key] = list(replies)
        return web.json_response({"ok": True})

    async def unscript(request):
        spec = await request.json()
        state.scripts.pop((spec.get("method", "*").upper(), spec["path"]), None)
        return web.json_response({"ok": True})

    async def release(request):
        spec = await request.json()
        gate(str(spec["gate"])).set()
        return web.json_response({"ok": True})

    async def reset(request):
        for held in GATES.values():
            held.set()
        GATES.clear()
        state.requests.clear()
        state.scripts.clear()
        state.chaos.clear()
        state.counters.clear()
        state.open_max = {p: n for p, n in state.open_now.items() if n > 0}
        state.reseed()
        state.changed()
        return web.json_response({"ok": True})

    async def open_max(request):
        # The most requests of each path that were open at the same time.
        return web.json_response(state.open_max)

    async def body_held(request):
        return web.json_response({p: n for p, n in state.body_held.items() if n > 0})

    async def set_data(request):
        state.data.update(await request.json())
        state.changed()
        return web.json_response({"ok": True})

    async def get_data(request):
        return web.json_response(state.data)

    async def media_knobs(request):
        # The demo media node's knobs for one device ("<device>" or "<device>@<port>").
        if state.media_node is None:
            return web.json_response({"ok": False, "error": "no media node (--demo)"}, status=404)
        key = request.match_info["key"]
        spec = await request.json()
        if spec is None:
            state.media_node.knobs.pop(key, None)
        else:
            state.media_node.knobs[key] = spec
        return web.json_response({"ok": True})

    async def media_records(request):
        return web.json_response(state.media_node.records if state.media_node is not None else [])

    async def media_peer(request):
        if state.media_node is None:
            return web.json_response({"ok": False, "error": "no media node (--demo)"}, status=404)
        return await state.media_node.peer_actions(request)

    app.router.add_get(CONTROL_PREFIX + "requests", requests)
    app.router.add_post(CONTROL_PREFIX + "script", script)
    app.router.add_post(CONTROL_PREFIX + "unscript", unscript)
    app.router.add_post(CONTROL_PREFIX + "reset", reset)
    app.router.add_get(CONTROL_PREFIX + "open_max", open_max)
    app.router.add_get(CONTROL_PREFIX + "body_held", body_held)
    app.router.add_post(CONTROL_PREFIX + "release", release)
    app.router.add_post(CONTROL_PREFIX + "data", set_data)
    app.router.add_get(CONTROL_PREFIX + "data", get_data)
    app.router.add_post(CONTROL_PREFIX + "media/knobs/{key}", media_knobs)
    app.router.add_get(CONTROL_PREFIX + "media/records", media_records)
    app.router.add_post(CONTROL_PREFIX + "media/peer/{device}", media_peer)


def add_dispatch_route(app, state, scheme):
    app.router.add_route("*", "/{tail:.*}", make_dispatch(state, scheme))


def make_dispatch(state, scheme):
    """The handler that records a request and answers it: chaos, then a
    scripted reply, then the built-in route of its path, else 404."""
    import chaos  # it answers through send_scripted here

    async def dispatch(request):
        held = (state.data.get("body_hold") or {}).get(request.path)
        if not held:
            return await answer(request)
        state.body_held[request.path] = state.body_held.get(request.path, 0) + 1
        try:
            await gate(str(held)).wait()
        finally:
            state.body_held[request.path] -= 1
        response = await answer(request)
        # Its connection, whose buffers have grown with the body, ends with
        # the reply: the next held body finds the client on a fresh one.
        response.force_close()
        return response

    async def answer(request):
        body = await request.read()
        record = record_of(request, body, scheme)
        remember(state, record)
        path = request.path
        state.open_now[path] = state.open_now.get(path, 0) + 1
        state.open_max[path] = max(state.open_max.get(path, 0), state.open_now[path])
        try:
            kind = chaos.kind_for(state, path)
            if kind is not None:
                return await chaos.send(request, kind)
            spec = state.take_script(request.method, path)
            if spec is not None and spec.get("pass"):
                # Waits as scripted, then the built-in route answers.
                await wait_scripted(spec)
            elif spec is not None:
                return await send_scripted(request, spec)
            handler = state.builtin_for(request.method, path)
            if handler is not None:
                return await handler(request, state, record)
            return web.Response(status=404, text="not scripted")
        finally:
            state.open_now[path] -= 1
            state.changed()

    return dispatch


def envelope(code=200, msg=None, data=None, **extra):
    out = {"code": code}
    if msg is not None:
        out["msg"] = msg
    if data is not None:
        out["data"] = data
    out.update(extra)
    return web.json_response(out)


def make_test_ca(folder, server_names):
    """A throw-away CA and a server certificate for server_names, made with
    the openssl tool. Returns (ca_file, cert_file, key_file)."""
    ca_key = os.path.join(folder, "ca.key")
    ca_pem = os.path.join(folder, "ca.pem")
    key = os.path.join(folder, "server.key")
    csr = os.path.join(folder, "server.csr")
    pem = os.path.join(folder, "server.pem")
    ext = os.path.join(folder, "server.ext")
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]

    def run(args):
        subprocess.run(["openssl"] + args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    run(["req", "-x509"] + ec + ["-keyout", ca_key, "-out", ca_pem, "-days", "2",
         "-subj", "/CN=Orvane stand-in test CA",
         "-addext", "basicConstraints=critical,CA:TRUE",
         "-addext", "keyUsage=critical,keyCertSign,cRLSign"])
    run(["req"] + ec + ["-keyout", key, "-out", csr, "-subj", "/CN=" + server_names[0]])
    alt = ",".join(("IP:" + n) if n.replace(".", "").isdigit() or ":" in n else ("DNS:" + n)
                   for n in server_names)
    with open(ext, "w") as f:
        f.write("basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName=" + alt + "\n")
    run(["x509", "-req", "-in", csr, "-CA", ca_pem, "-CAkey", ca_key, "-CAcreateserial",
         "-out", pem, "-days", "2", "-extfile", ext])
    return ca_pem, pem, key


def new_tls_folder():
    return tempfile.mkdtemp(prefix="orvane-standin-")
