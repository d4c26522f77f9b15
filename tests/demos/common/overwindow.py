#!/usr/bin/python3
# overwindow.py NAME: a plain window of another program, named NAME and as large as the screen, that
# lies over each window another program shows after it: when one is mapped, it raises itself once, as
# a window shown after that one would lie (a second demo of the same name started meanwhile, a
# message of another program). Prints "shown" once it is mapped, "over" each time it raised itself,
# and "took click" or "took key" for each press that reached it. Runs until it is ended.
import ctypes
import sys

from xcalls import x

KeyPressMask, ButtonPressMask, StructureNotifyMask, SubstructureNotifyMask = 1 << 0, 1 << 2, 1 << 17, 1 << 19
KeyPress, ButtonPress, MapNotify = 2, 4, 19

d = x.XOpenDisplay(None)
if not d:
    sys.exit("overwindow.py: no display")
screen = x.XDefaultScreen(d)
root = x.XRootWindow(d, screen)
win = x.XCreateSimpleWindow(d, root, 0, 0, x.XDisplayWidth(d, screen), x.XDisplayHeight(d, screen), 0, 0, 0x808080)
x.XStoreName(d, win, sys.argv[1].encode())
x.XSelectInput(d, win, StructureNotifyMask | ButtonPressMask | KeyPressMask)
x.XSelectInput(d, root, SubstructureNotifyMask)
x.XMapRaised(d, win)
x.XFlush(d)

# XEvent: int type; ... an XMapEvent has the mapped window after type, serial, send_event, display
# and event (at byte 40 on 64-bit systems).
event = (ctypes.c_long * 24)()
shown = False
while True:
    x.XNextEvent(d, event)
    kind = event[0] & 0xFFFFFFFF
    if kind == MapNotify:
        mapped = event[5]
        if mapped == win:
            if not shown:
                print("shown", flush=True)
            shown = True
        elif event[4] == root:  # (reported to the root: a window of another program)
            x.XRaiseWindow(d, win)
            x.XFlush(d)
            print("over", flush=True)
    elif kind in (ButtonPress, KeyPress):
        print("took", "click" if kind == ButtonPress else "key", flush=True)
