#!/usr/bin/env bash
# Developer entry point.
#   tools/dev.sh game   set up, build, and run the sample game
#   tools/dev.sh test   set up, build and run every test, in the normal and the sanitizer build
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
JOBS="$(nproc)"
BUILD="$ROOT/build"
BUILD_ASAN="$ROOT/build-asan"
T0=$(date +%s)

stage() {
  printf '\n== %s (at %ds)\n' "$1" "$(( $(date +%s) - T0 ))"
}

usage() {
  cat <<TXT
usage: tools/dev.sh game | test
  game   set up, build and run the sample game
  test   set up, build and run every test (normal and sanitizer builds)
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
      mkdir -p "$RUN"
      "$BUILD/tools/mkdla2/mkdla2" "$ROOT/data/sample" "$RUN/delvhold2.dat"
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
    stage "done"
    ;;
  *)
    usage
    exit 2
    ;;
esac
