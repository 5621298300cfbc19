"""The rented device's side of a realtime session, for the media node stand-in
(rtc_node.py --peer): an aiortc peer that answers the client's offer with
send-only H.264 (PT 102, one SSRC) and Opus (PT 111), accepts the "control"
channel and streams the committed files in media/ without encoding anything,
or (knob "live") a picture drawn and encoded while it streams (live_video.py).

ICE gathers on 127.0.0.1 only and no STUN server is used.

Every control text the client sends is recorded under "control", the moment
it arrived (monotonic milliseconds) under "control_times" at the same index.

Peer knobs ("peer" in the device's knobs):
  "ssrcs": 0 or 2          the answer's video section lists that many SSRCs
  "no_sdp": true           the answer carries no "sdp"
  "refuse": true           an answer the client cannot apply (m-lines missing)
  "wrong_fingerprint": true the answer's a=fingerprint names another certificate
  "no_fingerprint": true   the answer carries no a=fingerprint
  "close_after_answer": s  the peer goes away s seconds after answering (during ICE/DTLS)
  "resolution": [w, h]     sent as {"msg_type":999,"resolution":[w,h]} once "control" opens
  "on_open": actions       run once "control" opens (see run_peer_actions)
  "heartbeat_delay": s     delay of heartbeat replies (default 0); "heartbeat": "none" never replies
  "clipboard_type": n, "clipboard_text": s   the binary answer to {"msg_type":8}
                           (type 0, clipboard text, by default)
  "editor": {"ready": b, "editor": s, "regions": {...}, "accepted": b}
                           the device's text editor: each {"msg_type":1130,"sequence":n}
                           is answered {"msg_type":1130,"sequence":n,"state":{"ready",
                           "editor","regions"}}, each {"msg_type":1131,"sequence":n,...}
                           {"msg_type":1131,"sequence":n,"accepted":b} (default true);
                           without it the device answers neither
  "clip": "solid"|"turning"  stream media/<clip>.h264 instead of the default clip
                           (one solid colour; 720x1280 turning 1280x720)
  "video_delay": s         withhold video for s seconds after it could start
  "answer_delay": s        answer the offer s seconds late, so the session gets ready later
  "silence": true          the video track never sends anything (ready, but no picture)
  "parameter_sets_only": true  send only each access unit's SPS and PPS (no picture)
  "undecodable": true      every unit is an inter picture dressed as an IDR after the
                           clip's SPS and PPS: a decoder refuses each one
  "never_ready": true      the offer is never answered: the signalling connection
                           stays up, but the session never becomes ready
  "live": {"name": s, "size": [w, h]}   stream a live picture of the device
                           (its name and a running clock, 30 fps) instead of
                           the committed clip; previews get half the size;
                           "stamp": true writes each picture's send time into
                           it (live_video.with_send_stamp)
  "preview_control": {...} how the device answers a preview's
                           {"type":"preview_control","enabled":b[,"endpoint":s]}
                           with {"type":"preview_control_state","enabled":b[,"error":s]}:
                           "error": s      answers carry the error (refused)
                           "enabled": b    answers claim b instead of the request's value
                           "delay": s      answers go out s seconds late
                           "reorder": true each answer waits for the next request,
                                           then the newer answer goes out first
                           "answer": false no answers at all
                           By default each well-formed request is answered at once
                           with its own value; an enable whose endpoint is not this
                           device's control endpoint (wss, "/rtc/secure/<device>",
                           a ticket) is refused. The grant is kept under
                           "preview_control_granted" in the record.
"""
import asyncio
import fractions
import json
import os
import struct
import time
import urllib.parse

import aioice.ice
import av
from aiortc import RTCConfiguration, RTCPeerConnection, RTCRtpSender, RTCSessionDescription
from aiortc.mediastreams import MediaStreamTrack
from aiortc.rtcsctptransport import ShutdownAckChunk, ShutdownChunk, ShutdownCompleteChunk
from aiortc.rtp import RTCP_PSFB_PLI, RtcpPsfbPacket

MEDIA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "media")
VIDEO_CLOCK = 90000
VIDEO_FPS = 15
# Entries a record keeps per list; a long-running demo sets a bound.
RECORD_CAP = None

