#!/usr/bin/python3
"""Local stand-in for the service's media node: the realtime signalling
websockets "/rtc/full/secure/<device>" and "/rtc/full/warm/<device>".

Binds 127.0.0.1 only and prints one JSON ready line with its port. Every
frame a client sends is recorded byte for byte with the connection's path
and raw query. Tests script the node per device through control routes:

  POST /__rtc/knobs/<device>   JSON knobs, replacing the device's earlier ones;
                               <device>@<port> sets knobs for the device's
                               sessions on that listening port only (one route
                               of several), ahead of the device's own knobs
  GET  /__rtc/records          every connection with its frames, in order
  POST /__rtc/peer/<device>    device-side actions on the latest connection
                               (device_peer.run_peer_actions)

Knobs:
  "reject_upgrade": HTTP status to answer the upgrade with (e.g. 403)
  "on_connect":     actions run when the websocket is up
  "reactions":      {message type: actions}; a type without an entry gets the
                    default reaction ("bye" and "release" close with 1000)
  "warm_reactions": reactions used instead on the warm path, when given
  "tls":            nothing; TLS is chosen with --cert/--key on the command line

Actions, run in order: {"send": text}, {"send_json": object},
{"binary": hex}, {"close": code}, {"drop": true}, {"sleep": seconds},
{"ignore": true} (do nothing, e.g. leave a "release" unanswered),
{"media": true|false} (warm path: let the device peer's media flow or hold it),
{"answer": "peer"} (answer the offer with the device peer, when present),
{"video_state": profile} (when the offer asked for no video, "video_enabled":
false, confirm it as the service does: {"type":"video_state","enabled":false,
"profile_id":profile}; nothing otherwise).
"""
import argparse
import asyncio
import json
import ssl
import sys

from aiohttp import WSMsgType, web

DEFAULT_REACTIONS = {
    "bye": [{"close": 1000}],
    "release": [{"close": 1000}],
}


