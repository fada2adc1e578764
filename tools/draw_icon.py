"""Draws the executable's icon from its drawing at every size of the icon group and writes the
images, as 32-bit PNG, into one icon file.

    draw_icon.py DRAWING.svg OUT.ico

The drawing is a small SVG of which only what it needs is understood: <rect> (x, y, width,
height, rx), <circle> (cx, cy, r) and <polygon> (points), each with fill="#rrggbb" and an optional
fill-opacity, painted in document order on a transparent square the size of the viewBox. Edges are
smoothed by sampling every pixel on a grid of points. Python's standard library alone.
"""

import math
import struct
import sys
import xml.etree.ElementTree as ET
import zlib

SIZES = (16, 24, 32, 48, 64, 128, 256)
SAMPLES = 4  # per pixel and axis


def colour(text):
    if len(text) != 7 or text[0] != "#":
        raise ValueError(f"colour {text!r}: only #rrggbb is understood")
    return tuple(int(text[i:i + 2], 16) / 255 for i in (1, 3, 5))


def number(element, name, default=None):
    value = element.get(name)
    if value is None:
        if default is None:
            raise ValueError(f"<{element.tag}> needs {name}")
        return default
    return float(value)


def rect_spans(e):
    x, y = number(e, "x", 0), number(e, "y", 0)
    w, h, rx = number(e, "width"), number(e, "height"), min(number(e, "rx", 0), number(e, "width") / 2)

    def spans(sy):
        if not y <= sy < y + h:
            return []
        corner = max(y + rx - sy, sy - (y + h - rx), 0)
        inset = rx - math.sqrt(max(rx * rx - corner * corner, 0)) if corner else 0
        return [(x + inset, x + w - inset)]

    return spans


def circle_spans(e):
    cx, cy, r = number(e, "cx"), number(e, "cy"), number(e, "r")

    def spans(sy):
        dy = sy - cy
        if abs(dy) >= r:
            return []
        half = math.sqrt(r * r - dy * dy)
        return [(cx - half, cx + half)]

    return spans


def polygon_spans(e):
    values = [float(v) for v in e.get("points", "").replace(",", " ").split()]
    if len(values) < 6 or len(values) % 2:
        raise ValueError("<polygon> needs three points or more")
    points = list(zip(values[0::2], values[1::2]))
    edges = list(zip(points, points[1:] + points[:1]))

    def spans(sy):
        xs = sorted(x0 + (sy - y0) * (x1 - x0) / (y1 - y0)
                    for (x0, y0), (x1, y1) in edges if (y0 <= sy < y1) or (y1 <= sy < y0))
        return list(zip(xs[0::2], xs[1::2]))  # even-odd rule

    return spans


SHAPES = {"rect": rect_spans, "circle": circle_spans, "polygon": polygon_spans}


def read_drawing(path):
    root = ET.parse(path).getroot()
    view = [float(v) for v in root.get("viewBox", "").replace(",", " ").split()]
    if len(view) != 4 or view[2] != view[3]:
        raise ValueError("the drawing needs a square viewBox")
    shapes = []
    for e in root:
        tag = e.tag.rsplit("}", 1)[-1]
        if tag not in SHAPES:
            continue
        rgb = colour(e.get("fill", ""))
        shapes.append((SHAPES[tag](e), rgb, float(e.get("fill-opacity", 1))))
    return view, shapes


def rasterise(view, shapes, size):
    """The drawing at size x size pixels: rows of (r, g, b, a) bytes."""
    left, top, extent, _ = view
    n = size * SAMPLES
    step = extent / n
    pixels = [[0.0] * (size * 4) for _ in range(size)]
    for row in range(n):
        sy = top + (row + 0.5) * step
        # Premultiplied colour and alpha of every sample in this row.
        pr, pg, pb, pa = [0.0] * n, [0.0] * n, [0.0] * n, [0.0] * n
        for spans, (r, g, b), opacity in shapes:
            for x0, x1 in spans(sy):
                first = max(0, math.ceil((x0 - left) / step - 0.5))
                last = min(n, math.ceil((x1 - left) / step - 0.5))
                if first >= last:
                    continue
                if opacity >= 1:
                    count = last - first
                    pr[first:last], pg[first:last] = [r] * count, [g] * count
                    pb[first:last], pa[first:last] = [b] * count, [1.0] * count
                    continue
                keep = 1 - opacity
                for i in range(first, last):
                    pr[i] = r * opacity + pr[i] * keep
                    pg[i] = g * opacity + pg[i] * keep
                    pb[i] = b * opacity + pb[i] * keep
                    pa[i] = opacity + pa[i] * keep
        out = pixels[row // SAMPLES]
        for x in range(size):
            s = slice(x * SAMPLES, (x + 1) * SAMPLES)
            out[4 * x] += sum(pr[s])
            out[4 * x + 1] += sum(pg[s])
            out[4 * x + 2] += sum(pb[s])
            out[4 * x + 3] += sum(pa[s])
    rows = []
    for sums in pixels:
        row = bytearray()
        for x in range(size):
            r, g, b, a = sums[4 * x:4 * x + 4]
            row += bytes((round(255 * r / a), round(255 * g / a), round(255 * b / a),
                          round(255 * a / SAMPLES ** 2)) if a else (0, 0, 0, 0))
        rows.append(bytes(row))
    return rows


def png(rows):
    size = len(rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    image = zlib.compress(b"".join(b"\0" + r for r in rows), 9)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", image) + chunk(b"IEND", b"")


def icon_file(images):
    """An icon file of PNG images, each given with its size."""
    head = struct.pack("<HHH", 0, 1, len(images))
    offset = len(head) + 16 * len(images)
    entries, data = b"", b""
    for size, image in images:
        side = 0 if size == 256 else size  # 256 is written as 0
        entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(image), offset + len(data))
        data += image
    return head + entries + data


def main(argv):
    if len(argv) != 3:
        sys.exit(__doc__)
    view, shapes = read_drawing(argv[1])
    images = [(size, png(rasterise(view, shapes, size))) for size in SIZES]
    with open(argv[2], "wb") as f:
        f.write(icon_file(images))


if __name__ == "__main__":
    main(sys.argv)
