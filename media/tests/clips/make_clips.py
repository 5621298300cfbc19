#!/usr/bin/python3
"""Makes the H.264 test clips of the media tests and records what an
independent decode (the ffmpeg program) sees in them.

Flat I420 pictures go through Debian's x264 encoder; ffmpeg decodes the
result, and the clip is refused unless the centre samples are uniform and the
stream has the structure the tests rely on. Run it from any folder:

    /usr/bin/python3 media/tests/clips/make_clips.py [--check-only | --bench]

--bench makes the 30-second benchmark clip instead.

Output, beside this script: *.h264 (Annex B, an access unit delimiter before
every picture) and clips.json (per clip: size, profile, and per picture the
centre Y, U, V and the centre B, G, R, A that ffmpeg's BGRA conversion gives).
"""

import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


# ---- bit-stream reading ---------------------------------------------------

def nal_units(data):
    """(offset of start code, start code length, NAL bytes) for each unit."""
    units = []
    i = 0
    n = len(data)
    starts = []
    while i + 3 <= n:
        if data[i] == 0 and data[i + 1] == 0 and data[i + 2] == 1:
            zero4 = i > 0 and data[i - 1] == 0
            starts.append((i - 1 if zero4 else i, 4 if zero4 else 3, i + 3))
            i += 3
        else:
            i += 1
    for k, (off, sc, body) in enumerate(starts):
        end = starts[k + 1][0] if k + 1 < len(starts) else n
        units.append((off, sc, data[body:end]))
    return units


def access_units(data):
    """Splits at every access unit delimiter; returns byte strings."""
    units = nal_units(data)
    cuts = [off for off, _, nal in units if nal and nal[0] & 0x1F == 9]
    cuts.append(len(data))
    return [data[cuts[k]:cuts[k + 1]] for k in range(len(cuts) - 1)]


class Bits:
    def __init__(self, rbsp):
        self.data = rbsp
        self.pos = 0

    def u(self, n):
        v = 0
        for _ in range(n):
            byte = self.data[self.pos >> 3]
            v = (v << 1) | ((byte >> (7 - (self.pos & 7))) & 1)
            self.pos += 1
        return v

    def ue(self):
        zeros = 0
        while self.u(1) == 0:
            zeros += 1
        return (1 << zeros) - 1 + (self.u(zeros) if zeros else 0)

    def se(self):
        k = self.ue()
        return (k + 1) // 2 if k & 1 else -(k // 2)


def rbsp(nal):
    out = bytearray()
    zeros = 0
    for b in nal[1:]:
        if zeros >= 2 and b == 3:
            zeros = 0
            continue
        out.append(b)
        zeros = zeros + 1 if b == 0 else 0
    return bytes(out)


def parse_sps(nal):
    b = Bits(rbsp(nal))
    sps = {"profile_idc": b.u(8)}
    flags = b.u(8)
    sps["constraint_set0"] = (flags >> 7) & 1
    sps["constraint_set1"] = (flags >> 6) & 1
    sps["level_idc"] = b.u(8)
    b.ue()  # seq_parameter_set_id
    if sps["profile_idc"] in (100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135):
        chroma = b.ue()
        if chroma == 3:
            b.u(1)
        sps["bit_depth_luma"] = b.ue() + 8
        b.ue()
        b.u(1)
        if b.u(1):
            raise SystemExit("scaling matrices are not expected")
    b.ue()  # log2_max_frame_num
    sps["poc_type"] = b.ue()
    if sps["poc_type"] == 0:
        b.ue()
    elif sps["poc_type"] == 1:
        raise SystemExit("POC type 1 is not expected")
    sps["max_num_ref_frames"] = b.ue()
    b.u(1)
    sps["width_mbs"] = b.ue() + 1
    sps["height_map_units"] = b.ue() + 1
    sps["frame_mbs_only"] = b.u(1)
    if not sps["frame_mbs_only"]:
        b.u(1)
    b.u(1)  # direct_8x8_inference
    sps["cropping"] = b.u(1)
    return sps


# ---- making and checking clips --------------------------------------------