class Node:
    """known_devices: when given, a connection for any other device is closed
    with 4404 and a line on stderr. keep_records: when given, only that many
    latest connection records are kept (a long-running demo)."""

    def __init__(self, peer_factory=None, known_devices=None, keep_records=None):
        self.knobs = {}
        self.records = []
        self.peer_factory = peer_factory
        self.contexts = {}
        self.known_devices = known_devices
        self.keep_records = keep_records

    def app(self):
        app = web.Application()
        app.router.add_post("/__rtc/knobs/{device}", self.set_knobs)
        app.router.add_get("/__rtc/records", self.get_records)
        app.router.add_post("/__rtc/peer/{device}", self.peer_actions)
        app.router.add_get("/rtc/full/secure/{device}", self.websocket)
        app.router.add_get("/rtc/full/warm/{device}", self.websocket)
        return app

    async def set_knobs(self, request):
        self.knobs[request.match_info["device"]] = await request.json()
        return web.json_response({"ok": True})

    async def peer_actions(self, request):
        context = self.contexts.get(request.match_info["device"])
        if context is None or context.get("peer") is None:
            return web.json_response({"ok": False}, status=404)
        from device_peer import run_peer_actions
        await run_peer_actions(context, await request.json())
        return web.json_response({"ok": True})

    async def get_records(self, request):
        return web.json_response(self.records)

    async def websocket(self, request):
        device = request.match_info["device"]
        port = (request.transport.get_extra_info("sockname") or (None, None))[1] if request.transport else None
        knobs = self.knobs.get("%s@%s" % (device, port), self.knobs.get(device, {}))
        record = {
            "device": device,
            "port": port,
            "path": request.path,
            "query": request.rel_url.raw_query_string,
            "frames": [],
            "closed_by": None,
            "close_code": None,
        }
        self.records.append(record)
        if self.keep_records is not None and len(self.records) > self.keep_records:
            del self.records[:len(self.records) - self.keep_records]
        if self.known_devices is not None and device not in self.known_devices:
            print("[media-node] unknown device %r on %s: websocket closed" % (device, request.path),
                  file=sys.stderr, flush=True)
            ws = web.WebSocketResponse()
            await ws.prepare(request)
            record["closed_by"], record["close_code"] = "server", 4404
            await ws.close(code=4404, message=b"unknown device")
            return ws
        if knobs.get("reject_upgrade"):
            record["closed_by"] = "rejected"
            return web.Response(status=int(knobs["reject_upgrade"]), text="refused")
        ws = web.WebSocketResponse(autoclose=False)
        await ws.prepare(request)
        context = {"ws": ws, "request": request, "record": record, "knobs": knobs, "peer": None,
                   "device": device, "node": self}
        self.contexts[device] = context
        reactions = knobs.get("reactions", {})
        if request.path.startswith("/rtc/full/warm/") and "warm_reactions" in knobs:
            reactions = knobs["warm_reactions"]
        try:
            if not await self.run(context, knobs.get("on_connect", [])):
                return ws
            async for msg in ws:
                if msg.type == WSMsgType.TEXT:
                    record["frames"].append({"text": msg.data})
                    try:
                        message = json.loads(msg.data)
                        kind = message.get("type") if isinstance(message, dict) else None
                    except ValueError:
                        message, kind = None, None
                    actions = reactions.get(kind, DEFAULT_REACTIONS.get(kind, []))
                    if kind == "offer":
                        context["offer"] = message
                    if not await self.run(context, actions):
                        break
                elif msg.type == WSMsgType.BINARY:
                    record["frames"].append({"binary": msg.data.hex()})
                elif msg.type == WSMsgType.CLOSE:
                    record["closed_by"] = record["closed_by"] or "client"
                    record["close_code"] = msg.data
                    await ws.close()
                    break
                else:
                    break
        finally:
            if record["closed_by"] is None:
                record["closed_by"] = "client"
                record["close_code"] = ws.close_code
            if context["peer"] is not None:
                await context["peer"].close()
                for sender in context["peer"].getSenders():
                    if sender.track is not None:
                        sender.track.stop()
                if self.keep_records is not None:
                    # Nothing outlives a closed connection in a long-running demo.
                    context["peer"] = context["channel"] = None
            if self.contexts.get(device) is context and self.keep_records is not None:
                del self.contexts[device]
        return ws

    async def run(self, context, actions):
        """Runs actions; False once the connection is gone."""
        ws, record = context["ws"], context["record"]
        for action in actions:
            if "send" in action:
                await ws.send_str(action["send"])
            elif "send_json" in action:
                await ws.send_str(json.dumps(action["send_json"], separators=(",", ":")))
            elif "binary" in action:
                await ws.send_bytes(bytes.fromhex(action["binary"]))
            elif "sleep" in action:
                await asyncio.sleep(float(action["sleep"]))
            elif "close" in action:
                record["closed_by"] = "server"
                record["close_code"] = int(action["close"])
                await ws.close(code=int(action["close"]))
                return False
            elif "drop" in action:
                record["closed_by"] = "dropped"
                context["request"].transport.abort()
                return False
            elif "media" in action:
                # Warm path: the device peer streams only between "start" and "stop".
                gate = context.setdefault("media_gate", asyncio.Event())
                gate.set() if action["media"] else gate.clear()
            elif "video_state" in action:
                if (context.get("offer") or {}).get("video_enabled") is False:
                    await ws.send_str(json.dumps({"type": "video_state", "enabled": False,
                                                  "profile_id": action["video_state"]}, separators=(",", ":")))
            elif "answer" in action:
                if self.peer_factory is None:
                    raise RuntimeError("no device peer in this node")
                await self.peer_factory(context, action)
        return True


async def serve(node, port, cert, key):
    runner = web.AppRunner(node.app())
    await runner.setup()
    ssl_context = None
    if cert:
        ssl_context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        ssl_context.load_cert_chain(cert, key)
    site = web.TCPSite(runner, "127.0.0.1", port, ssl_context=ssl_context)
    await site.start()
    bound = site._server.sockets[0].getsockname()[1]
    print(json.dumps({"ready": True, "port": bound}), flush=True)
    loop = asyncio.get_running_loop()
    stdin_closed = loop.create_future()

    def on_stdin():
        if not sys.stdin.buffer.read1(4096) and not stdin_closed.done():
            stdin_closed.set_result(True)

    loop.add_reader(sys.stdin.fileno(), on_stdin)
    await stdin_closed
    await runner.cleanup()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--peer", action="store_true", help="answer offers with the WebRTC device peer")
    args = parser.parse_args()
    peer_factory = None
    if args.peer:
        from device_peer import answer_offer  # needs python3-aiortc
        peer_factory = answer_offer
    asyncio.run(serve(Node(peer_factory), args.port, args.cert, args.key))


if __name__ == "__main__":
    main()
