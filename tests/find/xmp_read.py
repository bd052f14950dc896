#!/usr/bin/env python3
"""Prints what exiftool reads of XMP sidecars, one line each, for the tests:
    DIM file W H                      (AppliedToDimensions, pixels)
    REGION file type x y w h name     (one per region; name "-" for none)
    FIELD file tag value              (Rating and Subject)
    xmp_read.py SIDECAR..."""
import json
import subprocess
import sys

out = subprocess.run(["exiftool", "-j", "-struct", "-q"] + sys.argv[1:], check=True,
                     capture_output=True, text=True).stdout
for info in json.loads(out):
    name = info["SourceFile"]
    regions = info.get("RegionInfo", {})
    if "AppliedToDimensions" in regions:
        d = regions["AppliedToDimensions"]
        print("DIM", name, d["W"], d["H"])
    for r in regions.get("RegionList", []):
        a = r["Area"]
        print("REGION", name, r.get("Type", "-"), a["X"], a["Y"], a["W"], a["H"], r.get("Name", "-"))
    for tag in ("Rating", "Subject"):
        if tag in info:
            value = info[tag]
            print("FIELD", name, tag, ",".join(map(str, value)) if isinstance(value, list) else value)
