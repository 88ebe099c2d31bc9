#!/usr/bin/env python3
# Reads the screen of the X display in DISPLAY straight from the server, fast enough to time
# a slide to a tenth of a second on a screen of any size: a look reads only the pixels of its
# points, one by one (a shot of the whole root window of a 3840 x 2160 screen takes half a
# second). Commands:
#   at X,Y ...                the colour of each point, one "R G B" line each
#   share X Y W H R,G,B TOL   the share (0 to 1) of the rectangle's pixels whose every
#                             channel lies within TOL of R,G,B
#   until MS X,Y:R,G,B:TOL ... [/ X,Y ...]
#                             looks at the points over and over, for at most MS, until each
#                             shows its colour within TOL per channel at once; prints "at",
#                             the clock time (milliseconds since 1970) of the first look that
#                             saw them, the longest gap between the starts of two looks and
#                             the colours of the points after "/" at that look; or "timeout",
#                             the points' last colours and that gap
#   during MS HOLD X,Y:R,G,B:TOL ... / X,Y ...
#                             looks at the points before "/" over and over while each shows
#                             its colour (for at most MS); prints "ended" and the clock time
#                             of the first look that did not see them all ("held" and the time
#                             of the last look when MS ran out, "never" when the first look did
#                             not see them), the longest gap between looks, and the colours of
#                             the points after "/" at the first look, and the last colours
#                             they kept for HOLD ms while the others showed theirs (the last
#                             they showed when none stayed that long)
#   looks N X,Y ...           looks at the points N times without pause; prints "look", the
#                             mean and the longest time of one look in milliseconds
# A colour is printed "R,G,B" ("none" off the screen); the colours of several points are
# joined by ";".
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
# The pause between two looks of a command that looks over and over.
PAUSE = 0.02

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


def point(text):
    return [int(v) for v in text.split(",")]


def spec(text):
    """A point to check, "X,Y:R,G,B:TOL", as (point, colour, tolerance)."""
    at, colour, tolerance = text.split(":")
    return point(at), point(colour), int(tolerance)


def look(points):
    """The colour of each point, None off the screen."""
    return [(rectangle(p[0], p[1], 1, 1) or [None])[0] for p in points]


def shows(seen, specs):
    return all(got and all(abs(got[c] - want[c]) <= tol for c in range(3))
               for got, (_, want, tol) in zip(seen, specs))


def colours(seen):
    return ";".join("%d,%d,%d" % got if got else "none" for got in seen)


class Looks:
    """Looks at points over and over, keeping the longest gap between two looks."""

    def __init__(self, points):
        self.points = points
        self.last = None
        self.gap = 0.0

    def __call__(self):
        now = time.time()
        if self.last is not None:
            self.gap = max(self.gap, now - self.last)
        self.last = now
        return now, look(self.points)

    def gap_ms(self):
        return "%d" % round(self.gap * 1000)


command = sys.argv[1] if len(sys.argv) > 1 else ""
args = sys.argv[2:]
if command == "at":
    for got in look([point(a) for a in args]):
        print("%d %d %d" % got if got else "none")
elif command == "share" and len(args) == 6:
    x, y, w, h = (int(v) for v in args[:4])
    want = point(args[4])
    tolerance = int(args[5])
    got = rectangle(x, y, w, h)
    near = sum(1 for p in got if all(abs(p[c] - want[c]) <= tolerance for c in range(3)))
    print("%.3f" % (near / len(got)) if got else "none")
elif command == "until" and len(args) > 1:
    deadline = time.time() + int(args[0]) / 1000
    cut = args.index("/") if "/" in args else len(args)
    specs = [spec(a) for a in args[1:cut]]
    looks = Looks([s[0] for s in specs] + [point(a) for a in args[cut + 1:]])
    while True:
        now, seen = looks()
        if shows(seen, specs):
            print("at %d %s %s" % (int(now * 1000), looks.gap_ms(),
                                   colours(seen[len(specs):])))
            break
        if now > deadline:
            print("timeout %s %s" % (colours(seen[:len(specs)]), looks.gap_ms()))
            break
        time.sleep(PAUSE)
elif command == "during" and len(args) > 3 and "/" in args:
    deadline = time.time() + int(args[0]) / 1000
    hold = int(args[1]) / 1000
    cut = args.index("/")
    specs = [spec(a) for a in args[2:cut]]
    watched = [point(a) for a in args[cut + 1:]]
    looks = Looks([s[0] for s in specs] + watched)
    first = kept = last = None
    since = 0.0
    word = "held"
    while True:
        now, seen = looks()
        if not shows(seen[:len(specs)], specs):
            word = "ended" if first else "never"
            break
        if seen[len(specs):] != last:
            last = seen[len(specs):]
            since = now
        first = first or last
        if now - since >= hold:
            kept = last
        if now > deadline:
            break
        time.sleep(PAUSE)
    print("%s %d %s %s %s" % (word, int(now * 1000), looks.gap_ms(),
                              colours(first) if first else "none",
                              colours(kept or last) if first else "none"))
elif command == "looks" and len(args) > 1:
    points = [point(a) for a in args[1:]]
    times = []
    for _ in range(int(args[0])):
        start = time.perf_counter()
        look(points)
        times.append(time.perf_counter() - start)
    print("look %.2f %.2f" % (1000 * sum(times) / len(times), 1000 * max(times)))
else:
    print("usage: at X,Y ... | share X Y W H R,G,B TOL | until MS X,Y:R,G,B:TOL ... [/ X,Y ...] |"
          " during MS HOLD X,Y:R,G,B:TOL ... / X,Y ... | looks N X,Y ...", file=sys.stderr)
    sys.exit(100)
