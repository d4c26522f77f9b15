#!/usr/bin/python3
# A stand-in for a demo that takes SIGTERM as a request to close and does not follow it: prints
# "stand-in PID started", then "asked to close" at each request, and runs until it is killed. With
# "--events FILE" (as the folder scripts start the drag-and-drop demo, the folder first) it first
# reports that folder's rows, alpha.txt and beta.txt, in FILE, and then nothing more.
import os
import signal
import sys
import time


def asked(*_):
    print("asked to close", flush=True)


signal.signal(signal.SIGTERM, asked)
if "--events" in sys.argv:
    with open(sys.argv[sys.argv.index("--events") + 1], "a") as f:
        f.write("folder %s\nrow alpha.txt 10 10\nrow beta.txt 10 30\nrows alpha.txt beta.txt\n" % sys.argv[1])
print("stand-in %d started" % os.getpid(), flush=True)
while True:
    time.sleep(1)
