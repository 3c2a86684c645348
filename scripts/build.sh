#!/usr/bin/env bash
# Configures and builds the whole tree into ./build (or $HA_BUILD_DIR) in parallel.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${HA_BUILD_DIR:-$top/build}
"$top/scripts/deps.sh"
if [[ ! -f $build/build.ninja ]]; then
  launcher=()
  # ccache, where installed, shares objects between checkouts of the tree.
  if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${HA_BUILD_TYPE:-RelWithDebInfo} "${launcher[@]}"
fi
cmake --build "$build" -j "$(nproc)"
