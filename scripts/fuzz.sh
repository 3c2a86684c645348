#!/usr/bin/env bash
# Builds the fuzz tree (clang, -DHA_FUZZ=ON: libFuzzer with AddressSanitizer
# and UBSan, in ./build-fuzz or $HA_FUZZ_BUILD_DIR) and runs fuzz targets.
#   ./scripts/fuzz.sh --list              name every fuzz target
#   ./scripts/fuzz.sh TARGET [SECONDS]    run one target (default 600 s); its corpus
#                                         grows in build-fuzz/fuzz-long/TARGET across runs
#   ./scripts/fuzz.sh --all [SECONDS]     every target for SECONDS (default 10) in
#                                         parallel, as scripts/test.sh does
# A failing input is kept in the corpus directory's "-findings" sibling; replay it
# with build-fuzz/bin/TARGET FILE, or with build/bin/TARGET FILE in the ordinary tree.
# Without clang and its libFuzzer runtime it says so and exits 0.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
fuzzbuild=${HA_FUZZ_BUILD_DIR:-$top/build-fuzz}

usage() {
  sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

# clang++ that links a libFuzzer target.
have_libfuzzer() {
  command -v clang++ >/dev/null || return 1
  local tmp
  tmp=$(mktemp -d)
  printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' >"$tmp/t.cpp"
  local ok=0
  clang++ -fsanitize=fuzzer,address "$tmp/t.cpp" -o "$tmp/t" >/dev/null 2>&1 || ok=1
  rm -rf "$tmp"
  return $ok
}

configure() {   # configure [seconds]
  local args=()
  [[ -n ${1:-} ]] && args+=(-DHA_FUZZ_SECONDS="$1")
  if [[ ! -f $fuzzbuild/build.ninja ]]; then
    local launcher=()
    if command -v ccache >/dev/null; then
      launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    fi
    CC=clang CXX=clang++ cmake -S "$top" -B "$fuzzbuild" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DHA_FUZZ=ON "${launcher[@]}" "${args[@]}" >/dev/null
  else
    # Again, so that targets added since the last run are listed.
    cmake "$fuzzbuild" "${args[@]}" >/dev/null
  fi
}

(($# >= 1)) || usage
"$top/scripts/deps.sh" --test  # clang and its fuzzing runtime
if ! have_libfuzzer; then
  echo "fuzz: clang with its libFuzzer runtime is not installed: the fuzz targets were neither built nor run"
  exit 0
fi

case "$1" in
  --list)
    configure
    cut -d' ' -f1 "$fuzzbuild/fuzz-targets.txt"
    ;;
  --all)
    seconds=${2:-10}
    configure "$seconds"
    cmake --build "$fuzzbuild" --target fuzz_targets -j "$(nproc)"
    cd "$fuzzbuild"
    ctest -L fuzz -j "$(nproc)" --output-on-failure
    ;;
  -*)
    usage
    ;;
  *)
    target=$1
    seconds=${2:-600}
    configure
    seeds=$(awk -v t="$target" '$1 == t { print $2 }' "$fuzzbuild/fuzz-targets.txt")
    if ! grep -q "^$target " "$fuzzbuild/fuzz-targets.txt"; then
      echo "fuzz: no fuzz target $target (./scripts/fuzz.sh --list names them)" >&2
      exit 2
    fi
    cmake --build "$fuzzbuild" --target "$target" -j "$(nproc)"
    cmake -DFUZZER="$fuzzbuild/bin/$target" -DSEEDS="$seeds" -DWORK="$fuzzbuild/fuzz-long/$target" \
      -DSECONDS="$seconds" -DKEEP=1 -P "$top/cmake/HaFuzzRun.cmake"
    ;;
esac
