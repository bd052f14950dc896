#!/usr/bin/env bash
# The mutation driver's findings: a clean run leaves an earlier finding of
# its target in place, and a crash saves the input under the target's own
# name beside it, leaving no scratch file.
#   fuzz/findings_test.sh FUZZ_PNG FUZZ_BMP
set -euo pipefail
png="$1" bmp="$2"
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
printf 'earlier' > "$dir/crash_png.input"
"$png" --seconds 1 --findings "$dir" > /dev/null
[ "$(cat "$dir/crash_png.input")" = "earlier" ] || { echo "a clean run lost the earlier finding"; exit 1; }
"$bmp" --seconds 30 --findings "$dir" > /dev/null 2> "$dir/stderr" &
pid=$!
sleep 1
kill -SEGV "$pid"
wait "$pid" && { echo "the crashed run ended with status 0"; exit 1; }
[ -s "$dir/crash_bmp.input" ] || { echo "no crash_bmp.input"; exit 1; }
grep -q "saved in the findings folder as $dir/crash_bmp.input" "$dir/stderr" || { cat "$dir/stderr"; exit 1; }
[ "$(cat "$dir/crash_png.input")" = "earlier" ] || { echo "the bmp crash touched png's finding"; exit 1; }
if compgen -G "$dir/.crash_*" > /dev/null; then echo "scratch file left"; exit 1; fi
echo "findings kept and saved"
