#!/usr/bin/env python3
"""Draws the application icon at every size the desktop needs.

The picture is described once, as shapes in a unit square, and rendered at
each size from their signed distances, so every size is anti-aliased from
the vector form rather than scaled from another bitmap.

Writes desktop-icons/{32x32,128x128,128x128@2x,icon}.png, desktop-icons/icon.ico
and manifest/src/default_icon_rgba.inc (the 16 x 16 pixels the window shell
uses as the default window icon, identical to the .ico's 16 x 16 image).

Usage: generate_icons.py [--repo DIR] [--preview FILE SIZE]
"""

import argparse
import math
import os
import struct
import zlib

# Colours, straight RGB.
CRIMSON_LIGHT = (0xE5, 0x3A, 0x57)
CRIMSON_DARK = (0x86, 0x10, 0x2C)
GAVEL_PINK = (0xFC, 0xD9, 0xE1)
GAVEL_BAND = (0xF2, 0xB3, 0xC3)
TEAL = (0x1F, 0xB5, 0xA8)
RING_DARK = (0x10, 0x2E, 0x33)

ICO_SIZES = (16, 24, 32, 48, 64, 128, 256)


# --- signed distances, in unit-square coordinates (negative inside) ---------

def rounded_box(px, py, cx, cy, half_w, half_h, radius):
    qx = abs(px - cx) - (half_w - radius)
    qy = abs(py - cy) - (half_h - radius)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - radius


def rotated_box(px, py, cx, cy, angle, half_len, half_thick, radius):
    """A rounded box whose long axis points along `angle` (radians)."""
    c, s = math.cos(angle), math.sin(angle)
    dx, dy = px - cx, py - cy
    along = dx * c + dy * s
    across = -dx * s + dy * c
    return rounded_box(along, across, 0.0, 0.0, half_len, half_thick, radius)


def capsule(px, py, ax, ay, bx, by, radius):
    abx, aby = bx - ax, by - ay
    t = ((px - ax) * abx + (py - ay) * aby) / (abx * abx + aby * aby)
    t = min(max(t, 0.0), 1.0)
    return math.hypot(px - (ax + t * abx), py - (ay + t * aby)) - radius


def ring(px, py, cx, cy, radius, thickness):
    return abs(math.hypot(px - cx, py - cy) - radius) - thickness / 2


# --- the picture -------------------------------------------------------------

DIAGONAL = math.pi / 4          # top left to bottom right
HEAD_CENTRE = (0.40, 0.31)
HEAD_HALF_LEN = 0.17
HANDLE_DIR = (-math.sqrt(0.5), math.sqrt(0.5))  # down and to the left
RING_CENTRE = (0.745, 0.745)
RING_RADIUS = 0.085
RING_THICK = 0.05


def background(px, py, pixel):
    # The margin is a whole number of pixels so the straight edges stay crisp
    # at the small sizes.
    half = 0.5 - round(0.03 / pixel) * pixel
    return rounded_box(px, py, 0.5, 0.5, half, half, 0.2)


def gradient(px, py):
    t = min(max((px + py - 0.06) / 1.88, 0.0), 1.0)
    return tuple(a + (b - a) * t for a, b in zip(CRIMSON_LIGHT, CRIMSON_DARK))


def gavel_head(px, py):
    hx, hy = HEAD_CENTRE
    return rotated_box(px, py, hx, hy, DIAGONAL, HEAD_HALF_LEN, 0.075, 0.03)


def gavel_bands(px, py):
    """The two collars near the ends of the head, slightly proud of it."""
    hx, hy = HEAD_CENTRE
    c, s = math.cos(DIAGONAL), math.sin(DIAGONAL)
    distances = []
    for offset in (-0.105, 0.105):
        bx, by = hx + offset * c, hy + offset * s
        distances.append(rotated_box(px, py, bx, by, DIAGONAL, 0.022, 0.088, 0.012))
    return min(distances)


def gavel_handle(px, py):
    hx, hy = HEAD_CENTRE
    ex, ey = hx + 0.33 * HANDLE_DIR[0], hy + 0.33 * HANDLE_DIR[1]
    return capsule(px, py, hx, hy, ex, ey, 0.038)


def teal_bar(px, py):
    cx, cy = RING_CENTRE
    start = (0.30, 0.745)
    return capsule(px, py, start[0], start[1], cx - RING_RADIUS - 0.025, cy, 0.045)


def dark_ring(px, py):
    cx, cy = RING_CENTRE
    return ring(px, py, cx, cy, RING_RADIUS, RING_THICK)


