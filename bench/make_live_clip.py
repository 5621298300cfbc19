"""Writes the demo device peer's live picture as an H.264 Annex-B file: the
same drawing and encoder settings as a streaming device, for decoding
benchmarks that compare against the picture the peers send.

    make_live_clip.py OUT FRAMES WIDTH HEIGHT NAME
"""
import fractions
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "standin"))

import av  # noqa: E402
import live_video  # noqa: E402


def main():
    out, frames, width, height, name = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
    painter = live_video.Painter(name, (width, height))
    encoder = live_video.make_encoder(width, height)
    step = live_video.VIDEO_CLOCK // live_video.FPS
    with open(out, "wb") as clip:
        for count in range(frames):
            frame = av.VideoFrame.from_ndarray(painter.frame(count), format="yuv420p")
            frame.pts = count * step
            frame.time_base = fractions.Fraction(1, live_video.VIDEO_CLOCK)
            for packet in encoder.encode(frame):
                clip.write(bytes(packet))
        for packet in encoder.encode(None):
            clip.write(bytes(packet))


if __name__ == "__main__":
    main()
