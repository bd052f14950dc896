#!/usr/bin/env bash
# The real program driven by real X events: File > Load through the open-file
# dialog, both check boxes, File > Save XML through the save-file dialog,
# File > Quit. Checks the program's output lines, the saved XML and the exit
# status.
#   VELMAR_VERSION=V end_to_end.sh VELMAR_BINARY MODELS_DIR SAMPLES_DIR
# (needs DISPLAY; CTest sets VELMAR_VERSION from CMakeLists.txt)
set -uo pipefail
velmar="$1" models="$2" samples="$3"
: "${VELMAR_VERSION:?set it to the version of the build}"
title="^Velmar Face finder v ${VELMAR_VERSION//./\\.}\$"

work="$(mktemp -d /tmp/velmar_e2e_XXXXXX)"
pid=""
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; echo "--- stdout"; cat "$work/out"; echo "--- stderr"; cat "$work/err"; exit 1; }

# Polls a shell condition every 0.1 s for up to 60 s.
wait_until() {
    local i
    for ((i = 0; i < 600; i++)); do
        eval "$1" && return 0
        sleep 0.1
    done
    return 1
}
count() { grep -c -- "$1" "$2" 2>/dev/null || true; }

# Points inside the main window (dlib's built-in font fixes them): the "File"
# menu and its three items, and the two check boxes.
file_menu=(20 10) load_item=(20 37) save_item=(30 58) quit_item=(20 80)
small_box=(10 34) very_small_box=(130 34)
# Points inside dlib's 500x300 file dialogs: the file-name field and "Ok".
name_field=(385 257) ok_button=(460 286)

click() { xdotool mousemove --window "$1" "$2" "$3" click 1; }

# Opens the menu item at ($2, $3), types $4 into the dialog titled $1 and
# confirms it.
through_dialog() {
    local dialog
    click "$win" "${file_menu[@]}"
    sleep 0.3
    click "$win" "$2" "$3"
    dialog="$(timeout 30 xdotool search --sync --onlyvisible --name "^$1\$")" || fail "no $1 dialog"
    click "$dialog" "${name_field[@]}"
    xdotool type --delay 20 "$4"
    click "$dialog" "${ok_button[@]}"
}

for f in "$models"/*.dat; do ln -s "$f" "$work/"; done
cp "$samples/2008_002470.jpg" "$work/photo.jpg"
cd "$work" || exit 1
# Standard output on a pseudo-terminal (script), where it is line-buffered, so
# each progress line can be waited for. No library is preloaded (as stdbuf
# would), which a build with AddressSanitizer refuses. Lines end in CR LF there.
script -qefc "exec $(printf %q "$velmar") 2>$(printf %q "$work/err")" /dev/null \
    </dev/null >"$work/out" &
pid=$!
win="$(timeout 30 xdotool search --sync --onlyvisible --name "$title")" || fail "no main window"
[ -s "$work/out" ] && fail "output before any image"

through_dialog "Open File" "${load_item[@]}" photo.jpg
wait_until '[ "$(count "After first filter" out)" = 2 ]' || fail "no detection after Load"
[ "$(cat err)" = "Load filename = $work/photo.jpg " ] || fail "Load line"

# "Find small faces" off and on again: recombination only, no new output.
click "$win" "${small_box[@]}"
click "$win" "${small_box[@]}"
# "Find very small faces" on: one rebuild with a fresh detection.
click "$win" "${very_small_box[@]}"
wait_until '[ "$(count "After first filter" out)" = 4 ]' || fail "no detection after very small faces"
[ "$(count "Load filename" err)" = 2 ] || fail "expected exactly one rebuild"

through_dialog "Save File" "${save_item[@]}" faces.xml
wait_until '[ -s faces.xml ] && grep -q "</dataset>" faces.xml' || fail "no XML file"
expected_head="<?xml version = '1.0' encoding = 'ISO-8859-1'?>
<?xml-stylesheet type = 'text/xsl' href = 'image_metadata_stylesheet.xsl'?>
<dataset>
<name>Velmar face finder dataset</name>
<comment>Created by Velmar face finder</comment>
<images>
<image file='$work/photo.jpg'>"
[ "$(head -n 7 faces.xml)" = "$expected_head" ] || fail "XML head: $(head -n 7 faces.xml)"
[ "$(tail -n 3 faces.xml)" = $'</image>\n</images>\n</dataset>' ] || fail "XML tail"
boxes=$(($(wc -l <faces.xml) - 10))
[ "$boxes" -gt 0 ] || fail "no faces saved"
[ "$(grep -cE "^<box top='-?[0-9]+' left='-?[0-9]+' width='[0-9]+' height='[0-9]+'/>\$" faces.xml)" = "$boxes" ] \
    || fail "malformed box lines"

click "$win" "${file_menu[@]}"
sleep 0.3
click "$win" "${quit_item[@]}"
for ((i = 0; i < 300; i++)); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "still running 30 s after Quit"
wait "$pid"
status=$?
pid=""
[ "$status" = 0 ] || fail "exit status $status"
[ "$(count "After first filter" out)" = 4 ] || fail "extra detections"
echo "end-to-end passed: $boxes faces saved"
