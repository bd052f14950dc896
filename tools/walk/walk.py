#!/usr/bin/env python3
"""Counts a reader's walk through the sources from a call trace (call_trace.cpp).

    walk.py BINARY TRACE SOURCE_ROOT [--layers a,b,...] [--sequence]

Each function's first entry takes the reader to the file that defines it, and
its return takes the reader back to its caller's file; only the project's own
layers count (app, detection, recognition, features, neural, imageio,
dataset), or those --layers names. Prints the files entered, the jumps between files, the jumps back
into a file already left, and the files entered most often.
"""
import collections
import os
import subprocess
import sys

LAYERS = {"app", "detection", "recognition", "features", "neural", "imageio", "dataset"}


def locate(binary, addresses):
    """Maps each address to (function, file) through addr2line."""
    found = {}
    if not addresses:
        return found
    run = subprocess.run(["addr2line", "-f", "-e", binary], input="\n".join(addresses) + "\n",
                         capture_output=True, text=True, check=True)
    lines = run.stdout.splitlines()
    for i, address in enumerate(addresses):
        function, where = lines[2 * i], lines[2 * i + 1]
        found[address] = (function, where.rsplit(":", 1)[0])
    return found


def project_file(path, root, layers):
    if not path.startswith(root + "/"):
        return None
    relative = path[len(root) + 1:]
    return relative if relative.split("/", 1)[0] in layers else None


def main():
    binary, trace, root = sys.argv[1], sys.argv[2], os.path.realpath(sys.argv[3])
    layers = LAYERS
    if "--layers" in sys.argv:
        layers = set(sys.argv[sys.argv.index("--layers") + 1].split(","))
    events = [line.split() for line in open(trace) if line.strip()]
    addresses = sorted({a for _, a in events if a not in ("0", "(nil)")})
    where = locate(binary, addresses)
    sequence = []
    for kind, address in events:
        if address not in where:
            continue
        function, path = where[address]
        if "_GLOBAL__" in function or "static_initialization_and_destruction" in function:  # before main
            continue
        file = project_file(os.path.normpath(path), root, layers)
        if file and (not sequence or sequence[-1] != file):
            sequence.append(file)
    visited, back = set(), 0
    entered = collections.Counter()
    for i, file in enumerate(sequence):
        entered[file] += 1
        if i > 0 and file in visited:
            back += 1
        visited.add(file)
    print(f"files {len(visited)}  jumps {max(len(sequence) - 1, 0)}  jumps back {back}")
    print("entered most: " + ", ".join(f"{f} {n}" for f, n in entered.most_common(4)))
    if "--sequence" in sys.argv:
        print("\n".join(sequence))


if __name__ == "__main__":
    main()
