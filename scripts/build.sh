#!/usr/bin/env bash
# Configures and builds the whole tree into ./build (or $HA_BUILD_DIR) in
# parallel; with target names, only those (the start command builds
# "installed": what cmake --install installs, without the tests).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${HA_BUILD_DIR:-$top/build}
"$top/scripts/deps.sh"
# What the configuration found depends on the packages installed: the state
# of every package the project names. When it changed since the tree was
# configured (test.sh installs the test packages after start.sh configured),
# the tree is configured again, and what was not found is looked for anew.
deps_state=$(dpkg-query -W -f='${Package} ${Status}\n' $("$top/scripts/deps.sh" --list) 2>/dev/null | sort || true)
if [[ ! -f $build/build.ninja ]]; then
  launcher=()
  # ccache, where installed, shares objects between checkouts of the tree.
  if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${HA_BUILD_TYPE:-RelWithDebInfo} "${launcher[@]}"
elif [[ $deps_state != "$(cat "$build/deps-state" 2>/dev/null)" ]]; then
  echo "build: the installed packages changed since the tree was configured: configuring again"
  cmake -S "$top" -B "$build"
fi
printf '%s\n' "$deps_state" >"$build/deps-state"
targets=()
if (($# > 0)); then targets=(--target "$@"); fi
cmake --build "$build" -j "$(nproc)" "${targets[@]}"
