#!/usr/bin/env python3
"""Makes tone_1khz.opuspk: two seconds of a 1 kHz sine, 48000 Hz stereo,
encoded as 20 ms Opus packets. The file is the packets one after another,
each preceded by its length as a big-endian 16-bit number.

Needs the ffmpeg program (Debian package ffmpeg) with libopus; the output is
committed, so the build and the tests never run this.
"""
import os
import struct
import subprocess
import sys
import tempfile


def ogg_packets(data):
    """Yields the packets of the first logical stream of an Ogg file."""
    pos = 0
    packet = b""
    while pos < len(data):
        if data[pos:pos + 4] != b"OggS":
            raise ValueError("not an Ogg page at %d" % pos)
        segments = data[pos + 26]
        table = data[pos + 27:pos + 27 + segments]
        pos += 27 + segments
        for lace in table:
            packet += data[pos:pos + lace]
            pos += lace
            if lace < 255:
                yield packet
                packet = b""


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "tone_1khz.opuspk")
    with tempfile.TemporaryDirectory() as tmp:
        ogg = os.path.join(tmp, "tone.ogg")
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi",
                        "-i", "sine=frequency=1000:sample_rate=48000:duration=2",
                        "-ac", "2", "-c:a", "libopus", "-b:a", "96k", "-frame_duration", "20",
                        "-application", "audio", ogg], check=True)
        with open(ogg, "rb") as f:
            packets = list(ogg_packets(f.read()))
    if not packets[0].startswith(b"OpusHead") or not packets[1].startswith(b"OpusTags"):
        raise ValueError("unexpected Ogg Opus headers")
    with open(out, "wb") as f:
        for p in packets[2:]:
            f.write(struct.pack(">H", len(p)) + p)
    print("%s: %d packets" % (out, len(packets) - 2))


if __name__ == "__main__":
    main()
