#!/usr/bin/env bash
# Runs detect_bench over three photo sizes, the three option settings and
# teams of 1 and 2, printing a Markdown table.
#   bench/run_detect_bench.sh [BUILD_DIR] [PHOTO]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(realpath "${1:-$root/build}")"
photo="${2:-${VELMAR_CACHE:-/var/cache/velmar}/src/dlib/examples/faces/2008_002506.jpg}"
echo "| MP | small | very small | team | detect | peak memory | faces | level 0 | level 1 | level 2 |"
echo "|---|---|---|---|---|---|---|---|---|---|"
for mp in 0.5 2 8; do
  for options in "0 0" "1 0" "1 1"; do
    for team in 1 2; do
      # shellcheck disable=SC2086
      "$build/bench/detect_bench" "$root/models" "$photo" "$mp" $options "$team"
    done
  done
done
