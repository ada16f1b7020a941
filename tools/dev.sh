#!/usr/bin/env bash
# Developer entry point.
#   tools/dev.sh game   set up, build, and run the sample game (arguments after game reach its
#                       scripts: --frames N, --notebook, --d3d9)
#   tools/dev.sh test   set up, build and run every test, in the normal and the sanitizer build,
#                       and the tests labelled threads under ThreadSanitizer
#   tools/dev.sh bench [--filter REGEX] [--repetitions N]   set up, build and print the table of the
#                                         benchmarks (medians of N runs, 3 by default), also
#                                         written to build/bench/table.txt
#   tools/dev.sh fuzz [target] [seconds]   build the fuzz targets with clang and run them
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
JOBS="$(nproc)"
BUILD="$ROOT/build"
BUILD_ASAN="$ROOT/build-asan"
BUILD_TSAN="$ROOT/build-tsan"
T0=$(date +%s)
STAGE=""
STAGE_T0=$T0
STAGE_CPU0=0
SUMMARY=""

# CPU: the processor seconds (user and system) of every finished child of this shell so far.
# The builtin runs in this shell, not in a subshell, whose children would be none.
TIMES_FILE="$(mktemp)"
trap 'rm -f "$TIMES_FILE"' EXIT
CPU=0
read_cpu() {
  times >"$TIMES_FILE"
  CPU=$(awk 'NR == 2 { n = 0; for (i = 1; i <= 2; ++i) { split($i, t, /[ms]/); n += t[1] * 60 + t[2] }
    printf "%d", n }' "$TIMES_FILE")
}

# stage NAME: ends the stage before (its wall and processor seconds go to the summary) and
# starts NAME.
stage() {
  local now
  now=$(date +%s)
  read_cpu
  [ -n "$STAGE" ] && SUMMARY+="$(printf '%-28s %5ds %7ds' "$STAGE" $((now - STAGE_T0)) $((CPU - STAGE_CPU0)))"$'\n'
  STAGE="$1"
  STAGE_T0=$now
  STAGE_CPU0=$CPU
  [ -n "$STAGE" ] && printf '\n== %s (at %ds)\n' "$1" "$((now - T0))"
  return 0
}

# The summary: one line a stage, the total, and the compiler cache's hits in this run.
summary() {
  stage ""
  printf '\n== stages (wall, processor)\n%s%-28s %5ds %7ds\n' "$SUMMARY" "total" $(( $(date +%s) - T0 )) "$CPU"
  if [ -n "$CCACHE" ]; then
    local hits misses
    hits=$(ccache --print-stats | awk '$1 == "direct_cache_hit" || $1 == "preprocessed_cache_hit" {n += $2} END {print n + 0}')
    misses=$(ccache --print-stats | awk '$1 == "cache_miss" {n += $2} END {print n + 0}')
    printf 'compiler cache: %d hits, %d misses (%d%%), in %s\n' "$hits" "$misses" \
      $(( hits + misses > 0 ? 100 * hits / (hits + misses) : 0 )) "$CCACHE_DIR"
  fi
}

# ccache where installed, kept in the machine's cache folder with a size bound, and keyed on paths
# relative to the checkout, so that a clone in another folder (as CI makes) hits what this
# machine compiled before. It returns the objects a clean compile makes. Looked for after the
# setup, which installs it on a new machine.
CCACHE=""
LAUNCHER=()
find_ccache() {
  if command -v ccache >/dev/null 2>&1 && [ -z "${DELVHOLD_NO_CCACHE:-}" ]; then
    CCACHE=ccache
    export CCACHE_DIR="${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/ccache}"
    export CCACHE_BASEDIR="$ROOT"
    export CCACHE_NOHASHDIR=true
    export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-12G}"
    LAUNCHER=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
}

usage() {
  cat <<TXT
usage: tools/dev.sh game | test | bench | fuzz
  game   set up, build and run the sample game
  test   set up, build and run every test (normal and sanitizer builds, threads under TSan)
  bench [--filter REGEX] [--repetitions N]   set up, build, run the benchmarks (or those
                           matching REGEX, with their baselines) N times (3 by default) and
                           print the table of their medians
  fuzz [target] [seconds]   run one fuzz target ($FUZZ_TARGETS) or all, 60 s each by default
TXT
}

