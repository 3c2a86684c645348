#!/usr/bin/env bash
# Configures and builds the whole tree into ./build (or $HA_BUILD_DIR) in parallel.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${HA_BUILD_DIR:-$top/build}
"$top/scripts/deps.sh"
if [[ ! -f $build/build.ninja ]]; then
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${HA_BUILD_TYPE:-RelWithDebInfo}
fi
cmake --build "$build" -j "$(nproc)"
