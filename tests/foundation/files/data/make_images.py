#!/usr/bin/env python3
"""Writes the small image fixtures of the image tests (run in this folder).

PNG files are written directly; the JPEG goes through ImageMagick's convert
(convert-im6) from a PPM file.
"""
import struct
import subprocess
import zlib


def png(path, width, height, colour_type, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + bytes(r) for r in rows)
    data = b"\x89PNG\r\n\x1a\n"
    data += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(raw, 9))
    data += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(data)
    return data


# 3 x 2 RGBA: red, green, blue / white, half-transparent grey, black transparent.
rgba = png("rgba_3x2.png", 3, 2, 6, [
    [255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255],
    [255, 255, 255, 255, 128, 128, 128, 128, 0, 0, 0, 0],
])
# 2 x 2 RGB.
png("rgb_2x2.png", 2, 2, 2, [
    [10, 20, 30, 40, 50, 60],
    [70, 80, 90, 100, 110, 120],
])
# 3 x 2 grey.
png("grey_3x2.png", 3, 2, 0, [[0, 100, 200], [50, 150, 250]])
# 2 x 2 grey with alpha.
png("greyalpha_2x2.png", 2, 2, 4, [[10, 255, 20, 128], [30, 0, 40, 64]])
# The RGBA file cut in the middle of its image data.
with open("truncated.png", "wb") as f:
    f.write(rgba[:60])

# 8 x 8 colour JPEG: left half red, right half blue.
ppm = b"P6\n8 8\n255\n" + b"".join(
    bytes([255, 0, 0] * 4 + [0, 0, 255] * 4) for _ in range(8))
with open("colour_8x8.ppm", "wb") as f:
    f.write(ppm)
subprocess.run(["convert-im6", "colour_8x8.ppm", "-quality", "95", "colour_8x8.jpg"], check=True)
subprocess.run(["rm", "colour_8x8.ppm"], check=True)
