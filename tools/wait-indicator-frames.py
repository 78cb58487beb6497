#!/usr/bin/env python3
"""Draws the 40 frames of the wait indicator's animation.

Each frame is a 480 x 320 8-bit RGB PNG (no alpha): a rocket with its flame
rising over a dark-teal gradient, stars streaming past, a ring of dots turning
once per loop around it, and the wordmark in the top-left corner. Frame N is
written as room_000NN.png (two digits). Only the standard library is used.

    tools/wait-indicator-frames.py [OUTPUT_FOLDER]   (default: src/wait_indicator/img)
"""
import math
import os
import random
import struct
import sys
import zlib

W, H = 480, 320
FRAMES = 40
CX, CY = 240, 172          # centre of the ring and the rocket
RING_R, DOT_R, DOTS = 92, 6.0, 12

FONT = {  # 5 x 7 glyphs, one string per row
    'K': ["X...X", "X..X.", "X.X..", "XX...", "X.X..", "X..X.", "X...X"],
    'E': ["XXXXX", "X....", "X....", "XXXX.", "X....", "X....", "XXXXX"],
    'S': [".XXXX", "X....", "X....", ".XXX.", "....X", "....X", "XXXX."],
    'T': ["XXXXX", "..X..", "..X..", "..X..", "..X..", "..X..", "..X.."],
    'R': ["XXXX.", "X...X", "X...X", "XXXX.", "X.X..", "X..X.", "X...X"],
    'O': [".XXX.", "X...X", "X...X", "X...X", "X...X", "X...X", ".XXX."],
    'V': ["X...X", "X...X", "X...X", "X...X", "X...X", ".X.X.", "..X.."],
    'A': [".XXX.", "X...X", "X...X", "XXXXX", "X...X", "X...X", "X...X"],
    'M': ["X...X", "XX.XX", "X.X.X", "X.X.X", "X...X", "X...X", "X...X"],
    ' ': ["....."] * 7,
}


def clamp(v, lo=0.0, hi=1.0):
    return lo if v < lo else hi if v > hi else v


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


class Canvas:
    def __init__(self, base):
        self.px = [list(row) for row in base]

    def blend(self, x, y, colour, alpha):
        if 0 <= x < W and 0 <= y < H and alpha > 0:
            self.px[y][x] = mix(self.px[y][x], colour, clamp(alpha))

    def shape(self, box, inside, colour_at, samples=4):
        """Fills the pixels in box where inside(x, y) holds, anti-aliased by
        samples x samples points per pixel; colour_at(x, y) gives the colour."""
        x0, y0, x1, y1 = (int(math.floor(box[0])), int(math.floor(box[1])),
                          int(math.ceil(box[2])), int(math.ceil(box[3])))
        step = 1.0 / samples
        offs = [(i + 0.5) * step for i in range(samples)]
        for y in range(max(0, y0), min(H, y1 + 1)):
            for x in range(max(0, x0), min(W, x1 + 1)):
                hits = 0
                for oy in offs:
                    for ox in offs:
                        if inside(x + ox, y + oy):
                            hits += 1
                if hits:
                    self.blend(x, y, colour_at(x + 0.5, y + 0.5), hits / (samples * samples))

    def png(self, path):
        raw = bytearray()
        for row in self.px:
            raw.append(0)
            for r, g, b in row:
                raw += bytes((int(round(clamp(r, 0, 255))), int(round(clamp(g, 0, 255))),
                              int(round(clamp(b, 0, 255)))))

        def chunk(kind, data):
            c = kind + data
            return struct.pack(">I", len(data)) + c + struct.pack(">I", zlib.crc32(c) & 0xffffffff)

        with open(path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n")
            f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 2, 0, 0, 0)))
            f.write(chunk(b"IDAT", zlib.compress(bytes(raw), 9)))
            f.write(chunk(b"IEND", b""))


def background():
    top, bottom, glow = (14, 78, 82), (3, 30, 36), (34, 120, 118)
    rows = []
    for y in range(H):
        base = mix(top, bottom, y / (H - 1))
        row = []
        for x in range(W):
            d = math.hypot((x - CX) / 260.0, (y - CY) / 200.0)
            row.append(mix(base, glow, 0.35 * clamp(1.0 - d) ** 2))
        rows.append(row)
    return rows


def wordmark(c, text="KESTROVA ROOM", x0=16, y0=14, scale=2):
    colour = (226, 244, 240)
    x = x0
    for ch in text:
        for r, line in enumerate(FONT[ch]):
            for col, cell in enumerate(line):
                if cell == "X":
                    for dy in range(scale):
                        for dx in range(scale):
                            c.blend(x + col * scale + dx, y0 + r * scale + dy, colour, 1.0)
        x += 6 * scale


