#!/usr/bin/python3
"""Local stand-in for the remote service, for tests and scripts/run.

Binds 127.0.0.1 only: an HTTP API port and an HTTPS port (the realtime
origin and media nodes) whose certificate comes from a test CA made for
this run with the openssl tool. Prints one JSON ready line on stdout with
its ports and the CA file, then serves until stdin closes or the time limit
passes. Tests script replies through the control routes under "/__control/"
(see core.py); anything neither scripted nor built in answers HTTP 404.
"""
import argparse
import asyncio
import json
import os
import shutil
import ssl
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from aiohttp import web  # noqa: E402

import core  # noqa: E402
import routes_account  # noqa: E402
import routes_cloud  # noqa: E402
import routes_commerce  # noqa: E402
import routes_shares  # noqa: E402
import routes_devices  # noqa: E402
import routes_diagnostics  # noqa: E402
import routes_realtime  # noqa: E402

ROUTE_MODULES = [routes_account, routes_devices, routes_realtime, routes_cloud, routes_commerce, routes_shares,
                 routes_diagnostics]


def build_app(state, scheme):
    app = web.Application(client_max_size=64 * 1024 * 1024)
    core.add_control_routes(app, state)
    for module in ROUTE_MODULES:
        module.register(app, state, scheme)
    core.add_dispatch_route(app, state, scheme)
    return app


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--https-port", type=int, default=0)
    parser.add_argument("--time-limit", type=float, default=3600.0)
    parser.add_argument("--server-name", action="append",
                        help="names in the HTTPS certificate (default 127.0.0.1 and localhost)")
    parser.add_argument("--demo", action="store_true", help="serve demo data for scripts/run")
    args = parser.parse_args()

    state = core.State(demo=args.demo)
    state.seeders = [m.seed for m in ROUTE_MODULES if hasattr(m, "seed")]
    state.reseed()

    tls_dir = core.new_tls_folder()
    names = args.server_name or ["127.0.0.1", "localhost"]
    ca_file, cert_file, key_file = core.make_test_ca(tls_dir, names)
    tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    tls.load_cert_chain(cert_file, key_file)

    http_runner = web.AppRunner(build_app(state, "http"))
    https_runner = web.AppRunner(build_app(state, "https"))
    await http_runner.setup()
    await https_runner.setup()
    http_site = web.TCPSite(http_runner, "127.0.0.1", args.port, shutdown_timeout=1.0)
    https_site = web.TCPSite(https_runner, "127.0.0.1", args.https_port, ssl_context=tls,
                            shutdown_timeout=1.0)
    await http_site.start()
    await https_site.start()
    state.ports["http"] = http_site._server.sockets[0].getsockname()[1]
    state.ports["https"] = https_site._server.sockets[0].getsockname()[1]
    print(json.dumps({"ready": True, "http_port": state.ports["http"],
                      "https_port": state.ports["https"], "ca_file": ca_file}), flush=True)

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
    try:
        await asyncio.wait_for(stdin_closed, timeout=args.time_limit)
    except asyncio.TimeoutError:
        pass
    loop.remove_reader(sys.stdin.fileno())
    await http_runner.cleanup()
    await https_runner.cleanup()
    shutil.rmtree(tls_dir, ignore_errors=True)


if __name__ == "__main__":
    asyncio.run(main())
