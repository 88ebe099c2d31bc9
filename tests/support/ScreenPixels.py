#!/usr/bin/env python3
# Reads the screen of the X display in DISPLAY straight from the server, fast enough to time
# a slide to a tenth of a second on a screen of any size (a shot of the whole root window of
# a 3840 x 2160 screen takes half a second). Commands:
#   at X,Y ...                the colour of each point, one "R G B" line each
#   share X Y W H R,G,B TOL   the share (0 to 1) of the rectangle's pixels whose every
#                             channel lies within TOL of R,G,B
#   until MS X,Y:R,G,B:TOL ...
#                             reads the points over and over, for at most MS, until each
#                             shows its colour within TOL per channel at once; prints "at"
#                             and the clock time (milliseconds since 1970) it first did, or
#                             "timeout" and the points' last colours
import ctypes
import sys
import time

x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XGetImage.restype = ctypes.c_void_p
x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                          ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
x11.XGetPixel.restype = ctypes.c_ulong
x11.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
x11.XDestroyImage.argtypes = [ctypes.c_void_p]
ALL_PLANES = 0xFFFFFFFF
Z_PIXMAP = 2

display = x11.XOpenDisplay(None)
if not display:
    print("no display", file=sys.stderr)
    sys.exit(2)
root = x11.XDefaultRootWindow(display)


def rectangle(x, y, w, h):
    """The pixels of the rectangle as (r, g, b), row by row; none when it leaves the screen."""
    image = x11.XGetImage(display, root, x, y, w, h, ALL_PLANES, Z_PIXMAP)
    if not image:
        return []
    pixels = []
    for j in range(h):
        for i in range(w):
            p = x11.XGetPixel(image, i, j)
            pixels.append(((p >> 16) & 255, (p >> 8) & 255, p & 255))
    x11.XDestroyImage(image)
    return pixels


command = sys.argv[1] if len(sys.argv) > 1 else ""
if command == "at":
    for point in sys.argv[2:]:
        x, y = (int(v) for v in point.split(","))
        got = rectangle(x, y, 1, 1)
        print("%d %d %d" % got[0] if got else "none")
elif command == "share" and len(sys.argv) == 8:
    x, y, w, h = (int(v) for v in sys.argv[2:6])
    want = [int(v) for v in sys.argv[6].split(",")]
    tolerance = int(sys.argv[7])
    got = rectangle(x, y, w, h)
    near = sum(1 for p in got if all(abs(p[c] - want[c]) <= tolerance for c in range(3)))
    print("%.3f" % (near / len(got)) if got else "none")
elif command == "until" and len(sys.argv) > 3:
    deadline = time.time() + int(sys.argv[2]) / 1000
    points = []
    for spec in sys.argv[3:]:
        at, colour, tolerance = spec.split(":")
        points.append(([int(v) for v in at.split(",")], [int(v) for v in colour.split(",")],
                       int(tolerance)))
    while True:
        now = time.time()
        seen = [rectangle(p[0][0], p[0][1], 1, 1) for p in points]
        if all(got and all(abs(got[0][c] - want[c]) <= tol for c in range(3))
               for got, (_, want, tol) in zip(seen, points)):
            print("at %d" % int(now * 1000))
            break
        if now > deadline:
            print("timeout " + ";".join("%d,%d,%d" % got[0] if got else "none" for got in seen))
            break
        time.sleep(0.02)
else:
    print("usage: at X,Y ... | share X Y W H R,G,B TOL | until MS X,Y:R,G,B:TOL ...",
          file=sys.stderr)
    sys.exit(100)
