#!/usr/bin/python3
"""Makes the device peer's committed test media (run once; the outputs are
committed, nothing is encoded at test time):

  clip.h264       720x1280 Constrained Baseline H.264, 15 fps, 3 s, an IDR
                  each second, SPS/PPS before every IDR, a 4-byte start code
                  on every NAL unit
  clip.json       the access units of clip.h264: [[offset, length, idr], ...]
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


def make_clip():
    with tempfile.TemporaryDirectory() as tmp:
        raw = os.path.join(tmp, "raw.h264")
        subprocess.run(
            ["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=720x1280:rate=15",
             "-t", "3", "-pix_fmt", "yuv420p", "-c:v", "libx264", "-profile:v", "baseline", "-level", "3.1",
             "-g", "15", "-keyint_min", "15", "-sc_threshold", "0", "-bf", "0", "-b:v", "300k",
             "-x264-params", "repeat-headers=1:sliced-threads=0:threads=1", "-f", "h264", raw],
            check=True)
        data = open(raw, "rb").read()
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
    open(os.path.join(HERE, "clip.h264"), "wb").write(clip)
    json.dump(access_units, open(os.path.join(HERE, "clip.json"), "w"))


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
    make_clip()
    make_tone()
