#!/usr/bin/python3
"""Local stand-in for the remote service, for tests and scripts/run.

Binds 127.0.0.1 only: an HTTP API port and an HTTPS port (the realtime
origin and media nodes) whose certificate comes from a test CA made for
this run with the openssl tool. Prints one JSON ready line on stdout with
its ports, the CA file and the client's environment ("environment": every
origin and the CA file, as scripts/run exports them), then serves until
stdin closes or the time limit passes (0: no limit). Tests script replies
through the control routes under "/__control/" (see core.py); anything
neither scripted nor built in answers HTTP 404. --chaos KIND answers every
API route with a hostile reply instead (chaos.py).

With --demo it serves a live demo account (demo.py) and the media node of
rtc_node.py with the WebRTC device peer on three HTTPS ports of its own, one
per route ("media_ports" in the ready line); --demo-update makes its release
route announce a newer version (routes_update.py). With --state-dir FOLDER the
demo keeps its state there across runs (demo_store.py; --fresh-demo starts
from the seeded state again); without it the demo lives in memory only, as
every test's stand-in does. A failure to start (a port in use, no openssl, a
failed certificate) is one line on stderr and exit code 2.
"""
import argparse
import asyncio
import json
import os
import shutil
import signal
import ssl
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from aiohttp import web  # noqa: E402

import chaos  # noqa: E402
import core  # noqa: E402
import demo  # noqa: E402
import demo_store  # noqa: E402
import routes_account  # noqa: E402
import routes_cloud  # noqa: E402
import routes_commerce  # noqa: E402
import routes_shares  # noqa: E402
import routes_update  # noqa: E402
import routes_devices  # noqa: E402
import routes_diagnostics  # noqa: E402
import routes_realtime  # noqa: E402

ROUTE_MODULES = [routes_account, routes_devices, routes_realtime, routes_cloud, routes_commerce, routes_shares,
                 routes_diagnostics, routes_update]


def build_app(state, scheme):
    app = web.Application(client_max_size=64 * 1024 * 1024)
    core.add_control_routes(app, state)
    chaos.add_control_route(app, state)
    for module in ROUTE_MODULES:
        module.register(app, state, scheme)
    core.add_dispatch_route(app, state, scheme)
    return app


class StartFailure(Exception):
    pass


async def listen(runner, port, tls=None):
    site = web.TCPSite(runner, "127.0.0.1", port, ssl_context=tls, shutdown_timeout=1.0)
    try:
        await site.start()
    except OSError as e:
        raise StartFailure("cannot listen on 127.0.0.1:%d: %s" % (port, e.strerror or e))
    return site._server.sockets[0].getsockname()[1]


def make_certificate(names):
    tls_dir = core.new_tls_folder()
    try:
        ca_file, cert_file, key_file = core.make_test_ca(tls_dir, names)
    except FileNotFoundError:
        shutil.rmtree(tls_dir, ignore_errors=True)
        raise StartFailure("the openssl program is missing (Debian package openssl)")
    except subprocess.CalledProcessError as e:
        shutil.rmtree(tls_dir, ignore_errors=True)
        raise StartFailure("making the test certificate failed: openssl %s exited with %d"
                           % (e.cmd[1] if len(e.cmd) > 1 else "", e.returncode))
    tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    tls.load_cert_chain(cert_file, key_file)
    return tls_dir, ca_file, tls


async def start_media_node(state, tls, ports):
    """The demo's media node with the device peer, one HTTPS site per route."""
    try:
        import device_peer
        import rtc_node
        import live_video  # noqa: F401  (fails here, not at the first call, without Pillow)
    except ImportError as e:
        raise StartFailure("the demo media node needs %s (scripts/bootstrap installs it)" % e.name)
    device_peer.RECORD_CAP = 200
    sizes = demo.devices([])[2]
    node = rtc_node.Node(device_peer.answer_offer, known_devices=set(sizes), keep_records=64)
    for device, live in sizes.items():
        node.knobs[device] = demo_knobs(live)
    state.media_node = node

    def register_device(entry):
        # A device the demo added (an activation code, the gift, a saved
        # state's): streamed like the seeded ones, with its own name.
        identify = str(entry.get("phone_identify") or "")
        if not identify:
            return
        node.known_devices.add(identify)
        node.knobs[identify] = demo_knobs({"name": entry.get("nick_name") or identify,
                                           "size": list(demo.GRANTED_SCREEN)})
    state.register_media_device = register_device
    app = node.app()
    # The node also runs device operations (restart, factory reset), answered
    # and recorded like the stand-in's own routes.
    dispatch = core.make_dispatch(state, "https")
    for path in routes_realtime.OPERATION_PATHS:
        app.router.add_post(path, dispatch)
    runner = web.AppRunner(app)
    await runner.setup()
    bound = []
    for port in ports:
        bound.append(await listen(runner, port, tls))
    return runner, bound


