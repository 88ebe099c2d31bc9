"""An X client that keeps one named window up while it makes and drops unnamed windows as
fast as the server takes them, as Wine does with windows of its own; a second named window
comes up after a delay. Prints "ready" once the first named window is mapped.

Usage: WindowChurn.py NAME LATE_NAME LATE_SECONDS SECONDS
"""
import ctypes
import sys
import time

x = ctypes.CDLL("libX11.so.6")
display_p = ctypes.c_void_p
window = ctypes.c_ulong
x.XOpenDisplay.restype = display_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XDefaultRootWindow.restype = window
x.XDefaultRootWindow.argtypes = [display_p]
x.XCreateSimpleWindow.restype = window
x.XCreateSimpleWindow.argtypes = [display_p, window] + [ctypes.c_int] * 2 + [ctypes.c_uint] * 3 + [
    ctypes.c_ulong] * 2
x.XStoreName.argtypes = [display_p, window, ctypes.c_char_p]
x.XMapWindow.argtypes = [display_p, window]
x.XDestroyWindow.argtypes = [display_p, window]
x.XSync.argtypes = [display_p, ctypes.c_int]


def main():
    name, late_name, late_seconds, seconds = sys.argv[1], sys.argv[2], float(sys.argv[3]), float(
        sys.argv[4])
    d = x.XOpenDisplay(None)
    if not d:
        sys.exit("no X display")
    root = x.XDefaultRootWindow(d)

    def named(text):
        w = x.XCreateSimpleWindow(d, root, 0, 0, 40, 40, 0, 0, 0)
        x.XStoreName(d, w, text.encode())
        x.XMapWindow(d, w)
        x.XSync(d, 0)
        return w

    named(name)
    print("ready", flush=True)
    start = time.monotonic()
    late = None
    while time.monotonic() - start < seconds:
        if late is None and time.monotonic() - start >= late_seconds:
            late = named(late_name)
        churn = [x.XCreateSimpleWindow(d, root, 0, 0, 10, 10, 0, 0, 0) for _ in range(50)]
        for w in churn:
            x.XMapWindow(d, w)
        x.XSync(d, 0)
        for w in churn:
            x.XDestroyWindow(d, w)
        x.XSync(d, 0)


main()