version() {
  sed -n 's/^project(delvhold VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt"
}

setup() {
  stage "setup"
  bash "$ROOT/tools/setup.sh"
  find_ccache
  [ -n "$CCACHE" ] && ccache --zero-stats >/dev/null
  return 0
}

configure() {
  local dir="$1"; shift
  cmake -S "$ROOT" -B "$dir" -G Ninja "${LAUNCHER[@]}" "$@" >/dev/null
}

configure_and_build() {
  local dir="$1"; shift
  configure "$dir" "$@"
  cmake --build "$dir" -j "$JOBS"
}

# The normal build with every benchmark program (they need the tests' support libraries), then
# one table of all (or the filtered) benchmarks. A program that fails to build is named in the
# table; the others still build and run.
benchmarks() {
  setup
  stage "build"
  configure "$BUILD" "${werror[@]}" "${full_debug[@]}" -DDELVHOLD_TESTS=ON -DDELVHOLD_BENCHMARKS=ON \
    -DDELVHOLD_SANITIZE=OFF
  local built=0
  cmake --build "$BUILD" -j "$JOBS" --target benchmarks -- -k 0 || built=$?
  stage "bench"
  # The table replaces the last one once it is whole; a failed program still leaves its table.
  local table="$BUILD/bench/table.txt"
  mkdir -p "$BUILD/bench"
  local ran=0
  bash "$ROOT/tools/benchtable.sh" "$BUILD/bench" "$@" | tee "$table.part" || ran=$?
  mv -f "$table.part" "$table"
  echo "table written to $table" >&2
  summary
  [ "$ran" -eq 0 ] || exit "$ran"
  [ "$built" -eq 0 ] || { echo "some benchmark programs did not build (named in the table)" >&2; exit 1; }
}

# fuzz_run SECONDS TARGET...: builds the fuzz targets in their own folder and runs each over its
# seed corpus and a working corpus kept in the build folder; findings go to build-fuzz/artifacts.
BUILD_FUZZ="$ROOT/build-fuzz"
FUZZ_TARGETS="archive config stream image mesh anim dds truetype ivf hlsl_blob hlsl_compile records"
fuzz_run() {
  local seconds="$1"; shift
  stage "build (fuzz)"
  CC=clang CXX=clang++ configure "$BUILD_FUZZ" "${werror[@]}" "${ci_debug[@]}" -DDELVHOLD_FUZZ=ON \
    -DDELVHOLD_TESTS=OFF -DDELVHOLD_BENCHMARKS=OFF
  cmake --build "$BUILD_FUZZ" -j "$JOBS" --target fuzz
  mkdir -p "$BUILD_FUZZ/artifacts"
  for t in "$@"; do
    stage "fuzz $t (${seconds}s)"
    mkdir -p "$BUILD_FUZZ/corpus/$t"
    local log="$BUILD_FUZZ/$t.log"
    # Seeds: checked in under fuzz/corpus, or written by the build (the HLSL sources').
    local seeds="$ROOT/fuzz/corpus/$t"
    [ -d "$seeds" ] || seeds="$BUILD_FUZZ/fuzz/seeds/$t"
    if ! "$BUILD_FUZZ/fuzz/${t}_fuzz" -max_total_time="$seconds" -timeout=10 ${FUZZ_SEED:+-seed=$FUZZ_SEED} \
        -artifact_prefix="$BUILD_FUZZ/artifacts/$t-" "$BUILD_FUZZ/corpus/$t" "$seeds" >"$log" 2>&1; then
      cat "$log"
      echo "fuzz target $t failed; the input is in $BUILD_FUZZ/artifacts" >&2
      return 1
    fi
    tail -n 1 "$log"
  done
}

