#!/usr/bin/env bash
# Developer entry point.
#   tools/dev.sh game   set up, build, and run the sample game (arguments after game reach its
#                       scripts: --frames N, --notebook, --d3d9)
#   tools/dev.sh test   set up, build and run every test, in the normal and the sanitizer build,
#                       and the tests labelled threads under ThreadSanitizer
#   tools/dev.sh bench [--filter REGEX] [--repetitions N]   set up, build and print the table of the
#                                         benchmarks (medians of N runs, 3 by default)
#   tools/dev.sh fuzz [target] [seconds]   build the fuzz targets with clang and run them
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
JOBS="$(nproc)"
BUILD="$ROOT/build"
BUILD_ASAN="$ROOT/build-asan"
BUILD_TSAN="$ROOT/build-tsan"
T0=$(date +%s)

stage() {
  printf '\n== %s (at %ds)\n' "$1" "$(( $(date +%s) - T0 ))"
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
}

configure_and_build() {
  local dir="$1"; shift
  cmake -S "$ROOT" -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$JOBS"
}

# The normal build with the benchmarks, then one table of all (or the filtered) benchmarks.
benchmarks() {
  setup
  stage "build"
  configure_and_build "$BUILD" "${werror[@]}" -DDELVHOLD_BENCHMARKS=ON -DDELVHOLD_SANITIZE=OFF
  stage "bench"
  bash "$ROOT/tools/benchtable.sh" "$BUILD/bench" "$@"
}

# fuzz_run SECONDS TARGET...: builds the fuzz targets in their own folder and runs each over its
# seed corpus and a working corpus kept in the build folder; findings go to build-fuzz/artifacts.
BUILD_FUZZ="$ROOT/build-fuzz"
FUZZ_TARGETS="archive config stream image mesh anim dds truetype ivf hlsl_blob hlsl_compile"
fuzz_run() {
  local seconds="$1"; shift
  stage "build (fuzz)"
  CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD_FUZZ" -G Ninja "${werror[@]}" -DDELVHOLD_FUZZ=ON \
    -DDELVHOLD_TESTS=OFF -DDELVHOLD_BENCHMARKS=OFF >/dev/null
  cmake --build "$BUILD_FUZZ" -j "$JOBS" --target fuzz
  mkdir -p "$BUILD_FUZZ/artifacts"
  for t in "$@"; do
    stage "fuzz $t (${seconds}s)"
    mkdir -p "$BUILD_FUZZ/corpus/$t"
    local log="$BUILD_FUZZ/$t.log"
    if ! "$BUILD_FUZZ/fuzz/${t}_fuzz" -max_total_time="$seconds" -timeout=10 ${FUZZ_SEED:+-seed=$FUZZ_SEED} \
        -artifact_prefix="$BUILD_FUZZ/artifacts/$t-" "$BUILD_FUZZ/corpus/$t" "$ROOT/fuzz/corpus/$t" >"$log" 2>&1; then
      cat "$log"
      echo "fuzz target $t failed; the input is in $BUILD_FUZZ/artifacts" >&2
      return 1
    fi
    tail -n 1 "$log"
  done
}

werror=()
[ -n "${CI:-}" ] && werror=(-DDELVHOLD_WERROR=ON)

case "${1:-}" in
  game)
    setup
    stage "build"
    configure_and_build "$BUILD" "${werror[@]}" -DDELVHOLD_TESTS=OFF -DDELVHOLD_BENCHMARKS=OFF -DDELVHOLD_SANITIZE=OFF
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
      exec "$BUILD/app/delvhold" "${@:2}"
    fi
    echo "delvhold $(version)"
    usage
    ;;
  test)
    setup
    stage "build (normal)"
    configure_and_build "$BUILD" "${werror[@]}" -DDELVHOLD_TESTS=ON -DDELVHOLD_BENCHMARKS=ON -DDELVHOLD_SANITIZE=OFF
    stage "test (normal)"
    ctest --test-dir "$BUILD" -j "$JOBS" --output-on-failure --no-tests=error
    stage "build (sanitizers)"
    configure_and_build "$BUILD_ASAN" "${werror[@]}" -DDELVHOLD_TESTS=ON -DDELVHOLD_SANITIZE=ON -DDELVHOLD_BENCHMARKS=OFF
    stage "test (sanitizers)"
    ctest --test-dir "$BUILD_ASAN" -j "$JOBS" --output-on-failure --no-tests=error
    stage "build (thread sanitizer)"
    cmake -S "$ROOT" -B "$BUILD_TSAN" -G Ninja "${werror[@]}" -DDELVHOLD_TSAN=ON -DDELVHOLD_SANITIZE=OFF \
      -DDELVHOLD_BENCHMARKS=OFF -DDELVHOLD_TESTS=ON >/dev/null
    cmake --build "$BUILD_TSAN" -j "$JOBS" --target threads_tests
    stage "test (thread sanitizer)"
    # Without address randomisation: TSan aborts at start on kernels with vm.mmap_rnd_bits 32.
    setarch "$(uname -m)" -R ctest --test-dir "$BUILD_TSAN" -j "$JOBS" -L threads --output-on-failure --no-tests=error
    # A fixed seed keeps the short run the same from one CI run to the next.
    FUZZ_SEED=1 fuzz_run 3 $FUZZ_TARGETS
    stage "done"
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
    ;;
  *)
    usage
    exit 2
    ;;
esac
