#!/bin/bash
# A reader's walk of one photo through velmar-find and through the window,
# with each engine, at a commit: the files entered, the jumps between them
# and the jumps back (walk.py).
#   tools/walk/walk.sh COMMIT PHOTO [ENGINES]
# ENGINES: "hog neural yunet" (the default); an engine the commit lacks is
# left out. Builds the commit in a worktree of its own under $WALK_DIR
# (default /tmp/walk) with every function instrumented; needs an X server
# for the window (run it under xvfb-run). Remove a worktree after with
# git worktree remove --force $WALK_DIR/ID.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
commit="$1"
photo="$(realpath "$2")"
engines="${3:-hog neural yunet}"
base="${WALK_DIR:-/tmp/walk}"
mkdir -p "$base"
id="$(git -C "$root" rev-parse --short "$commit")"
tree="$base/$id"
build="$base/$id-build"
models="$root/models"

if [ ! -d "$tree" ]; then
  git -C "$root" worktree add --detach "$tree" "$commit" >/dev/null 2>&1
fi
# The driver of the window, in the worktree's build only.
if ! grep -q walk_window "$tree/app/CMakeLists.txt"; then
  cat >>"$tree/app/CMakeLists.txt" <<CMAKE
add_executable(walk_window $here/walk_window.cpp)
target_link_libraries(walk_window PRIVATE app)
CMAKE
fi
g++ -O1 -c "$here/call_trace.cpp" -o "$base/call_trace.o"
dlib_dir="$(grep '^dlib_DIR' "$root/build/CMakeCache.txt" | cut -d= -f2)"
flags="-O1 -g1 -fno-pie -finstrument-functions -finstrument-functions-exclude-file-list=/usr/,/var/cache/"
cmake -S "$tree" -B "$build" -DCMAKE_BUILD_TYPE= -Ddlib_DIR="$dlib_dir" \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-no-pie $base/call_trace.o" >/dev/null
cmake --build "$build" -j "$(nproc)" --target velmar-find walk_window >"$base/$id-build.log" 2>&1

out="$base/$id-out"
mkdir -p "$out"
for engine in $engines; do
  case "$engine" in
    hog) find_engine="--engine hog" ;;
    neural) find_engine="--neural" ;;
    yunet) find_engine="--engine yunet" ;;
  esac
  # Before --engine existed the HOG bank was the default.
  help="$("$build/app/find/velmar-find" --help 2>&1 || true)"
  if [[ "$help" != *--engine* ]]; then
    [ "$engine" = yunet ] && continue
    [ "$engine" = hog ] && find_engine=""
  fi
  rm -f "$out/find-$engine.xml"
  (cd "$out" && WALK_TRACE="$out/find-$engine.trace" OMP_NUM_THREADS=1 \
    "$build/app/find/velmar-find" $find_engine -j 1 --models "$models" -o "$out/find-$engine.xml" "$photo" \
    >/dev/null 2>&1) || true
  echo "velmar-find $engine ($id):"
  python3 "$here/walk.py" "$build/app/find/velmar-find" "$out/find-$engine.trace" "$tree"
  echo "  the run's own layers:"
  python3 "$here/walk.py" "$build/app/find/velmar-find" "$out/find-$engine.trace" "$tree" --layers app,detection,dataset,recognition
  (cd "$models" && WALK_TRACE="$out/window-$engine.trace" OMP_NUM_THREADS=1 \
    "$build/app/walk_window" "$photo" "$engine" "$out/window-$engine.xml" >/dev/null 2>&1) || true
  echo "window $engine ($id):"
  python3 "$here/walk.py" "$build/app/walk_window" "$out/window-$engine.trace" "$tree"
  echo "  the run's own layers:"
  python3 "$here/walk.py" "$build/app/walk_window" "$out/window-$engine.trace" "$tree" --layers app,detection,dataset,recognition
done
