#!/usr/bin/env bash
# Builds everything and runs every test; the last line printed is CTest's summary.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${HA_BUILD_DIR:-$top/build}
"$top/scripts/build.sh"
cd "$build"
set +e
ctest -j "$(nproc)" --output-on-failure --timeout 900 "$@" 2>&1 | tee "$build/ctest.log"
rc=${PIPESTATUS[0]}
set -e
grep -E '^[0-9]+% tests passed' "$build/ctest.log" | tail -n 1 || true
exit "$rc"
