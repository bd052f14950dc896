#!/usr/bin/env bash
# Configures and builds everything (program, tools, tests, benchmarks) in
# build/ of the checkout, Release by default. Run scripts/setup.sh first.
# VELMAR_BUILD_DIR and VELMAR_BUILD_TYPE choose another folder and build type;
# VELMAR_CMAKE_ARGS adds CMake arguments (blank-separated).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VELMAR_BUILD_DIR:-$root/build}"
# shellcheck disable=SC2086 # VELMAR_CMAKE_ARGS is a list of arguments
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE="${VELMAR_BUILD_TYPE:-Release}" ${VELMAR_CMAKE_ARGS:-} >/dev/null \
  || { echo "build: FAILED at step: configure" >&2; exit 1; }
cmake --build "$build" -j "$(nproc)" \
  || { echo "build: FAILED at step: compile" >&2; exit 1; }
echo "build: ready in $build"
