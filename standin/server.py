#!/usr/bin/python3
"""Local stand-in for the remote service, for tests and scripts/run.

Binds 127.0.0.1 only. Prints one JSON ready line on stdout with its ports,
then serves until stdin closes or the time limit passes. Routes are scripted
by the tests through control routes outside "/api/"; anything unscripted
answers HTTP 404.
"""
import argparse
import asyncio
import json
import sys

from aiohttp import web


def build_app(state):
    app = web.Application(client_max_size=64 * 1024 * 1024)

    async def control_requests(request):
        return web.json_response(state["requests"])

    async def catch_all(request):
        body = await request.read()
        state["requests"].append({
            "method": request.method,
            "path": request.path,
            "query": [[k, v] for k, v in request.query.items()],
            "headers": [[k, v] for k, v in request.headers.items()],
            "body": body.decode("utf-8", "replace"),
        })
        return web.Response(status=404, text="not scripted")

    app.router.add_get("/__control/requests", control_requests)
    app.router.add_route("*", "/{tail:.*}", catch_all)
    return app


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--time-limit", type=float, default=3600.0)
    parser.add_argument("--demo", action="store_true", help="serve demo data for scripts/run")
    args = parser.parse_args()

    state = {"requests": [], "demo": args.demo}
    runner = web.AppRunner(build_app(state))
    await runner.setup()
    site = web.TCPSite(runner, "127.0.0.1", args.port)
    await site.start()
    port = site._server.sockets[0].getsockname()[1]
    print(json.dumps({"ready": True, "http_port": port}), flush=True)

    loop = asyncio.get_running_loop()
    stdin_closed = loop.create_future()

    def on_stdin():
        if not sys.stdin.buffer.read1(4096) and not stdin_closed.done():
            stdin_closed.set_result(True)

    loop.add_reader(sys.stdin.fileno(), on_stdin)
    try:
        await asyncio.wait_for(stdin_closed, timeout=args.time_limit)
    except asyncio.TimeoutError:
        pass
    await runner.cleanup()


if __name__ == "__main__":
    asyncio.run(main())