def demo_knobs(live):
    """A demo device on the media node: the device peer answers, streams the
    live picture (none for a group-control follower, which it confirms as the
    service does, so the follower's session gets ready) and acknowledges the
    warm path's messages."""
    def send(kind):
        return {"send_json": {"type": kind}}

    return {
        "reactions": {"offer": [{"answer": "peer"}, {"video_state": "SyncHD"}]},
        "warm_reactions": {
            "offer": [{"answer": "peer"}, {"video_state": "SyncHD"}, send("warm_ready"), send("warm_connected")],
            "start": [{"media": True}, send("media_started")],
            "stop": [{"media": False}, send("media_stopped")],
            "renew": [send("warm_renewed")],
            "release": [{"close": 1000}],
        },
        "peer": {"live": live, "resolution": live["size"],
                 "clipboard_text": "%s 的剪贴板" % live["name"]},
    }


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--https-port", type=int, default=0)
    parser.add_argument("--media-port", type=int, action="append",
                        help="a media node port of the demo (three routes; default: free ports)")
    parser.add_argument("--time-limit", type=float, default=3600.0, help="seconds to serve; 0 for no limit")
    parser.add_argument("--server-name", action="append",
                        help="names in the HTTPS certificate (default 127.0.0.1 and localhost)")
    parser.add_argument("--demo", action="store_true", help="serve demo data and media for scripts/run")
    parser.add_argument("--demo-update", action="store_true",
                        help="with --demo: announce release 2.0.5 with a small package (routes_update.py)")
    parser.add_argument("--chaos", choices=chaos.KINDS, help="answer every API route with this hostile reply")
    parser.add_argument("--state-dir",
                        help="with --demo: keep the demo's state in this folder across runs (demo_store.py)")
    parser.add_argument("--fresh-demo", action="store_true",
                        help="with --state-dir: start from the seeded demo, not the saved state")
    args = parser.parse_args()

    state = core.State(demo=args.demo)
    state.demo_update = args.demo_update
    # Uploaded cloud files: beside a kept demo state, else for this run only.
    keeps_state = bool(args.demo and args.state_dir)
    if keeps_state:
        state.files_dir = os.path.join(os.path.abspath(args.state_dir), demo_store.FILES_FOLDER)
        if args.fresh_demo:
            shutil.rmtree(state.files_dir, ignore_errors=True)
    else:
        state.files_dir = tempfile.mkdtemp(prefix="orvane-standin-files-")
    state.seeders = [m.seed for m in ROUTE_MODULES if hasattr(m, "seed")]
    if args.chaos:
        chaos.set_kind(state, args.chaos)

    names = args.server_name or ["127.0.0.1", "localhost"]
    runners, tls_dir = [], None
    try:
        tls_dir, ca_file, tls = make_certificate(names)
        http_runner = web.AppRunner(build_app(state, "http"))
        https_runner = web.AppRunner(build_app(state, "https"))
        runners += [http_runner, https_runner]
        await http_runner.setup()
        await https_runner.setup()
        state.ports["http"] = await listen(http_runner, args.port)
        state.ports["https"] = await listen(https_runner, args.https_port, tls)
        if args.demo:
            media_ports = (args.media_port or []) + [0] * (3 - len(args.media_port or []))
            media_runner, state.ports["media"] = await start_media_node(state, tls, media_ports)
            runners.append(media_runner)
    except StartFailure as failure:
        print("stand-in: %s" % failure, file=sys.stderr, flush=True)
        for runner in runners:
            await runner.cleanup()
        if tls_dir:
            shutil.rmtree(tls_dir, ignore_errors=True)
        if not keeps_state:
            shutil.rmtree(state.files_dir, ignore_errors=True)
        return 2
    # Demo data names the media ports, so it is made once they are bound.
    state.reseed()
    store = None
    if args.demo and args.state_dir:
        store = demo_store.DemoStore(os.path.abspath(args.state_dir))
        if not args.fresh_demo:
            store.load(state)
        store.save_now(state)
        state.on_change = lambda: store.changed(state)

    https_origin = "https://127.0.0.1:%d" % state.ports["https"]
    environment = {"ORVANE_API_ORIGIN": "http://127.0.0.1:%d" % state.ports["http"],
                   "ORVANE_REALTIME_ORIGIN": https_origin, "ORVANE_FILE_ORIGIN": https_origin,
                   "ORVANE_EXTRA_CA_FILE": ca_file}
    ready = {"ready": True, "http_port": state.ports["http"], "https_port": state.ports["https"],
             "ca_file": ca_file, "environment": environment}
    if args.demo:
        ready["media_ports"] = state.ports["media"]
        ready["demo_account"] = {"phone": routes_account.TEST_ACCOUNT["phone"],
                                 "password": routes_account.TEST_ACCOUNT["password"],
                                 "sms_code": routes_account.SMS_CODE}
    print(json.dumps(ready), flush=True)

    loop = asyncio.get_running_loop()
    stdin_closed = loop.create_future()

    def on_stdin():
        try:
            data = sys.stdin.buffer.read1(4096)
        except OSError:
            data = b""
        if not data and not stdin_closed.done():
            stdin_closed.set_result(True)

    loop.add_reader(sys.stdin.fileno(), on_stdin)
    if store is not None:
        # A demo that keeps its state ends cleanly on a signal too, so its last
        # changes are written.
        for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            loop.add_signal_handler(number, lambda: stdin_closed.done() or stdin_closed.set_result(True))
    try:
        await asyncio.wait_for(stdin_closed, timeout=args.time_limit if args.time_limit > 0 else None)
    except asyncio.TimeoutError:
        pass
    loop.remove_reader(sys.stdin.fileno())
    for runner in runners:
        await runner.cleanup()
    if store is not None:
        state.on_change = None
        store.save_now(state)
    shutil.rmtree(tls_dir, ignore_errors=True)
    if not keeps_state:
        shutil.rmtree(state.files_dir, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(asyncio.run(main()))