# Loopback only: the client's test switch gathers on 127.0.0.1, and so do we.
aioice.ice.get_host_addresses = lambda use_ipv4, use_ipv6: ["127.0.0.1"] if use_ipv4 else []


def load_clip(name="clip"):
    data = open(os.path.join(MEDIA, name + ".h264"), "rb").read()
    units = json.load(open(os.path.join(MEDIA, name + ".json")))
    return [(data[o:o + n], idr) for o, n, idr in units]


def parameter_sets(unit):
    """The SPS and PPS NAL units of an access unit (4-byte start codes), or b""."""
    out = bytearray()
    for nal in unit.split(b"\x00\x00\x00\x01"):
        if nal and (nal[0] & 0x1F) in (7, 8):
            out += b"\x00\x00\x00\x01" + nal
    return bytes(out)


def undecodable_units(units):
    """Each inter picture of the clip as an IDR unit behind the clip's parameter
    sets: a P slice in an IDR NAL unit, which H.264 decoders reject."""
    sets = parameter_sets(units[0][0])
    out = []
    for data, idr in units:
        if idr:
            continue
        nals = [n for n in data.split(b"\x00\x00\x00\x01") if n]
        relabelled = b"".join(b"\x00\x00\x00\x01" + (bytes([(n[0] & 0xE0) | 5]) + n[1:] if n[0] & 0x1F == 1 else n)
                              for n in nals)
        out.append((sets + relabelled, True))
    return out


def load_tone():
    data = open(os.path.join(MEDIA, "tone.opus"), "rb").read()
    packets, i = [], 0
    while i + 4 <= len(data):
        (n,) = struct.unpack(">I", data[i:i + 4])
        packets.append(data[i + 4:i + 4 + n])
        i += 4 + n
    return packets