werror=()
[ -n "${CI:-}" ] && werror=(-DDELVHOLD_WERROR=ON)
# The test run's builds keep line tables only: nobody debugs from them, and full debug
# information costs a third of the compile and most of the link.
ci_debug=(-DDELVHOLD_DEBUG_INFO=-g1)
# build/ is shared with the test run: the game and the benchmarks ask for the build type's full
# debug information again rather than keep whatever the last command left in its cache.
full_debug=(-DDELVHOLD_DEBUG_INFO=)

case "${1:-}" in
  game)
    setup
    stage "build"
    configure_and_build "$BUILD" "${werror[@]}" "${full_debug[@]}" -DDELVHOLD_TESTS=OFF -DDELVHOLD_BENCHMARKS=OFF \
      -DDELVHOLD_SANITIZE=OFF
    stage "run"
    if [ -x "$BUILD/app/delvhold" ]; then
      RUN="$ROOT/run"
      # The Direct3D 9 renderer keeps its compiled shaders here, beside the sources' virtual path.
      mkdir -p "$RUN/shaders/d3d9"
      # The archive holds the sample game with the product's shaders of both renderers beside it.
      PACK="$BUILD/pack"
      rm -rf "$PACK"
      mkdir -p "$PACK/shaders"
      cp -a "$ROOT/data/sample/." "$PACK/"
      cp -a "$ROOT/data/shaders/gl" "$PACK/shaders/gl"
      cp -a "$ROOT/data/shaders/d3d9" "$PACK/shaders/d3d9"
      "$BUILD/tools/mkdla2/mkdla2" "$PACK" "$RUN/delvhold2.dat"
      cd "$RUN"
      rm -f "$TIMES_FILE"
      exec "$BUILD/app/delvhold" "${@:2}"
    fi
    echo "delvhold $(version)"
    usage
    ;;
  test)
    # Warnings fail the test run as they fail CI's, so a run that passes here passes there.
    werror=(-DDELVHOLD_WERROR=ON)
    setup
    stage "build (normal)"
    # The benchmark programs build for tools/dev.sh bench; here only the few the table's own
    # cases run.
    configure_and_build "$BUILD" "${werror[@]}" "${ci_debug[@]}" -DDELVHOLD_TESTS=ON -DDELVHOLD_BENCHMARKS=ON \
      -DDELVHOLD_SANITIZE=OFF
    stage "test (normal)"
    ctest --test-dir "$BUILD" -j "$JOBS" --output-on-failure --no-tests=error
    stage "build (sanitizers)"
    configure_and_build "$BUILD_ASAN" "${werror[@]}" "${ci_debug[@]}" -DDELVHOLD_TESTS=ON -DDELVHOLD_SANITIZE=ON \
      -DDELVHOLD_BENCHMARKS=OFF
    stage "test (sanitizers)"
    ctest --test-dir "$BUILD_ASAN" -j "$JOBS" --output-on-failure --no-tests=error
    stage "build (thread sanitizer)"
    configure "$BUILD_TSAN" "${werror[@]}" "${ci_debug[@]}" -DDELVHOLD_TSAN=ON -DDELVHOLD_SANITIZE=OFF \
      -DDELVHOLD_BENCHMARKS=OFF -DDELVHOLD_TESTS=ON
    cmake --build "$BUILD_TSAN" -j "$JOBS" --target threads_tests
    stage "test (thread sanitizer)"
    # Without address randomisation: TSan aborts at start on kernels with vm.mmap_rnd_bits 32.
    setarch "$(uname -m)" -R ctest --test-dir "$BUILD_TSAN" -j "$JOBS" -L threads --output-on-failure --no-tests=error
    # A fixed seed keeps the short run the same from one CI run to the next.
    FUZZ_SEED=1 fuzz_run 3 $FUZZ_TARGETS
    summary
    ;;
  bench)
    benchmarks "${@:2}"
    ;;
  fuzz)
    setup
    targets="${2:-$FUZZ_TARGETS}"
    case " $FUZZ_TARGETS " in
      *" $targets "*) ;;
      *) echo "unknown fuzz target: $targets (one of: $FUZZ_TARGETS)" >&2; exit 2 ;;
    esac
    fuzz_run "${3:-60}" $targets
    summary
    ;;
  *)
    usage
    exit 2
    ;;
esac
