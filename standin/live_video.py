"""A live picture for the demo's device peer: the device's name, its screen
size, a running clock and a sweeping bar, drawn with Pillow and encoded
with the packaged libx264 (through PyAV) while it streams.

30 frames per second, Constrained Baseline, an IDR every 2 s and on a key
frame request, SPS/PPS before every IDR, Annex-B access units. Drawing and
encoding run on a worker thread so the event loop keeps serving.

With stamp set, every access unit also carries the moment it is handed to
the sender (CLOCK_MONOTONIC ns, shared by every process on the machine) in
a user-data SEI message, for latency benchmarks.
"""
import asyncio
import colorsys
import concurrent.futures
import fractions
import time
import zlib

import av
import av.logging
import numpy
from aiortc.mediastreams import MediaStreamTrack
from PIL import Image, ImageDraw, ImageFont

av.logging.set_level(av.logging.ERROR)  # no encoder statistics on stderr

VIDEO_CLOCK = 90000
FPS = 30
IDR_INTERVAL = 2 * FPS
# The SEI message's UUID: "orvane-sent-time".
STAMP_UUID = b"orvane-sent-time"
# Every live track draws and encodes on these few threads: a fixed set keeps
# the process's memory flat however many sessions come and go.
WORKERS = concurrent.futures.ThreadPoolExecutor(max_workers=4, thread_name_prefix="live-video")
FONT_FILES = [
    "/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc",
    "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
]


def font(size):
    for path in FONT_FILES:
        try:
            return ImageFont.truetype(path, size)
        except OSError:
            continue
    return ImageFont.load_default()


def make_encoder(width, height):
    codec = av.CodecContext.create("libx264", "w")
    codec.width, codec.height = width, height
    codec.pix_fmt = "yuv420p"
    codec.time_base = fractions.Fraction(1, VIDEO_CLOCK)
    codec.framerate = fractions.Fraction(FPS, 1)
    codec.gop_size = IDR_INTERVAL
    codec.bit_rate = 1500000
    codec.options = {
        "preset": "ultrafast", "tune": "zerolatency", "profile": "baseline", "forced-idr": "1",
        "x264-params": "keyint=%d:min-keyint=%d:scenecut=0:bframes=0:repeat-headers=1:threads=1:"
                       "sliced-threads=0:annexb=1:log=-1" % (IDR_INTERVAL, IDR_INTERVAL),
    }
    codec.open()
    return codec


def escape(rbsp):
    """The NAL unit payload with emulation prevention bytes inserted."""
    out, zeros = bytearray(), 0
    for byte in rbsp:
        if zeros >= 2 and byte <= 3:
            out.append(3)
            zeros = 0
        out.append(byte)
        zeros = zeros + 1 if byte == 0 else 0
    return bytes(out)


def with_send_stamp(unit, sent_ns):
    """The access unit with a user-data-unregistered SEI NAL unit carrying
    sent_ns (8 bytes big-endian) before its first picture slice."""
    payload = STAMP_UUID + sent_ns.to_bytes(8, "big")
    sei = b"\x00\x00\x00\x01\x06" + escape(bytes([5, len(payload)]) + payload + b"\x80")
    start = 0
    while True:
        at = unit.find(b"\x00\x00\x01", start)
        if at < 0 or at + 3 >= len(unit):
            return unit + sei
        if unit[at + 3] & 0x1F in (1, 5):
            # A four-byte start code keeps its leading zero.
            begin = at - 1 if at > 0 and unit[at - 1] == 0 else at
            return unit[:begin] + sei + unit[begin:]
        start = at + 3


