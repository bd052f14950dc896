#!/usr/bin/env bash
# Wall time and peak memory of velmar-find over a folder of photos, for each
# option setting, printed as a Markdown table. Needs GNU time (/usr/bin/time).
#   bench/find/run_find_bench.sh [BUILD_DIR] [FOLDER] [RUNS]
# FOLDER defaults to dlib's sample photos; each setting runs RUNS times
# (default 3) and the run with the shortest wall time is shown. CPU time is
# user + system time of all threads.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build}"
folder="${2:-${VELMAR_CACHE:-/var/cache/velmar}/src/dlib/examples/faces}"
runs="${3:-3}"
program="$build/app/find/velmar-find"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

# A one-pixel-face-free image: the fixed cost (models, start-up).
tiny="$scratch/tiny.bmp"
python3 - "$tiny" <<'PY'
import struct, sys
w, h = 32, 24
row = bytes([128, 128, 128] * w)
pixels = row * h
header = b'BM' + struct.pack('<IHHI', 54 + len(pixels), 0, 0, 54)
info = struct.pack('<IiiHHIIiiII', 40, w, h, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
open(sys.argv[1], 'wb').write(header + info + pixels)
PY

echo "| input | options | wall time (s) | CPU time (s) | peak memory (MiB) | faces |"
echo "|---|---|---|---|---|---|"
for input in "$tiny" "$folder"; do
  for options in "--no-small" "" "--no-small --very-small" "--very-small"; do
    best_wall="" best_cpu="" best_mem=""
    for _ in $(seq "$runs"); do
      # shellcheck disable=SC2086
      /usr/bin/time -v -o "$scratch/time.txt" "$program" --engine hog $options --models "$root/models" \
        --csv -o "$scratch/out.csv" "$input" 2>"$scratch/err.txt" || true
      wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s}' "$scratch/time.txt")
      cpu=$(awk -F': ' '/(User|System) time \(seconds\)/ {s += $2} END {printf "%.2f", s}' "$scratch/time.txt")
      mem=$(awk -F': ' '/Maximum resident set size/ {printf "%.0f", $2 / 1024}' "$scratch/time.txt")
      if [ -z "$best_wall" ] || awk "BEGIN {exit !($wall < $best_wall)}"; then
        best_wall=$wall best_cpu=$cpu best_mem=$mem
      fi
    done
    # one row per face, and one with empty face fields per image without faces
    faces=$(grep -cv '^.*,,,,,,[0-9]*,[-0-9.]*$' "$scratch/out.csv" || true)
    images=$(tail -n 1 "$scratch/err.txt" | sed -n 's/^velmar-find: \([0-9]*\) images.*/\1/p')
    name="$(basename "$input"), $images image(s)"
    label="${options:-(default: --small)}"
    [ "$options" = "--very-small" ] && label="--very-small (with --small)"
    echo "| $name | $label | $best_wall | $best_cpu | $best_mem | $faces |"
  done
done
