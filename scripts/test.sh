#!/usr/bin/env bash
# Builds everything and runs every test, then builds the fuzz targets with
# clang and runs each for HA_FUZZ_SECONDS (default 10) in parallel; the last
# line printed is CTest's summary of the tests.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${HA_BUILD_DIR:-$top/build}
# The test-only packages first, so that the build finds what they bring
# (corosync's client library for the group benchmark, clang for fuzzing).
"$top/scripts/deps.sh" --test
"$top/scripts/build.sh"
# The daemons under test find their ports as an installed node's do.
"$top/scripts/services.sh"
cd "$build"
set +e
ctest -j "$(nproc)" --output-on-failure --timeout 900 "$@" 2>&1 | tee "$build/ctest.log"
rc=${PIPESTATUS[0]}
"$top/scripts/fuzz.sh" --all "${HA_FUZZ_SECONDS:-10}" 2>&1 | tee "$build/fuzz.log"
fuzz_rc=${PIPESTATUS[0]}
set -e
summary() { grep -E '^[0-9]+% tests passed' "$1" | tail -n 1 || true; }
fuzz_summary=$(summary "$build/fuzz.log")
if [[ -n $fuzz_summary ]]; then
  echo "fuzz targets: $fuzz_summary"
fi
summary "$build/ctest.log"
if ((rc != 0)); then exit "$rc"; fi
exit "$fuzz_rc"
