#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite under a
# virtual X display (Xvfb).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh"
build="${VELMAR_BUILD_DIR:-$root/build}"
cd "$build"
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure --timeout 900