def run(cmd, stdin=None):
    p = subprocess.run(cmd, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if p.returncode != 0:
        raise SystemExit("%s failed: %s" % (cmd[0], p.stderr.decode(errors="replace")[-2000:]))
    return p.stdout


def flat_frame(w, h, y, u, v):
    return bytes([y]) * (w * h) + bytes([u]) * (w * h // 4) + bytes([v]) * (w * h // 4)


def encode(frames, w, h, extra):
    with tempfile.TemporaryDirectory() as tmp:
        raw = os.path.join(tmp, "in.yuv")
        out = os.path.join(tmp, "out.264")
        with open(raw, "wb") as f:
            for fr in frames:
                f.write(fr)
        run(["x264", "--quiet", "--demuxer", "raw", "--input-csp", "i420", "--input-res", "%dx%d" % (w, h),
             "--fps", "30", "--aud", "--threads", "1", "-o", out, raw] + extra)
        with open(out, "rb") as f:
            return long_start_codes(f.read())


def long_start_codes(data):
    """Every NAL unit behind a 4-byte start code (a leading zero_byte is
    legal before any NAL unit of a byte stream)."""
    return b"".join(b"\x00\x00\x00\x01" + nal for _, _, nal in nal_units(data))


def ffmpeg_decode(data, pix_fmt):
    """Frames as (width, height, bytes) through the ffmpeg program."""
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "clip.h264")
        with open(path, "wb") as f:
            f.write(data)
        probe = run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                     "frame=width,height", "-of", "csv=p=0", path]).decode().split()
        sizes = [tuple(int(x) for x in line.split(",")[:2]) for line in probe if line]
        raw = run(["ffmpeg", "-v", "error", "-threads", "1", "-i", path, "-autoscale", "0", "-f", "rawvideo", "-pix_fmt", pix_fmt,
                   "-sws_flags", "bilinear", "-"])
    frames = []
    pos = 0
    for w, h in sizes:
        n = w * h * 4 if pix_fmt == "bgra" else w * h * 3 // 2
        frames.append((w, h, raw[pos:pos + n]))
        pos += n
    if pos != len(raw):
        raise SystemExit("ffmpeg produced frames of unexpected sizes: %s %d %d" % (sizes, pos, len(raw)))
    return frames