class ClipTrack(MediaStreamTrack):
    """The committed clip's access units in a loop, as encoded packets."""
    kind = "video"

    def __init__(self, record, silent=False, gate=None, clip="clip", delay=0.0, parameter_sets_only=False,
                 undecodable=False):
        super().__init__()
        self.silent = silent
        self.gate = gate
        self.delay = float(delay)
        self.units = load_clip(clip)
        if parameter_sets_only:
            # Pictures never come: only the IDR units' parameter sets go out.
            self.units = [(parameter_sets(data), idr) for data, idr in self.units if idr]
        elif undecodable:
            self.units = undecodable_units(self.units)
        self.index = 0
        self.count = 0
        self.start = None
        self.record = record
        self.jump_to_idr = False

    def key_frame_requested(self):
        self.record["pli"] = self.record.get("pli", 0) + 1
        self.jump_to_idr = True

    async def recv(self):
        if self.silent:
            await asyncio.Future()  # never
        if self.gate is not None and not self.gate.is_set():
            await self.gate.wait()
            self.start, self.count = None, 0
        if self.start is None:
            self.start = time.monotonic() + self.delay
        wait = self.start + self.count / VIDEO_FPS - time.monotonic()
        if wait > 0:
            await asyncio.sleep(wait)
        if self.jump_to_idr:
            self.jump_to_idr = False
            if not self.units[self.index][1]:
                while not self.units[self.index][1]:
                    self.index = (self.index + 1) % len(self.units)
        data, _ = self.units[self.index]
        self.record.setdefault("sent_aus", []).append(self.index)
        self.index = (self.index + 1) % len(self.units)
        packet = av.Packet(data)
        packet.pts = self.count * (VIDEO_CLOCK // VIDEO_FPS)
        packet.time_base = fractions.Fraction(1, VIDEO_CLOCK)
        self.count += 1
        return packet


class ToneTrack(MediaStreamTrack):
    """The committed Opus tone in a loop, 20 ms per packet."""
    kind = "audio"

    def __init__(self, record, gate=None):
        super().__init__()
        self.gate = gate
        self.packets = load_tone()
        self.count = 0
        self.start = None
        self.record = record

    async def recv(self):
        if self.gate is not None and not self.gate.is_set():
            await self.gate.wait()
            self.start, self.count = None, 0
        if self.start is None:
            self.start = time.monotonic()
        wait = self.start + self.count * 0.02 - time.monotonic()
        if wait > 0:
            await asyncio.sleep(wait)
        data = self.packets[self.count % len(self.packets)]
        self.record["audio_sent"] = self.record.get("audio_sent", 0) + 1
        packet = av.Packet(data)
        packet.pts = self.count * 960
        packet.time_base = fractions.Fraction(1, 48000)
        self.count += 1
        return packet


def hook_pli(sender, track):
    """aiortc ignores PLI for encoded input: answer it with the next IDR."""
    original = sender._handle_rtcp_packet

    async def handle(packet):
        if isinstance(packet, RtcpPsfbPacket) and packet.fmt == RTCP_PSFB_PLI:
            track.key_frame_requested()
        await original(packet)

    sender._handle_rtcp_packet = handle


def edit_answer(sdp, knobs):
    lines = sdp.split("\r\n")
    out, section = [], None
    for line in lines:
        if line.startswith("m="):
            section = line[2:].split(" ")[0]
        if section == "video" and line.startswith("a=ssrc:"):
            if knobs.get("ssrcs") == 0:
                continue
            if knobs.get("ssrcs") == 2:
                ssrc, rest = line[7:].split(" ", 1)
                out.append(line)
                out.append("a=ssrc:%d %s" % (int(ssrc) ^ 0x5A5A5A5A, rest))
                continue
        if line.startswith("a=fingerprint:") and knobs.get("no_fingerprint"):
            continue
        if line.startswith("a=fingerprint:") and knobs.get("wrong_fingerprint"):
            function, value = line[len("a=fingerprint:"):].split(" ", 1)
            value = ":".join("%02X" % (int(b, 16) ^ 0xFF) for b in value.split(":"))
            line = "a=fingerprint:%s %s" % (function, value)
        out.append(line)
    sdp = "\r\n".join(out)
    if knobs.get("refuse"):
        # Keep only the first m-section: the client cannot match it to its offer.
        head, *sections = sdp.split("\r\nm=")
        sdp = head + "\r\nm=" + sections[0] + "\r\n"
    return sdp


async def shut_down_association(peer, record, timeout=3.0):
    """Ends the peer's SCTP association gracefully, SHUTDOWN answered by
    SHUTDOWN-ACK and closed by SHUTDOWN-COMPLETE, as some devices do when they
    close, where aiortc's own close aborts it. aiortc answers a SHUTDOWN but
    never sends one, so the exchange is driven here. Records "shutdown_sent";
    returns once the client acknowledged (True) or after timeout seconds
    (False: a client may tear its side down at the SHUTDOWN already)."""
    sctp = peer.sctp
    if sctp is None or sctp._association_state != sctp.State.ESTABLISHED:
        return False
    acknowledged = asyncio.get_running_loop().create_future()
    receive = sctp._receive_chunk

    async def receive_chunk(chunk):
        if isinstance(chunk, ShutdownAckChunk) and sctp._association_state == sctp.State.SHUTDOWN_SENT:
            sctp._t2_cancel()
            await sctp._send_chunk(ShutdownCompleteChunk())
            sctp._set_state(sctp.State.CLOSED)
            if not acknowledged.done():
                acknowledged.set_result(True)
            return
        await receive(chunk)

    sctp._receive_chunk = receive_chunk
    shutdown = ShutdownChunk()
    shutdown.cumulative_tsn = sctp._last_received_tsn or 0
    # No DATA goes out from here on (aiortc sends only while established).
    sctp._set_state(sctp.State.SHUTDOWN_SENT)
    await sctp._send_chunk(shutdown)
    sctp._t2_start(shutdown)
    record["shutdown_sent"] = True
    try:
        return await asyncio.wait_for(acknowledged, timeout)
    except asyncio.TimeoutError:
        return False


async def run_peer_actions(context, actions):
    """Actions on the device side: {"text": s}, {"binary": hex}, {"sleep": s},
    {"close_channel": true}, {"close_peer": true} (aiortc aborts the SCTP
    association), {"shutdown_association": true} (ends it gracefully, see
    shut_down_association), {"open_channel": label}."""
    for action in actions:
        channel = context.get("channel")
        if "sleep" in action:
            await asyncio.sleep(float(action["sleep"]))
        elif "text" in action and channel is not None:
            channel.send(action["text"])
        elif "binary" in action and channel is not None:
            channel.send(bytes.fromhex(action["binary"]))
        elif "close_channel" in action and channel is not None:
            channel.close()
        elif "close_peer" in action and context.get("peer") is not None:
            await context["peer"].close()
        elif "shutdown_association" in action and context.get("peer") is not None:
            await shut_down_association(context["peer"], context["record"])
        elif "open_channel" in action and context.get("peer") is not None:
            extra = context["peer"].createDataChannel(action["open_channel"])
            extra.on("open", lambda: extra.send("not control"))


def remember(record, key, value):
    entries = record.setdefault(key, [])
    entries.append(value)
    if RECORD_CAP is not None and len(entries) > RECORD_CAP:
        del entries[:len(entries) - RECORD_CAP]


def control_endpoint_error(context, endpoint):
    """Why an enable request's endpoint does not name this device's control
    endpoint, or None."""
    if not isinstance(endpoint, str) or not endpoint:
        return "missing endpoint"
    url = urllib.parse.urlsplit(endpoint)
    if url.scheme != "wss":
        return "endpoint scheme %s" % url.scheme
    if urllib.parse.unquote(url.path) != "/rtc/secure/%s" % context["device"]:
        return "endpoint names another device"
    if not urllib.parse.parse_qs(url.query).get("ticket"):
        return "endpoint without ticket"
    return None


def on_preview_control(context, request):
    """Answers one "preview_control" request of a preview session."""
    record, channel = context["record"], context["channel"]
    knobs = context["knobs"].get("peer", {}).get("preview_control", {})
    requested = request.get("enabled")
    state = {"type": "preview_control_state"}
    if not isinstance(requested, bool):
        state.update(enabled=False, error="enabled is not a bool")
    elif requested and control_endpoint_error(context, request.get("endpoint")):
        state.update(enabled=False, error=control_endpoint_error(context, request.get("endpoint")))
    else:
        state["enabled"] = knobs.get("enabled", requested)
        if knobs.get("error"):
            state["error"] = knobs["error"]
        if not state.get("error"):
            record["preview_control_granted"] = state["enabled"]
    if knobs.get("answer") is False:
        return
    text = json.dumps(state, separators=(",", ":"), ensure_ascii=False)
    held = context.pop("held_preview_answer", None)
    if knobs.get("reorder") and held is None:
        context["held_preview_answer"] = text
        return

    async def answer():
        await asyncio.sleep(float(knobs.get("delay", 0)))
        for out in [text] + ([held] if held is not None else []):
            if channel.readyState == "open":
                channel.send(out)
    asyncio.ensure_future(answer())


def on_control_message(context, message):
    record, knobs = context["record"], context["knobs"].get("peer", {})
    channel = context["channel"]
    if isinstance(message, bytes):
        remember(record, "control_binary", message.hex())
        return
    remember(record, "control", message)
    remember(record, "control_times", round(time.monotonic() * 1000.0, 3))
    try:
        parsed = json.loads(message)
    except ValueError:
        return
    if not isinstance(parsed, dict):
        return
    if parsed.get("type") == "preview_control":
        on_preview_control(context, parsed)
        return
    kind = parsed.get("msg_type")
    if kind == 1001 and knobs.get("heartbeat") != "none":
        async def reply():
            await asyncio.sleep(float(knobs.get("heartbeat_delay", 0)))
            stats = {"timestamp": parsed.get("timestamp"), "now": int(time.time() * 1000),
                     "server_video_frames_sent": 100, "server_video_frame_gap_ms": 66,
                     "server_keyframe_age_ms": 500, "frames_sent": 120, "dropped_frames": 2,
                     "packet_loss": 0.25}
            if channel.readyState == "open":
                channel.send(json.dumps(stats, separators=(",", ":")))
        asyncio.ensure_future(reply())
    elif kind == 8:
        text = knobs.get("clipboard_text", "clip").encode("utf-8")
        channel.send(b"\x00\x00\x00\x02" + bytes([int(knobs.get("clipboard_type", 0))]) + text)
    elif kind in (1130, 1131) and isinstance(knobs.get("editor"), dict):
        editor = knobs["editor"]
        reply = {"msg_type": kind, "sequence": parsed.get("sequence", 0)}
        if kind == 1130:
            reply["state"] = {key: editor[key] for key in ("ready", "editor", "regions") if key in editor}
        else:
            reply["accepted"] = editor.get("accepted", True)
        channel.send(json.dumps(reply, separators=(",", ":"), ensure_ascii=False))


async def answer_offer(context, action):
    """Answers the offer stored in context["offer"] over context["ws"]."""
    ws, record, knobs = context["ws"], context["record"], context["knobs"].get("peer", {})
    offer = context.get("offer") or {}
    if knobs.get("never_ready"):
        record["offer_held"] = True
        return
    if float(knobs.get("answer_delay", 0)) > 0:
        await asyncio.sleep(float(knobs["answer_delay"]))
    pc = RTCPeerConnection(RTCConfiguration(iceServers=[]))
    context["peer"] = pc
    context["channel"] = None

    @pc.on("datachannel")
    def on_datachannel(channel):
        if channel.label != "control" or context["channel"] is not None:
            record.setdefault("other_channels", []).append(channel.label)
            return
        context["channel"] = channel
        record["control_open"] = True
        channel.on("message", lambda message: on_control_message(context, message))
        opening = []
        if "resolution" in knobs:
            opening.append({"text": json.dumps({"msg_type": 999, "resolution": knobs["resolution"]},
                                               separators=(",", ":"))})
        opening += knobs.get("on_open", [])
        if opening:
            asyncio.ensure_future(run_peer_actions(context, opening))

    @pc.on("connectionstatechange")
    def on_state():
        remember(record, "peer_states", pc.connectionState)

    # On the warm path media waits for "start" (a {"media": true} reaction).
    gate = None
    if context["request"].path.startswith("/rtc/full/warm/"):
        gate = context.setdefault("media_gate", asyncio.Event())
    await pc.setRemoteDescription(RTCSessionDescription(sdp=offer.get("sdp", ""), type="offer"))
    for transceiver in pc.getTransceivers():
        if transceiver.kind == "video":
            # A sync session asked for no video: the track exists but stays silent.
            silent = offer.get("video_enabled") is False or bool(knobs.get("silence"))
            if "live" in knobs:
                from live_video import LiveTrack
                live = knobs["live"]
                width, height = live.get("size", [720, 1280])
                if context["request"].query.get("channel") == "preview":
                    width, height = width // 4 * 2, height // 4 * 2
                track = LiveTrack(record, live.get("name", context["device"]), (width, height),
                                  silent=silent, gate=gate, stamp=bool(live.get("stamp")))
            else:
                track = ClipTrack(record, silent=silent, gate=gate, clip=knobs.get("clip", "clip"),
                                  delay=knobs.get("video_delay", 0),
                                  parameter_sets_only=knobs.get("parameter_sets_only", False),
                                  undecodable=knobs.get("undecodable", False))
            sender = pc.addTrack(track)
            hook_pli(sender, track)
            h264 = [c for c in RTCRtpSender.getCapabilities("video").codecs if c.mimeType.lower() == "video/h264"]
            transceiver.setCodecPreferences(h264)
        elif transceiver.kind == "audio":
            pc.addTrack(ToneTrack(record, gate=gate))
    answer = await pc.createAnswer()
    await pc.setLocalDescription(answer)
    sdp = edit_answer(pc.localDescription.sdp, knobs)
    record["answer"] = sdp
    message = {"type": "answer"}
    if not knobs.get("no_sdp"):
        message["sdp"] = sdp
    await ws.send_str(json.dumps(message, separators=(",", ":")))
    if "close_after_answer" in knobs:
        async def vanish():
            await asyncio.sleep(float(knobs["close_after_answer"]))
            await pc.close()
        asyncio.ensure_future(vanish())
