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
#   noisy W H R,G,B NOISE TRAIL OUT NAME
#                            a 24-bit BMP of W x H of one colour, each channel of each pixel off
#                            by up to NOISE either way (the same noise every time), so that it
#                            deflates to about half its bytes, then TRAIL bytes of no meaning
#                            after the deflate data, as a file padded by its writer ends
#   endless W H ZEROS OUT NAME
#                            a header that claims W x H around a BMP of 1 x 1, whose deflate data
#                            goes on with ZEROS zero bytes after it, deflated a block at a time
#   fields COUNT BYTES OUT NAME
#                            the four fields of a 1 x 1 picture, then COUNT more of BYTES bytes
#                            each (its lengths, a name and a value), and no picture after them
import random
import struct
import sys
import zlib


def text(value):
    data = value.encode()
    return struct.pack("<H", len(data)) + data


def header(name, width, height, size, more=0):
    """The signature and the four fields, the count saying that more fields follow them."""
    fields = [("File", name), ("Width", str(width)), ("Height", str(height)),
              ("OriginalSize", str(size))]
    return (b"RXGF" + struct.pack("<H", len(fields) + more) +
            b"".join(text(k) + text(v) for k, v in fields))


def write(out, name, width, height, size, chunks, tail=b""):
    """Writes the container: the fields, then the BMP's bytes from chunks deflated, then
    tail."""
    packer = zlib.compressobj(9, zlib.DEFLATED, -15)
    with open(out, "wb") as f:
        f.write(header(name, width, height, size))
        for chunk in chunks:
            f.write(packer.compress(chunk))
        f.write(packer.flush())
        f.write(tail)


def row_bytes(width):
    """The bytes of one row of a 24-bit BMP, padded to four."""
    return (3 * width + 3) // 4 * 4


def bmp_size(width, height):
    return 54 + row_bytes(width) * height


def bmp_headers(width, height):
    """The file and info headers of a bottom-up 24-bit BMP."""
    pixels = row_bytes(width) * height
    return (b"BM" + struct.pack("<IHHI", 54 + pixels, 0, 0, 54) +
            struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, pixels, 2835, 2835, 0, 0))


# The rows of a band, so that no chunk holds a whole large picture.
BAND = 64


def solid_rows(width, height, colour):
    """A bottom-up 24-bit BMP of one colour: its headers, then bands of its rows."""
    row = bytes(reversed(colour)) * width
    row += b"\0" * (-len(row) % 4)
    yield bmp_headers(width, height)
    for first in range(0, height, BAND):
        yield row * min(BAND, height - first)


def noisy_rows(width, height, colour, noise, generator):
    """A bottom-up 24-bit BMP of one colour under noise: its headers, then bands of rows."""
    spread = 2 * noise + 1
    # A random byte k puts k % spread - noise on the channel, kept within 0 to 255.
    tables = [bytes(min(255, max(0, c + k % spread - noise)) for k in range(256))
              for c in reversed(colour)]
    padding = b"\0" * (row_bytes(width) - 3 * width)
    yield bmp_headers(width, height)
    for first in range(0, height, BAND):
        band = bytearray()
        for _ in range(min(BAND, height - first)):
            row = bytearray(generator.randbytes(3 * width))
            for c in range(3):
                row[c::3] = bytes(row[c::3]).translate(tables[c])
            band += row + padding
        yield bytes(band)


def endless_rows(zeros):
    """A white BMP of 1 x 1, then the zero bytes a block at a time."""
    yield bmp_headers(1, 1) + b"\xff\xff\xff\0"
    block = bytes(1 << 20)
    for _ in range(zeros // len(block)):
        yield block
    yield bytes(zeros % len(block))


def write_fields(out, name, count, length):
    """A header of a 1 x 1 picture with count further fields of length bytes, all alike."""
    key = "Comment"
    field = text(key) + text("x" * (length - 4 - len(key)))
    with open(out, "wb") as f:
        f.write(header(name, 1, 1, bmp_size(1, 1), count))
        for _ in range(count):
            f.write(field)


command = sys.argv[1] if len(sys.argv) > 1 else ""
args = sys.argv[2:]
if command == "wrap" and len(args) == 3:
    bmp = open(args[0], "rb").read()
    width, height = struct.unpack("<ii", bmp[18:26])
    write(args[1], args[2], width, abs(height), len(bmp), [bmp])
elif command == "solid" and len(args) == 5:
    width, height = int(args[0]), int(args[1])
    colour = [int(v) for v in args[2].split(",")]
    write(args[3], args[4], width, height, bmp_size(width, height),
          solid_rows(width, height, colour))
elif command == "noisy" and len(args) == 7:
    width, height = int(args[0]), int(args[1])
    colour = [int(v) for v in args[2].split(",")]
    noise, trail = int(args[3]), int(args[4])
    generator = random.Random(1)
    rows = noisy_rows(width, height, colour, noise, generator)
    write(args[5], args[6], width, height, bmp_size(width, height), rows,
          generator.randbytes(trail))
elif command == "endless" and len(args) == 5:
    width, height = int(args[0]), int(args[1])
    write(args[3], args[4], width, height, bmp_size(width, height), endless_rows(int(args[2])))
elif command == "fields" and len(args) == 4:
    write_fields(args[2], args[3], int(args[0]), int(args[1]))
else:
    print("usage: wrap BMP OUT NAME | solid W H R,G,B OUT NAME |"
          " noisy W H R,G,B NOISE TRAIL OUT NAME | endless W H ZEROS OUT NAME |"
          " fields COUNT BYTES OUT NAME", file=sys.stderr)
    sys.exit(100)
