#!/usr/bin/env bash
# Developer commands: setup, build, test, run, bench, fuzz, package.
set -euo pipefail
cd "$(dirname "$0")"
root=$(pwd)
build_dir="$root/build"

packages=(cmake ninja-build g++ pkg-config libtiff-dev libpng-dev zlib1g-dev libgtest-dev libgmock-dev
          libbenchmark-dev qt6-base-dev clang libclang-rt-dev libavformat-dev libavcodec-dev libswscale-dev
          libavutil-dev libopencv-imgproc-dev)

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

# The unit tests once more with AddressSanitizer and UndefinedBehaviorSanitizer; any report fails.
asan_dir="$root/build-asan"
sanitizer_env=(ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1
               UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1)

run_sanitized_tests() {
  cmake -S "$root" -B "$asan_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE=ON \
        -DBUILD_GUI=OFF -DBUILD_BENCH=OFF >/dev/null
  env "${sanitizer_env[@]}" cmake --build "$asan_dir" --parallel "$(nproc)"
  env "${sanitizer_env[@]}" ctest --test-dir "$asan_dir" --output-on-failure --parallel "$(nproc)" "$@"
}

fuzz_dir="$root/build-fuzz"
fuzz_targets=(avi fits fitsImage kernel odml png settings ser tiff)
fuzz_limits=(-rss_limit_mb=2048 -malloc_limit_mb=64 -timeout=10)

build_fuzzers() {
  cmake -S "$root" -B "$fuzz_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
        -DBUILD_FUZZERS=ON -DBUILD_TESTS=OFF -DBUILD_GUI=OFF -DBUILD_BENCH=OFF >/dev/null
  cmake --build "$fuzz_dir" --parallel "$(nproc)" "$@"
}

# For every test run: the fuzz targets still build with clang, and each runs its seeds once.
fuzz_seeds() {
  build_fuzzers --target "${fuzz_targets[@]/%/Fuzzer}"
  mkdir -p "$fuzz_dir/artifacts"
  local target
  for target in "${fuzz_targets[@]}"; do
    env "${sanitizer_env[@]}" "$fuzz_dir/fuzz/${target}Fuzzer" "${fuzz_limits[@]}" -artifact_prefix="$fuzz_dir/artifacts/$target-" \
      "$root/fuzz/corpus/$target"/* >"$fuzz_dir/$target-seeds.log" 2>&1 || { tail -n 40 "$fuzz_dir/$target-seeds.log"; return 1; }
  done
  echo "fuzz targets built; every seed ran clean"
}

# Builds the libFuzzer targets with clang and runs each (or those named after $1) for $1 seconds (60 by default). A crash, a
# broken promise, a sanitizer report, an input that runs over 10 s, one allocation over 64 MiB or
# 2 GiB resident is a finding: its input is kept in build-fuzz/artifacts/ and the command fails.
fuzz() {
  local seconds=${1:-60}
  local targets=("${@:2}")
  [ ${#targets[@]} -gt 0 ] || targets=("${fuzz_targets[@]}")
  build_fuzzers
  local failed=() scratch=/dev/shm
  [ -d "$scratch" ] || scratch=${TMPDIR:-/tmp}  # the targets that write files write there
  mkdir -p "$fuzz_dir/artifacts" "$fuzz_dir/logs"
  for target in "${targets[@]}"; do
    local corpus="$fuzz_dir/corpus/$target" log="$fuzz_dir/logs/$target.log"
    mkdir -p "$corpus"
    echo "== $target: $seconds s"
    # New inputs go to build-fuzz/corpus; the committed seeds are only read.
    if ! env "${sanitizer_env[@]}" TMPDIR="$scratch" "$fuzz_dir/fuzz/${target}Fuzzer" "$corpus" "$root/fuzz/corpus/$target" \
           -max_total_time="$seconds" "${fuzz_limits[@]}" \
           -print_final_stats=1 -artifact_prefix="$fuzz_dir/artifacts/$target-" >"$log" 2>&1; then
      failed+=("$target")
      tail -n 40 "$log"
    fi
    grep -E "^#[0-9]+[[:space:]]+DONE|^stat::number_of_executed_units|^stat::average_exec_per_sec|^stat::peak_rss_mb" "$log" \
      | sed 's/^/  /'
  done
  if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzzing found problems in: ${failed[*]} (inputs in $fuzz_dir/artifacts)"
    return 1
  fi
}

# The Debian package of the programs, its dependencies found by dpkg-shlibdeps, in build-package/.
package_dir="$root/build-package"
package() {
  command -v dpkg-shlibdeps >/dev/null || as_root apt-get install -y -qq --no-install-recommends dpkg-dev
  cmake -S "$root" -B "$package_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTS=OFF -DBUILD_BENCH=OFF >/dev/null
  cmake --build "$package_dir" --parallel "$(nproc)"
  rm -f "$package_dir"/plenvora_*.deb
  (cd "$package_dir" && cpack -G DEB)
  ls "$package_dir"/plenvora_*.deb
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
  test) setup; build; run_tests "$@"; run_sanitized_tests "$@"; fuzz_seeds ;;
  fuzz) setup; fuzz "$@" ;;
  run)
    setup; build; make_sample
    out="$build_dir/sample/output"
    mkdir -p "$out"
    "$build_dir/src/cli/plenvora-cli" --output-dir "$out" "$@" "$sample"
    find "$out" -type f | sort | sed 's/^/  /'
    ;;
  bench) setup; "$root/bench/run" "$@" ;;
  package) setup; package ;;
  *)
    echo "usage: ./do setup|build|test|run|bench [$("$root/bench/run" --list)]|fuzz [SECONDS [TARGET...]]|package"
    exit 2
    ;;
esac
