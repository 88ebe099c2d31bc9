#!/usr/bin/env python3
# Writes GFX pictures for the player's end-to-end scripts: the signature "RXGF", a
# little-endian 16-bit count of fields, each field a 16-bit length and its UTF-8 name and a
# 16-bit length and its UTF-8 value ("File", the original file's name, "Width", "Height" and
# "OriginalSize", the BMP's byte count), then the whole BMP raw-deflated (no zlib header) to
# the end. Commands:
#   wrap BMP OUT NAME        the BMP file as it is, its sides read from its header
#   solid W H R,G,B OUT NAME a 24-bit BMP of W x H all of one colour, deflated a band of rows
#                            at a time: a picture of 24 MP costs a few hundred kilobytes of
#                            memory, never its 72 MB
import struct
import sys
import zlib


def text(value):
    data = value.encode()
    return struct.pack("<H", len(data)) + data


def write(out, name, width, height, size, chunks):
    """Writes the container: the fields, then the BMP's bytes from chunks deflated."""
    fields = [("File", name), ("Width", str(width)), ("Height", str(height)),
              ("OriginalSize", str(size))]
    packer = zlib.compressobj(9, zlib.DEFLATED, -15)
    with open(out, "wb") as f:
        f.write(b"RXGF" + struct.pack("<H", len(fields)))
        f.write(b"".join(text(k) + text(v) for k, v in fields))
        for chunk in chunks:
            f.write(packer.compress(chunk))
        f.write(packer.flush())


def solid_rows(width, height, colour):
    """A bottom-up 24-bit BMP of one colour: its headers, then bands of its rows."""
    row = bytes(reversed(colour)) * width
    row += b"\0" * (-len(row) % 4)
    pixels = len(row) * height
    yield (b"BM" + struct.pack("<IHHI", 54 + pixels, 0, 0, 54) +
           struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, pixels, 2835, 2835, 0, 0))
    band = 64
    for first in range(0, height, band):
        yield row * min(band, height - first)


command = sys.argv[1] if len(sys.argv) > 1 else ""
args = sys.argv[2:]
if command == "wrap" and len(args) == 3:
    bmp = open(args[0], "rb").read()
    width, height = struct.unpack("<ii", bmp[18:26])
    write(args[1], args[2], width, abs(height), len(bmp), [bmp])
elif command == "solid" and len(args) == 5:
    width, height = int(args[0]), int(args[1])
    colour = [int(v) for v in args[2].split(",")]
    row_bytes = (3 * width + 3) // 4 * 4
    write(args[3], args[4], width, height, 54 + row_bytes * height,
          solid_rows(width, height, colour))
else:
    print("usage: wrap BMP OUT NAME | solid W H R,G,B OUT NAME", file=sys.stderr)
    sys.exit(100)
