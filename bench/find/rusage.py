#!/usr/bin/env python3
"""Runs a command and writes its CPU times, wall time and peak memory.

    rusage.py OUT COMMAND [ARG...]

Writes "USER SYS WALL PEAK" to OUT: user and system seconds of the command
and its children to the microsecond (GNU time prints hundredths), wall
seconds, and the peak resident size in KiB. The command's standard streams
are left as they are; exits with the command's status.
"""
import os
import resource
import subprocess
import sys
import time


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    out, command = sys.argv[1], sys.argv[2:]
    started = time.monotonic()
    status = subprocess.call(command)
    wall = time.monotonic() - started
    used = resource.getrusage(resource.RUSAGE_CHILDREN)
    with open(out, "w") as f:
        f.write(f"{used.ru_utime:.6f} {used.ru_stime:.6f} {wall:.3f} {used.ru_maxrss}\n")
    sys.exit(status)


if __name__ == "__main__":
    main()
