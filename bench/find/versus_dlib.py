#!/usr/bin/env python3
"""velmar-find against dlib's own frontal detector on the same real photos.

    python3 bench/find/versus_dlib.py [BUILD_DIR] [--photos N] [--runs R]

Picks, at run time, the photos of 1 to 5 megapixels among dlib's sample
photos and then among the Caltech WebFaces photos (in name order) until N
(default 30) are found, and runs on that list, interleaved run by run (R runs,
default 3):

- dlib: `dlib_frontal_find` (dlib's built-in frontal detector, one pyramid_up,
  serial);
- velmar-find with default options and all jobs (-j unset);
- velmar-find -j 1.

Each run is one process; wall time, CPU time (user + system of all threads)
and peak resident memory come from wait4. Prints the load average at start
and end, OMP_WAIT_POLICY, the median of each figure and the ratios of the
medians (velmar-find / dlib) as Markdown.
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CACHE = os.environ.get("VELMAR_CACHE", "/var/cache/velmar")
SAMPLES = os.path.join(CACHE, "src/dlib/examples/faces")
CALTECH = os.environ.get("VELMAR_CALTECH_IMAGES", "/work/shared/data/caltech_webfaces/images")


def size_of(path):
    out = subprocess.run(["identify", "-ping", "-format", "%w %h", path + "[0]"],
                         capture_output=True, text=True)
    if out.returncode != 0:
        return None
    w, h = out.stdout.split()
    return int(w), int(h)


def pick_photos(count):
    picked = []
    for folder in (SAMPLES, CALTECH):
        if not os.path.isdir(folder):
            continue
        for name in sorted(os.listdir(folder)):
            if len(picked) == count:
                return picked
            if not name.lower().endswith((".jpg", ".jpeg", ".png")):
                continue
            path = os.path.join(folder, name)
            size = size_of(path)
            if size and 1e6 <= size[0] * size[1] <= 5e6:
                picked.append((path, size[0] * size[1]))
    return picked


def measure_usage(argv, env=None):
    """Runs argv (with env added to the environment); returns the wall time
    and the child's resource usage from wait4. Exits when it fails."""
    start = time.monotonic()
    proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                            env=dict(os.environ, **(env or {})))
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - start
    err = proc.stderr.read().decode(errors="replace")
    proc.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("failed: %s\n%s" % (" ".join(argv), err))
    return wall, usage


def measure(argv):
    wall, usage = measure_usage(argv)
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024.0


def main():
    args = sys.argv[1:]
    build = os.path.join(ROOT, "build")
    count, runs = 30, 3
    while args:
        a = args.pop(0)
        if a == "--photos":
            count = int(args.pop(0))
        elif a == "--runs":
            runs = int(args.pop(0))
        else:
            build = a
    find = os.path.join(build, "app/find/velmar-find")
    dlib_find = os.path.join(build, "bench/dlib_frontal_find")

    photos = pick_photos(count)
    mp = sum(p for _, p in photos) / 1e6
    load_start = os.getloadavg()
    with tempfile.TemporaryDirectory() as scratch:
        out = os.path.join(scratch, "faces.csv")
        paths = [p for p, _ in photos]
        variants = [
            ("dlib frontal, one pyramid_up, serial", [dlib_find] + paths),
            ("velmar-find, default options, all jobs",
             [find, "--engine", "hog", "-q", "--csv", "--models", os.path.join(ROOT, "models"), "-o", out] + paths),
            ("velmar-find, default options, -j 1",
             [find, "--engine", "hog", "-q", "--csv", "-j", "1", "--models", os.path.join(ROOT, "models"), "-o", out]
             + paths),
        ]
        figures = {name: [] for name, _ in variants}
        for _ in range(runs):
            for name, argv in variants:
                figures[name].append(measure(argv))
    load_end = os.getloadavg()

    print("%d photos, %.1f MP in all (%.2f MP on average); %d runs, interleaved; medians"
          % (len(photos), mp, mp / max(len(photos), 1), runs))
    print("OMP_WAIT_POLICY=%s; load average at start %.2f %.2f %.2f, at end %.2f %.2f %.2f; %d processors"
          % (os.environ.get("OMP_WAIT_POLICY", "(unset)"), *load_start, *load_end, os.cpu_count()))
    print()
    print("| program | wall (s) | CPU (s) | peak memory (MiB) | wall / dlib | CPU / dlib | memory / dlib |")
    print("|---|---:|---:|---:|---:|---:|---:|")
    base = None
    for name, _ in variants:
        wall = statistics.median(f[0] for f in figures[name])
        cpu = statistics.median(f[1] for f in figures[name])
        mem = statistics.median(f[2] for f in figures[name])
        if base is None:
            base = (wall, cpu, mem)
        print("| %s | %.2f | %.2f | %.0f | %.2f | %.2f | %.2f |"
              % (name, wall, cpu, mem, wall / base[0], cpu / base[1], mem / base[2]))


if __name__ == "__main__":
    main()
