#!/usr/bin/env bash
# Developer commands: setup, build, test, run, bench, fuzz.
set -euo pipefail
cd "$(dirname "$0")"
root=$(pwd)
build_dir="$root/build"

packages=(cmake ninja-build g++ pkg-config libtiff-dev libpng-dev zlib1g-dev libgtest-dev libgmock-dev
          libbenchmark-dev qt6-base-dev)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

setup() {
  local missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    as_root apt-get update -qq
    DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

build() {
  cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build_dir" --parallel "$(nproc)"
}

run_tests() {
  ctest --test-dir "$build_dir" --output-on-failure --parallel "$(nproc)" "$@"
}

sample="$build_dir/sample/jupiter.avi"

make_sample() {
  if [ ! -f "$sample" ]; then
    mkdir -p "$(dirname "$sample")"
    "$build_dir/tools/plenvora-make-sample" "$sample"
  fi
}

cmd=${1:-help}
[ $# -gt 0 ] && shift
case "$cmd" in
  setup) setup ;;
  build) setup; build ;;
  test) setup; build; run_tests "$@" ;;
  run)
    setup; build; make_sample
    out="$build_dir/sample/output"
    mkdir -p "$out"
    "$build_dir/src/cli/plenvora-cli" --output-dir "$out" "$@" "$sample"
    find "$out" -type f | sort | sed 's/^/  /'
    ;;
  *)
    echo "usage: ./do setup|build|test|run"
    exit 2
    ;;
esac