def centre_samples(frames_yuv, frames_bgra):
    """Per picture: centre Y, U, V (refused unless the 2x2 centre of each
    plane is uniform) and the centre BGRA."""
    pictures = []
    for (w, h, yuv), (_, _, bgra) in zip(frames_yuv, frames_bgra):
        cw, ch = w // 2, h // 2
        y_plane = yuv[:w * h]
        u_plane = yuv[w * h:w * h + cw * ch]
        v_plane = yuv[w * h + cw * ch:]

        def block(plane, stride, x, y):
            vals = {plane[(y + dy) * stride + x + dx] for dy in (-1, 0) for dx in (-1, 0)}
            if len(vals) != 1:
                raise SystemExit("centre samples are not uniform: %s" % sorted(vals))
            return vals.pop()

        yv = block(y_plane, w, w // 2, h // 2)
        uv = block(u_plane, cw, cw // 2, ch // 2)
        vv = block(v_plane, cw, cw // 2, ch // 2)
        off = ((h // 2) * w + w // 2) * 4
        pictures.append({"width": w, "height": h, "y": yv, "u": uv, "v": vv, "bgra": list(bgra[off:off + 4]),
                         "sampled_bgra": [vv, uv, yv, 255]})
    return pictures


def check_preflight(data):
    """Two access units: AUD SPS PPS SEI IDR, then AUD SPS PPS IDR;
    Constrained Baseline, level 3.1, 720x1280 uncropped, frames only, POC
    type 2, no reference frames."""
    units = access_units(data)
    if len(units) != 2:
        raise SystemExit("preflight clip must hold two access units, has %d" % len(units))
    expected = [[9, 7, 8, 6, 5], [9, 7, 8, 5]]
    for k, unit in enumerate(units):
        nals = nal_units(unit)
        if any(sc != 4 for _, sc, _ in nals):
            raise SystemExit("unit %d: every start code must be 4 bytes" % k)
        types = [nal[0] & 0x1F for _, _, nal in nals]
        if types != expected[k]:
            raise SystemExit("unit %d: NAL order %s, expected %s" % (k, types, expected[k]))
        sps = parse_sps([nal for _, _, nal in nals if nal[0] & 0x1F == 7][0])
        want = {"profile_idc": 66, "constraint_set0": 1, "constraint_set1": 1, "level_idc": 31,
                "poc_type": 2, "max_num_ref_frames": 0, "width_mbs": 45, "height_map_units": 80,
                "frame_mbs_only": 1, "cropping": 0}
        for key, value in want.items():
            if sps[key] != value:
                raise SystemExit("unit %d: SPS %s = %s, expected %s" % (k, key, sps[key], value))
    return units


def make_all():
    clips = {}

    def record(name, data, profile):
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(data)
        pictures = centre_samples(ffmpeg_decode(data, "yuv420p"), ffmpeg_decode(data, "bgra"))
        units = access_units(data)
        clips[name] = {"profile": profile, "access_units": [len(u) for u in units], "pictures": pictures}

    # The start-up check's two pictures, one flat colour each.
    colours = [(32, 160, 48), (64, 96, 192)]
    base = ["--profile", "baseline", "--level", "3.1", "--keyint", "1", "--qp", "4", "--ref", "1"]
    data = encode([flat_frame(720, 1280, *c) for c in colours], 720, 1280, base)
    check_preflight(data)
    record("preflight_720x1280.h264", data, 578)
    # What the start-up check's sampling must read back, from ffmpeg's decode:
    # B, G, R, A = Cr, Cb, Y, 255 of each picture's centre.
    with open(os.path.join(HERE, "preflight_expected.json"), "w") as f:
        json.dump({"pictures": [p["sampled_bgra"] for p in clips["preflight_720x1280.h264"]["pictures"]]}, f)
        f.write("\n")

    # Solid colours with P pictures between the key pictures.
    solid = [(16, 128, 128), (235, 128, 128), (81, 90, 240), (145, 54, 34), (41, 240, 110), (170, 166, 16)]
    data = encode([flat_frame(720, 1280, *c) for c in solid], 720, 1280,
                  ["--profile", "baseline", "--level", "3.1", "--keyint", "3", "--qp", "4"])
    record("solid_720x1280.h264", data, 578)

    # A stream that changes size: three pictures at 720x1280, three at 360x640.
    big = encode([flat_frame(720, 1280, *c) for c in solid[:3]], 720, 1280,
                 ["--profile", "baseline", "--keyint", "30", "--qp", "4"])
    small = encode([flat_frame(360, 640, *c) for c in solid[3:]], 360, 640,
                   ["--profile", "baseline", "--keyint", "30", "--qp", "4"])
    record("resize_720x1280_360x640.h264", big + small, 578)

    # High 10: not 8-bit 4:2:0.
    data = encode([flat_frame(720, 1280, *c) for c in colours], 720, 1280,
                  ["--profile", "high10", "--output-depth", "10", "--keyint", "1", "--qp", "10"])
    with open(os.path.join(HERE, "high10_720x1280.h264"), "wb") as f:
        f.write(data)
    clips["high10_720x1280.h264"] = {"profile": 110, "access_units": [len(u) for u in access_units(data)],
                                     "pictures": []}

    with open(os.path.join(HERE, "clips.json"), "w") as f:
        json.dump(clips, f, indent=1, sort_keys=True)
        f.write("\n")


def make_bench_clip():
    """30 s of 720x1280 at 30 fps, a key picture every 2 s: a moving ramp
    with a drifting colour, so every picture has real work in it."""
    w, h, frames = 720, 1280, 900
    ramp = bytes(i & 0xFF for i in range(w + h + 4 * frames + 8))
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "bench.264")
        cmd = ["x264", "--quiet", "--demuxer", "raw", "--input-csp", "i420", "--input-res", "%dx%d" % (w, h),
               "--fps", "30", "--aud", "--profile", "baseline", "--level", "3.1", "--keyint", "60",
               "--min-keyint", "60", "--scenecut", "0", "--preset", "veryfast", "--crf", "26", "-o", out, "-"]
        enc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stderr=subprocess.PIPE)
        for t in range(frames):
            luma = b"".join(ramp[y + 4 * t:y + 4 * t + w] for y in range(h))
            u = bytes([(t * 3) & 0xFF]) * (w * h // 4)
            v = bytes([255 - ((t * 3) & 0xFF)]) * (w * h // 4)
            enc.stdin.write(luma + u + v)
        enc.stdin.close()
        if enc.wait() != 0:
            raise SystemExit("x264 failed: %s" % enc.stderr.read().decode(errors="replace"))
        with open(out, "rb") as f:
            data = long_start_codes(f.read())
    if len(access_units(data)) != frames:
        raise SystemExit("bench clip has %d access units" % len(access_units(data)))
    with open(os.path.join(HERE, "bench_720x1280_30s.h264"), "wb") as f:
        f.write(data)


def main():
    if "--bench" in sys.argv:
        make_bench_clip()
        return
    if "--check-only" in sys.argv:
        with open(os.path.join(HERE, "preflight_720x1280.h264"), "rb") as f:
            check_preflight(f.read())
        print("preflight clip structure ok")
        return
    make_all()


if __name__ == "__main__":
    main()
