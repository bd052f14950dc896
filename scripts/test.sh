#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite under a
# virtual X display (Xvfb).
#   scripts/test.sh              the suite, Release build in build/
#   scripts/test.sh --quick      the quick subset (ctest -L quick), the same build
#   scripts/test.sh --sanitize   the suite built with AddressSanitizer and
#                                UndefinedBehaviorSanitizer (RelWithDebInfo, in
#                                build-sanitize/); dlib's library itself is not
#                                instrumented, the dlib templates our code uses
#                                are. Reports of dlib's own code that we cannot
#                                avoid are listed in scripts/ubsan.supp.
#                                Any other report fails the test it occurs in;
#                                the Debian package test is not run there.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ "${1:-}" = "--sanitize" ]; then
  export VELMAR_BUILD_DIR="${VELMAR_BUILD_DIR:-$root/build-sanitize}"
  export VELMAR_BUILD_TYPE="${VELMAR_BUILD_TYPE:-RelWithDebInfo}"
  export VELMAR_CMAKE_ARGS="-DVELMAR_SANITIZE=ON -DVELMAR_BUILD_BENCH=OFF"
  export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:halt_on_error=1"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$root/scripts/ubsan.supp"
elif [ -n "${1:-}" ] && [ "$1" != "--quick" ]; then
  echo "usage: scripts/test.sh [--sanitize | --quick]" >&2
  exit 2
fi
subset=()
[ "${1:-}" = "--quick" ] && subset=(-L quick)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh"
build="${VELMAR_BUILD_DIR:-$root/build}"
cd "$build"
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure --timeout 900 "${subset[@]}"
