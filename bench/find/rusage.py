#!/usr/bin/env python3
"""Runs a command and writes its CPU times, wall time and peak memory.

    rusage.py OUT COMMAND [ARG...]

Writes "USER SYS WALL PEAK FAULTS" to OUT: user and system seconds of the
command to the microsecond (GNU time prints hundredths), wall seconds, the
peak resident size in KiB and the minor page faults, as
versus_dlib.measure_usage takes them from wait4 (its standard output
dropped; when it fails, says so and exits).
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from versus_dlib import measure_usage  # noqa: E402


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    out, command = sys.argv[1], sys.argv[2:]
    wall, used = measure_usage(command)
    with open(out, "w") as f:
        f.write(f"{used.ru_utime:.6f} {used.ru_stime:.6f} {wall:.3f} {used.ru_maxrss} {used.ru_minflt}\n")


if __name__ == "__main__":
    main()