def stars(c, frame):
    rnd = random.Random(7)
    for _ in range(46):
        sx = rnd.uniform(0, W)
        sy = rnd.uniform(0, H)
        laps = rnd.choice((1, 1, 2, 3))          # whole screen heights per loop
        y = (sy + frame * laps * H / FRAMES) % H
        length = 2 + 3 * laps
        bright = rnd.uniform(0.25, 0.7)
        for k in range(length):
            c.blend(int(sx), int(y) - k, (200, 240, 235), bright * (1 - k / length))


def ring(c, frame):
    head = 2 * math.pi * frame / FRAMES
    for i in range(DOTS):
        a = 2 * math.pi * i / DOTS
        lag = (head - a) % (2 * math.pi)        # how far the dot trails the head
        t = 1.0 - lag / (2 * math.pi)
        colour = mix((40, 110, 108), (120, 255, 214), t ** 2.2)
        r = DOT_R * (0.6 + 0.4 * t)
        px, py = CX + RING_R * math.sin(a), CY - RING_R * math.cos(a)
        c.shape((px - r - 1, py - r - 1, px + r + 1, py + r + 1),
                lambda x, y, px=px, py=py, r=r: (x - px) ** 2 + (y - py) ** 2 <= r * r,
                lambda x, y, colour=colour: colour)


def rocket(c, frame):
    phase = 2 * math.pi * frame / FRAMES
    bob = 5.0 * math.sin(phase)
    cx, top = CX, CY - 46 + bob
    body_w, body_h = 17.0, 70.0
    bottom = top + body_h

    # Flame under the nozzle: its length flickers from frame to frame.
    flick = random.Random(frame * 31 + 5)
    length = 30 + 9 * math.sin(3 * phase) + flick.uniform(-4, 4)
    fy0 = bottom - 2

    def flame(x, y, scale):
        t = (y - fy0) / (length * scale)
        if t < 0 or t > 1:
            return False
        half = 11 * scale * math.sin(math.pi * (0.18 + 0.82 * t)) * (1 - t) ** 0.35
        return abs(x - cx) <= half

    c.shape((cx - 14, fy0, cx + 14, fy0 + length), lambda x, y: flame(x, y, 1.0),
            lambda x, y: mix((255, 120, 40), (255, 60, 20), clamp((y - fy0) / length)))
    c.shape((cx - 8, fy0, cx + 8, fy0 + length * 0.6), lambda x, y: flame(x, y, 0.6),
            lambda x, y: (255, 226, 120))

    # Fins.
    def fin(x, y, side):
        dx = (x - cx) * side
        if y < bottom - 26 or y > bottom + 6 or dx < body_w * 0.6:
            return False
        return dx <= body_w + 12 - (bottom + 6 - y) * 0.55 and dx <= body_w + 12
    for side in (-1, 1):
        c.shape((cx - 36, bottom - 28, cx + 36, bottom + 8),
                lambda x, y, side=side: fin(x, y, side), lambda x, y: (226, 92, 72))

    # Body: a pointed capsule.
    def body(x, y):
        if y < top or y > bottom:
            return False
        t = (y - top) / body_h
        half = body_w * (math.sqrt(clamp(t / 0.42)) if t < 0.42 else 1.0 - 0.18 * (t - 0.42) / 0.58)
        return abs(x - cx) <= half
    c.shape((cx - body_w - 1, top - 1, cx + body_w + 1, bottom + 1), body,
            lambda x, y: mix((250, 252, 250), (178, 196, 198), clamp((x - cx + body_w) / (2 * body_w))))
    # Nose tip and window.
    c.shape((cx - body_w, top, cx + body_w, top + 20),
            lambda x, y: body(x, y) and y < top + 16, lambda x, y: (226, 92, 72))
    wy = top + 32
    c.shape((cx - 10, wy - 10, cx + 10, wy + 10),
            lambda x, y: (x - cx) ** 2 + (y - wy) ** 2 <= 7.5 ** 2, lambda x, y: (40, 70, 80))
    c.shape((cx - 10, wy - 10, cx + 10, wy + 10),
            lambda x, y: (x - cx) ** 2 + (y - wy) ** 2 <= 5.5 ** 2,
            lambda x, y: mix((120, 220, 230), (40, 130, 160), clamp((y - wy + 6) / 12)))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "src", "wait_indicator", "img")
    os.makedirs(out, exist_ok=True)
    base = background()
    for frame in range(FRAMES):
        c = Canvas(base)
        stars(c, frame)
        ring(c, frame)
        rocket(c, frame)
        wordmark(c)
        c.png(os.path.join(out, "room_000%02d.png" % frame))
    print("wrote %d frames to %s" % (FRAMES, out))


if __name__ == "__main__":
    main()