# Painted in order, each over the ones before it.
LAYERS = (
    (gavel_handle, lambda x, y: GAVEL_PINK),
    (gavel_head, lambda x, y: GAVEL_PINK),
    (gavel_bands, lambda x, y: GAVEL_BAND),
    (teal_bar, lambda x, y: TEAL),
    (dark_ring, lambda x, y: RING_DARK),
)


def coverage(distance, pixel):
    return min(max(0.5 - distance / pixel, 0.0), 1.0)


def render(size):
    """Straight-alpha RGBA rows, top to bottom, as bytes."""
    pixel = 1.0 / size
    out = bytearray()
    for row in range(size):
        py = (row + 0.5) * pixel
        for col in range(size):
            px = (col + 0.5) * pixel
            alpha = coverage(background(px, py, pixel), pixel)
            if alpha <= 0.0:
                out += b"\0\0\0\0"
                continue
            colour = list(gradient(px, py))
            for shape, paint in LAYERS:
                a = coverage(shape(px, py), pixel)
                if a > 0.0:
                    top = paint(px, py)
                    colour = [c + (t - c) * a for c, t in zip(colour, top)]
            out += bytes(int(round(c)) for c in colour) + bytes([int(round(alpha * 255))])
    # A fully transparent pixel carries no colour.
    for i in range(0, len(out), 4):
        if out[i + 3] == 0:
            out[i:i + 4] = b"\0\0\0\0"
    return bytes(out)


# --- file formats ------------------------------------------------------------

def png(size, rgba):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    stride = size * 4
    raw = b"".join(b"\0" + rgba[r * stride:(r + 1) * stride] for r in range(size))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def ico_bitmap(size, rgba):
    """A 32 bpp DIB: header, bottom-up BGRA rows, then the 1 bpp AND mask."""
    mask_stride = ((size + 31) // 32) * 4
    pixels = bytearray()
    mask = bytearray()
    for row in reversed(range(size)):
        bits = bytearray(mask_stride)
        for col in range(size):
            r, g, b, a = rgba[(row * size + col) * 4:(row * size + col) * 4 + 4]
            pixels += bytes((b, g, r, a))
            if a == 0:
                bits[col // 8] |= 0x80 >> (col % 8)
        mask += bits
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0)
    return header + bytes(pixels) + bytes(mask)


def ico(images):
    """`images`: (size, rgba) pairs; the 256 image is stored as PNG."""
    entries = [(size, png(size, rgba) if size >= 256 else ico_bitmap(size, rgba)) for size, rgba in images]
    offset = 6 + 16 * len(entries)
    directory = struct.pack("<HHH", 0, 1, len(entries))
    data = b""
    for size, blob in entries:
        edge = 0 if size >= 256 else size
        directory += struct.pack("<BBBBHHII", edge, edge, 0, 0, 1, 32, len(blob), offset + len(data))
        data += blob
    return directory + data


def c_array(rgba):
    lines = []
    for i in range(0, len(rgba), 16):
        lines.append(" ".join("0x%02x," % b for b in rgba[i:i + 16]))
    return "// Generated by tools/icons/generate_icons.py; do not edit.\n" + "\n".join(lines) + "\n"


def write(path, data):
    mode = "w" if isinstance(data, str) else "wb"
    with open(path, mode) as f:
        f.write(data)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("--repo", default=os.path.normpath(os.path.join(here, "..", "..")))
    parser.add_argument("--preview", nargs=2, metavar=("FILE", "SIZE"))
    args = parser.parse_args()

    if args.preview:
        size = int(args.preview[1])
        write(args.preview[0], png(size, render(size)))
        return

    icons = os.path.join(args.repo, "desktop-icons")
    os.makedirs(icons, exist_ok=True)
    rendered = {size: render(size) for size in sorted(set(ICO_SIZES) | {512})}
    write(os.path.join(icons, "32x32.png"), png(32, rendered[32]))
    write(os.path.join(icons, "128x128.png"), png(128, rendered[128]))
    write(os.path.join(icons, "128x128@2x.png"), png(256, rendered[256]))
    write(os.path.join(icons, "icon.png"), png(512, rendered[512]))
    write(os.path.join(icons, "icon.ico"), ico([(s, rendered[s]) for s in ICO_SIZES]))
    write(os.path.join(args.repo, "manifest", "src", "default_icon_rgba.inc"), c_array(rendered[16]))


if __name__ == "__main__":
    main()