class Painter:
    """Draws the frames of one device as YUV 4:2:0 planes: a still background
    made once, and per frame the clock, the frame number and a bar that
    sweeps once a second, written straight into a copy of the planes."""

    def __init__(self, name, size):
        self.size = width, height = size
        hue = (zlib.crc32(name.encode("utf-8")) % 360) / 360.0
        top = tuple(int(c * 255) for c in colorsys.hsv_to_rgb(hue, 0.55, 0.55))
        bottom = tuple(int(c * 255) for c in colorsys.hsv_to_rgb((hue + 0.15) % 1.0, 0.65, 0.25))
        base = Image.new("RGB", size)
        draw = ImageDraw.Draw(base)
        for y in range(0, height, 4):
            t = y / max(1, height - 1)
            draw.rectangle([0, y, width, y + 3], fill=tuple(int(a + (b - a) * t) for a, b in zip(top, bottom)))
        title = font(max(16, width // 9))
        self.small = font(max(10, width // 24))
        draw.text((width // 2, height // 5), name, font=title, fill=(255, 255, 255), anchor="mm")
        draw.text((width // 2, height // 5 + width // 7), "%d x %d" % size, font=self.small,
                  fill=(230, 230, 230), anchor="mm")
        self.base = av.VideoFrame.from_image(base).reformat(format="yuv420p").to_ndarray()
        self.clock_font = font(max(14, width // 8))
        # The band that changes: clock and frame number around the middle.
        self.band = (height // 2 - width // 8) // 2 * 2, (height // 2 + width // 5) // 2 * 2

    def frame(self, count):
        """The planes of picture number count: an (h * 3 / 2, w) array."""
        width, height = self.size
        planes = self.base.copy()
        y_plane = planes[:height]
        u_plane = planes[height:height + height // 4].reshape(height // 2, width // 2)
        v_plane = planes[height + height // 4:].reshape(height // 2, width // 2)

        top, bottom = self.band
        mask = Image.new("L", (width, bottom - top))
        draw = ImageDraw.Draw(mask)
        now = time.time()
        clock = time.strftime("%H:%M:%S", time.localtime(now)) + ".%d" % (int(now * 10) % 10)
        middle = height // 2 - top
        draw.text((width // 2, middle), clock, font=self.clock_font, fill=255, anchor="mm")
        draw.text((width // 2, middle + width // 8), "#%d" % count, font=self.small, fill=255, anchor="mm")
        ink = numpy.asarray(mask) > 96
        y_plane[top:bottom][ink] = 235
        chroma_ink = ink[::2, ::2]
        u_plane[top // 2:bottom // 2][chroma_ink] = 128
        v_plane[top // 2:bottom // 2][chroma_ink] = 128

        bar = width // 6 // 2 * 2
        x = max(0, ((count % FPS) * (width + bar) // FPS - bar) // 2 * 2)
        right = min(width, x + bar)
        y0 = height * 3 // 4 // 2 * 2
        y1 = y0 + height // 20 // 2 * 2
        if right > x:
            y_plane[y0:y1, x:right] = 210      # yellow
            u_plane[y0 // 2:y1 // 2, x // 2:right // 2] = 16
            v_plane[y0 // 2:y1 // 2, x // 2:right // 2] = 146
        return planes


class LiveTrack(MediaStreamTrack):
    """Encoded access units of the live picture, paced at 30 fps; the warm
    path's gate holds them until "start"."""
    kind = "video"

    def __init__(self, record, name, size, silent=False, gate=None, stamp=False):
        super().__init__()
        self.record = record
        self.stamp = stamp
        self.silent = silent
        self.gate = gate
        self.painter = None
        self.name, self.size = name, (size[0] // 2 * 2, size[1] // 2 * 2)
        self.encoder = None
        self.count = 0
        self.start = None
        self.force_idr = False

    def key_frame_requested(self):
        self.record["pli"] = self.record.get("pli", 0) + 1
        self.force_idr = True

    def stop(self):
        super().stop()
        self.encoder = None
        self.painter = None

    def encode(self, count, pts, idr):
        """Draws and encodes one picture (worker thread); the access unit."""
        if self.readyState != "live":
            return b""
        if self.painter is None:
            self.painter = Painter(self.name, self.size)
            self.encoder = make_encoder(*self.size)
        frame = av.VideoFrame.from_ndarray(self.painter.frame(count), format="yuv420p")
        frame.pts = pts
        frame.time_base = fractions.Fraction(1, VIDEO_CLOCK)
        if idr:
            frame.pict_type = av.video.frame.PictureType.I
        return b"".join(bytes(p) for p in self.encoder.encode(frame))

    async def recv(self):
        if self.silent:
            await asyncio.Future()  # never
        loop = asyncio.get_running_loop()
        while True:
            if self.readyState != "live":
                raise asyncio.CancelledError()
            if self.gate is not None and not self.gate.is_set():
                await self.gate.wait()
                self.start, self.count = None, 0
                self.force_idr = True
            if self.start is None:
                self.start = time.monotonic()
            wait = self.start + self.count / FPS - time.monotonic()
            if wait > 0:
                await asyncio.sleep(wait)
            idr, self.force_idr = self.force_idr, False
            pts = self.count * (VIDEO_CLOCK // FPS)
            data = await loop.run_in_executor(WORKERS, self.encode, self.count, pts, idr)
            self.count += 1
            if not data:
                continue
            self.record["frames_sent"] = self.record.get("frames_sent", 0) + 1
            if self.stamp:
                data = with_send_stamp(data, time.monotonic_ns())
            packet = av.Packet(data)
            packet.pts = pts
            packet.time_base = fractions.Fraction(1, VIDEO_CLOCK)
            return packet
