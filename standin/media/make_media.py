#!/usr/bin/python3
"""Makes the device peer's committed test media (run once; the outputs are
committed, nothing is encoded at test time):

  clip.h264       720x1280 Constrained Baseline H.264, 15 fps, 3 s, an IDR
                  each second, SPS/PPS before every IDR, a 4-byte start code
                  on every NAL unit
  clip.json       the access units of clip.h264: [[offset, length, idr], ...]
  solid.h264/.json  the same format, one solid colour (#c04020) for 2 s
  turning.h264/.json  the same format, 720x1280 for 1 s, then 1280x720 for 1 s
                  (a device turning to landscape)
  tone.opus       a 2 s 1 kHz stereo Opus tone, 20 ms packets, each as a
                  4-byte big-endian length and the packet
"""
import json
import os
import struct
import subprocess
import tempfile

import av

HERE = os.path.dirname(os.path.abspath(__file__))


def nal_units(data):
    """Splits an Annex-B stream into NAL unit payloads (without start codes)."""
    starts = []
    i = 0
    while i + 3 <= len(data):
        if data[i:i + 3] == b"\x00\x00\x01":
            starts.append(i + 3)
            i += 3
        else:
            i += 1
    units = []
    for n, start in enumerate(starts):
        end = starts[n + 1] - 3 if n + 1 < len(starts) else len(data)
        unit = data[start:end]
        while unit.endswith(b"\x00"):
            unit = unit[:-1]
        units.append(unit)
    return units


def encode(source, size, seconds, path):
    """Encodes a lavfi source the way every committed clip is encoded."""
    subprocess.run(
        ["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "%s%ssize=%s:rate=15" % (source, ":" if "=" in source else "=", size),
         "-t", str(seconds), "-pix_fmt", "yuv420p", "-c:v", "libx264", "-profile:v", "baseline", "-level", "3.1",
         "-g", "15", "-keyint_min", "15", "-sc_threshold", "0", "-bf", "0", "-b:v", "300k",
         "-x264-params", "repeat-headers=1:sliced-threads=0:threads=1", "-f", "h264", path],
        check=True)
    return open(path, "rb").read()


def write_clip(name, data):
    """Writes <name>.h264 (4-byte start codes) and <name>.json (its access units)."""
    units = nal_units(data)
    clip = bytearray()
    access_units = []
    current = bytearray()
    idr = False
    for unit in units:
        kind = unit[0] & 0x1F
        current += b"\x00\x00\x00\x01" + unit
        if kind == 5:
            idr = True
        if kind in (1, 5):  # one slice per picture: the picture ends here
            access_units.append([len(clip), len(current), idr])
            clip += current
            current = bytearray()
            idr = False
    open(os.path.join(HERE, name + ".h264"), "wb").write(clip)
    json.dump(access_units, open(os.path.join(HERE, name + ".json"), "w"))


def make_clip():
    with tempfile.TemporaryDirectory() as tmp:
        write_clip("clip", encode("testsrc2", "720x1280", 3, os.path.join(tmp, "raw.h264")))


def make_solid():
    with tempfile.TemporaryDirectory() as tmp:
        write_clip("solid", encode("color=c=0xc04020", "720x1280", 2, os.path.join(tmp, "raw.h264")))


def make_turning():
    with tempfile.TemporaryDirectory() as tmp:
        portrait = encode("testsrc2", "720x1280", 1, os.path.join(tmp, "portrait.h264"))
        landscape = encode("testsrc2", "1280x720", 1, os.path.join(tmp, "landscape.h264"))
        write_clip("turning", portrait + landscape)


def make_tone():
    with tempfile.TemporaryDirectory() as tmp:
        ogg = os.path.join(tmp, "tone.ogg")
        subprocess.run(
            ["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=1000:duration=2",
             "-ac", "2", "-ar", "48000", "-c:a", "libopus", "-b:a", "64k", "-frame_duration", "20", ogg],
            check=True)
        out = bytearray()
        with av.open(ogg) as container:
            for packet in container.demux(audio=0):
                if packet.size:
                    out += struct.pack(">I", packet.size) + bytes(packet)
    open(os.path.join(HERE, "tone.opus"), "wb").write(out)


if __name__ == "__main__":
    import sys
    wanted = sys.argv[1:] or ["clip", "solid", "turning", "tone"]
    for name in wanted:
        globals()["make_" + name]()
