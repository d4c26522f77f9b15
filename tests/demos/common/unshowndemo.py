#!/usr/bin/python3
# unshowndemo.py NAME ARGUMENT...: stands for a demo whose window is made but not shown (it was
# hidden, or is closing): it makes an X window named NAME that tells its process id (_NET_WM_PID, as
# the demos' windows do) and never maps it, saves its "picture" where --save says, prints "rows: 0",
# and runs until it is ended or the milliseconds of --exit-after have passed (150 s at most, so that
# a test it is left to ends all the same).
import ctypes
import os
import sys
import time

args = sys.argv[2:]
save = args[args.index("--save") + 1] if "--save" in args else None
exit_after = int(args[args.index("--exit-after") + 1]) if "--exit-after" in args else 300000

from xcalls import x

d = x.XOpenDisplay(None)
if not d:
    sys.exit("unshowndemo.py: no display")
screen = x.XDefaultScreen(d)
win = x.XCreateSimpleWindow(d, x.XRootWindow(d, screen), 0, 0, 640, 480, 0, 0, 0x808080)
x.XStoreName(d, win, sys.argv[1].encode())
pid = ctypes.c_long(os.getpid())
XA_CARDINAL, PropModeReplace = 6, 0
x.XChangeProperty(d, win, x.XInternAtom(d, b"_NET_WM_PID", 0), XA_CARDINAL, 32, PropModeReplace,
                  ctypes.byref(pid), 1)
x.XSync(d, 0)
if save:
    with open(save, "wb") as f:
        f.write(b"picture")
print("rows: 0", flush=True)
time.sleep(min(exit_after / 1000, 150))
