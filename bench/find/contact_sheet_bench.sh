#!/usr/bin/env bash
# How fast the contact sheet (velmar-find --html) opens in headless chromium:
# for each COUNT, a folder of COUNT photos (symbolic links, under different
# names, to dlib's example photos in turn) is searched with --html, then the
# page is opened from file:// RUNS times. Printed as a Markdown table: the
# page's size, the time from navigation start to the end of the first page's
# rendering as the page itself measures it (performance.now(), read from the
# dumped DOM), and the wall time of the whole chromium run (start-up
# included), each the best of RUNS, beside the wall time of chromium on an
# empty page. First, what the sheet adds to a run: velmar-find -j 1 over
# dlib's example photos with and without --html, the best CPU time (user +
# system, GNU time: /usr/bin/time) of RUNS runs each. Needs chromium.
#   bench/find/contact_sheet_bench.sh [BUILD_DIR] [RUNS] [COUNT...]
# COUNTs default to 1000 10000, RUNS to 5. The search runs with --no-small
# (the sheet does not depend on it, and it is the longest part here).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build}"
runs="${2:-5}"
shift $(($# < 2 ? $# : 2))
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(1000 10000)
samples="${VELMAR_CACHE:-/var/cache/velmar}/src/dlib/examples/faces"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

browse() {  # prints the chromium run's wall time in ms, then the page's render time
  local start end dom
  start=$(date +%s%N)
  dom=$(chromium --headless --no-sandbox --disable-gpu --dump-dom "$1" 2>/dev/null)
  end=$(date +%s%N)
  echo "$(((end - start) / 1000000)) $(sed -n 's/.*<span id="rendered">\([0-9.]*\)<.*/\1/p' <<<"$dom")"
}

best() {  # the smallest of RUNS measurements of column $2 of browse $1
  for _ in $(seq "$runs"); do browse "$1"; done | awk -v c="$2" 'NR == 1 || $c < m {m = $c} END {print m}'
}

cpu_time() {  # the best CPU time in seconds of RUNS runs of velmar-find with "$@"
  for _ in $(seq "$runs"); do
    /usr/bin/time -f "%U %S" -o "$scratch/time.txt" "$build/app/find/velmar-find" --engine hog -q -j 1 \
      --models "$root/models" -o "$scratch/cost.xml" "$@" "$samples"
    awk '{print $1 + $2}' "$scratch/time.txt"
  done | sort -g | head -1
}

echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg); OMP_WAIT_POLICY=${OMP_WAIT_POLICY:-unset}"
echo
without=$(cpu_time)
with=$(cpu_time --html "$scratch/cost")
echo "| examples/faces, -j 1 | CPU time (s) | ratio |"
echo "|---|---|---|"
echo "| without --html | $without | 1.00 |"
echo "| with --html | $with | $(awk -v a="$with" -v b="$without" 'BEGIN {printf "%.2f", a / b}') |"
echo
echo "<p>empty</p>" >"$scratch/empty.html"
empty_wall=$(best "file://$scratch/empty.html" 1)
echo "| photos | faces | index.html (KiB) | first page rendered (ms) | chromium wall time (ms) | chromium on an empty page (ms) |"
echo "|---|---|---|---|---|---|"
photos=("$samples"/*.jpg)
for count in "${counts[@]}"; do
  folder="$scratch/photos$count"
  mkdir -p "$folder"
  for ((i = 0; i < count; i++)); do
    photo="${photos[i % ${#photos[@]}]}"
    ln -s "$photo" "$folder/$(printf '%05d' "$i")_$(basename "$photo")"
  done
  "$build/app/find/velmar-find" --engine hog -q --no-small --models "$root/models" --html "$scratch/sheet$count" \
    --csv -o "$scratch/faces$count.csv" "$folder"
  page="file://$scratch/sheet$count/index.html"
  size=$(($(stat -c %s "$scratch/sheet$count/index.html") / 1024))
  echo "| $count | $(wc -l <"$scratch/faces$count.csv") | $size | $(best "$page" 2) | $(best "$page" 1) | $empty_wall |"
done
echo
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
