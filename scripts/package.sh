#!/usr/bin/env bash
# Builds the Debian package of both programs, velmar_VERSION_ARCH.deb, into
# DEST (default: package/ in the build folder), and prints its path. Runs
# scripts/setup.sh first (as root) unless VELMAR_SKIP_SETUP is set, then
# builds the two programs in build/ (VELMAR_BUILD_DIR) if needed.
#   scripts/package.sh [DEST]
# Install it with: apt-get install ./velmar_*.deb
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VELMAR_BUILD_DIR:-$root/build}"
dest="$(mkdir -p "${1:-$build/package}" && cd "${1:-$build/package}" && pwd)"
[ -n "${VELMAR_SKIP_SETUP:-}" ] || bash "$root/scripts/setup.sh" >/dev/null
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE="${VELMAR_BUILD_TYPE:-Release}" >/dev/null \
    || { echo "package: FAILED at step: configure" >&2; exit 1; }
fi
cmake --build "$build" -j "$(nproc)" --target velmar velmar-find manual_pages >/dev/null \
  || { echo "package: FAILED at step: compile" >&2; exit 1; }
(cd "$build" && cpack -G DEB -B "$dest" >/dev/null) \
  || { echo "package: FAILED at step: cpack" >&2; exit 1; }
rm -rf "$dest/_CPack_Packages"
ls "$dest"/velmar_*.deb
