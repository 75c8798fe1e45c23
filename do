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

# ---- bench ----
# Median of the numbers on stdin.
median() {
  sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "nan"; else if (NR % 2) print v[(NR + 1) / 2]; else printf "%.4f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# Seconds since the epoch, with nanoseconds.
now() { date +%s.%N; }

# bench_recording FILE FRAMES WIDTH HEIGHT [--diameter D]: makes FILE once with the sample generator.
bench_recording() {
  local file=$1 frames=$2 width=$3 height=$4
  shift 4
  if [ ! -f "$file" ]; then
    echo "Making $file ($frames frames of $width x $height)..."
    "$build_dir/tools/plenvora-make-sample" --frames "$frames" --width "$width" --height "$height" "$@" "$file.part" >/dev/null
    mv "$file.part" "$file"
  fi
}

# The page-cache floor: the median time of reading the file once with cat, after a warm-up read.
cat_floor() {
  local file=$1 i t0 t1
  cat "$file" >/dev/null
  for i in $(seq "$bench_runs"); do
    t0=$(now); cat "$file" >/dev/null; t1=$(now)
    echo "$t1 - $t0" | bc -l
  done | median
}

# One run of the CLI on FILE with a WINDOW x WINDOW window and the THREADS option ("" for all cores);
# appends "wall rss stage seconds... storage cpu" (cpu: user + system seconds) to the file RESULTS.
bench_run() {
  local file=$1 window=$2 threads=$3 results=$4 extra=${5:-} out="$build_dir/bench/out" log="$build_dir/bench/run.log" t0 t1
  rm -rf "$out"; mkdir -p "$out"
  t0=$(now)
  /usr/bin/time -v "${bench_cli:-$build_dir/src/cli/plenvora-cli}" --no-settings --quiet --timings $threads $extra \
    --set imageWidth="$window" --set imageHeight="$window" --output-dir "$out" --reference-image "$out/ref.tif" \
    "$file" 2>"$log"
  t1=$(now)
  {
    echo "$t1 - $t0" | bc -l | tr '\n' ' '
    awk -F': ' '/Maximum resident set size/ { printf "%s ", $2 }' "$log"
    for name in analysis ranking reference alignment stacking output; do
      awk -v n="$name" '$1 == "time" && $2 == n { printf "%s ", $3 }' "$log"
    done
    awk '/^windows / { w = $4 } END { printf "%s ", (w == "" ? 0 : w) }' "$log"
    awk -F': ' '/User time/ { u = $2 } /System time/ { s = $2 } END { printf "%.2f\n", u + s }' "$log"
  } >>"$results"
}

# bench_primed: bench_run after an unmeasured run of the same command. A virtual machine may hand
# memory freed for a few seconds back to its host (free page reporting); a run after one that used
# less memory then pays the host's page faults for the difference, up to a second for 300 MB. After
# its own kind, every run starts alike, as on a machine without that.
bench_primed() {
  bench_run "$1" "$2" "$3" /dev/null "${5:-}"
  bench_run "$@"
}

# Prints the medians of a results file as one table line and sets wall, storage and stage[3..8]
# (analysis, ranking, reference, alignment, stacking, output).
declare -a stage
bench_line() {
  local label=$1 results=$2 column values line=""
  wall=$(awk '{ print $1 }' "$results" | median)
  local rss
  rss=$(awk '{ print $2 }' "$results" | median)
  for column in 3 4 5 6 7 8; do
    stage[$column]=$(awk -v c="$column" '{ print $c }' "$results" | median)
    line+=$(printf ' %9.3f' "${stage[$column]}")
  done
  storage=$(awk '{ print $9 }' "$results" | median)
  printf '%-12s %8.3f %8.0f %8.1f %9.0f%s\n' "$label" "$wall" "$(echo "$frames / $wall" | bc -l)" \
    "$(echo "$wall / $floor" | bc -l)" "$(echo "$rss / 1024" | bc -l)" "$line"
}

bench_header() {
  printf '%-12s %8s %8s %8s %9s %9s %9s %9s %9s %9s %9s\n' "threads" "wall s" "frames/s" "x floor" "peak MB" \
    "analysis" "ranking" "reference" "alignment" "stacking" "output"
}

# Sharpness of the best-60 stacks of a 300-frame recording against its truth (PSNR after sub-pixel
# registration and a gain fit): global, multi-point, and the frames moved by their true centres.
bench_sharpness() {
  local label=$1 warp=$2 file="$build_dir/bench/sharp-$2.avi" m out
  bench_recording "$file" 300 640 480 --diameter 220 --warp "$warp"
  for m in 0 1; do
    out="$build_dir/bench/sharp-$warp-$m"
    rm -rf "$out"; mkdir -p "$out"
    "$build_dir/src/cli/plenvora-cli" --no-settings --quiet --set multiPoint=$m --set imageWidth=392 --set imageHeight=392 \
      --set atFrame1=60 --set atFrame2=0 --set atFrame3=0 --set atFrame4=0 --set atPercentage1=0 --set atPercentage2=0 \
      --set atPercentage3=0 --set atPercentage4=0 --output-dir "$out" --reference-image "$out/ref.tif" "$file"
  done
  echo "$label (300 frames of 640 x 480, planet 220 px, warp $warp px RMS per axis, best 60, window 392):"
  "$build_dir/tools/plenvora-score-stack" --frames 300 --width 640 --height 480 --diameter 220 --warp "$warp" \
    --report "$build_dir/bench/sharp-$warp-0/sharp-${warp}_Qg3 .txt" --best 60 \
    "$build_dir"/bench/sharp-"$warp"-0/PV_f60/sharp-*_q*.tif "$build_dir"/bench/sharp-"$warp"-1/PV_f60/sharp-*_mp_q*.tif \
    | sed -e "s|$build_dir/bench/sharp-$warp-0/PV_f60/[^ ]*|global|" -e "s|$build_dir/bench/sharp-$warp-1/PV_f60/[^ ]*|multi-point|"
}

# The standard recording with global and with multi-point alignment, all threads, alternating; then
# the sharpness figures on a warped and an unwarped recording.
bench_multipoint() {
  local file="$build_dir/bench/standard.avi" window=392 global="$build_dir/bench/global.txt" local="$build_dir/bench/mp.txt" i
  frames=2000
  bench_recording "$file" 2000 640 480 --diameter 250
  echo "Recording: $file ($frames frames), window ${window} x ${window}, $bench_runs runs each, medians"
  echo "Load average before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
  floor=$(cat_floor "$file")
  rm -f "$global" "$local"
  bench_run "$file" "$window" "" /dev/null
  for i in $(seq "$bench_runs"); do
    bench_run "$file" "$window" "" "$global" "--set multiPoint=0"
    bench_run "$file" "$window" "" "$local" "--set multiPoint=1"
  done
  bench_header
  bench_line "global" "$global"
  local wallGlobal=$wall rssGlobal
  rssGlobal=$(awk '{ print $2 }' "$global" | median)
  bench_line "multi-point" "$local"
  local rssLocal
  rssLocal=$(awk '{ print $2 }' "$local" | median)
  printf 'multi-point / global: time %.2f x, peak memory %.2f x\n' "$(echo "$wall / $wallGlobal" | bc -l)" \
    "$(echo "$rssLocal / $rssGlobal" | bc -l)"
  echo "Load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
  bench_sharpness "Warped recording" 1
  bench_sharpness "Unwarped recording" 0
}

# The standard recording as an 8-bit RGGB Bayer SER of a coloured planet, stacked with colour 0 and 1,
# all threads, alternating: time and peak memory side by side.
bench_colour() {
  local file="$build_dir/bench/standardBayer.ser" window=392 grey="$build_dir/bench/colour0.txt"
  local colour="$build_dir/bench/colour1.txt" i
  frames=2000
  bench_recording "$file" 2000 640 480 --diameter 250 --ser --color-id 8 --colour 0.9,0.75,0.5 --dispersion 1.5,0,-1,0
  echo "Recording: $file ($frames frames, $(( $(stat -c %s "$file") / 1048576 )) MiB), window ${window} x ${window}, $bench_runs runs each, medians"
  echo "Load average before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
  floor=$(cat_floor "$file")
  rm -f "$grey" "$colour"
  bench_run "$file" "$window" "" /dev/null
  for i in $(seq "$bench_runs"); do
    bench_run "$file" "$window" "" "$grey" "--set colour=0"
    bench_run "$file" "$window" "" "$colour" "--set colour=1"
  done
  bench_header
  bench_line "colour 0" "$grey"
  local wallGrey=$wall rssGrey rssColour
  rssGrey=$(awk '{ print $2 }' "$grey" | median)
  bench_line "colour 1" "$colour"
  rssColour=$(awk '{ print $2 }' "$colour" | median)
  printf 'colour 1 / colour 0: time %.2f x, peak memory %.2f x\n' "$(echo "$wall / $wallGrey" | bc -l)" \
    "$(echo "$rssColour / $rssGrey" | bc -l)"
  echo "Load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
}

bench() {
  local long=0 huge=0 multipoint=0 odml=0 colour=0
  [ "${1:-}" = "--long" ] && long=1
  [ "${1:-}" = "--huge" ] && huge=1
  [ "${1:-}" = "--multipoint" ] && multipoint=1
  [ "${1:-}" = "--odml" ] && odml=1
  [ "${1:-}" = "--colour" ] && colour=1
  bench_runs=${BENCH_RUNS:-3}
  command -v bc >/dev/null || as_root apt-get install -y -qq --no-install-recommends bc
  cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  if [ "$odml" = 1 ]; then
    command -v ffmpeg >/dev/null || as_root apt-get install -y -qq --no-install-recommends ffmpeg
    cmake --build "$build_dir" --target plenvora-cli plenvora-make-sample plenvora-compare-frames
    bench_odml
    return
  fi
  if [ "$multipoint" = 1 ]; then
    cmake --build "$build_dir" --target plenvora-cli plenvora-make-sample plenvora-score-stack
  elif [ "$colour" = 1 ]; then
    cmake --build "$build_dir" --target plenvora-cli plenvora-make-sample
  else
    cmake --build "$build_dir" --target plenvora-cli plenvora-make-sample plenvora_bench
  fi
  mkdir -p "$build_dir/bench"
  if [ "$multipoint" = 1 ]; then
    bench_multipoint
    return
  fi
  if [ "$colour" = 1 ]; then
    bench_colour
    return
  fi
  mkdir -p "$build_dir/bench"
  if [ "$huge" = 1 ]; then bench_huge; return; fi
  local cores file window
  cores=$(nproc)
  if [ "$long" = 1 ]; then
    file="$build_dir/bench/long.avi"; window=200; frames=20000
    bench_recording "$file" 20000 320 240
    bench_recording "$build_dir/bench/long2000.avi" 2000 320 240
  else
    file="$build_dir/bench/standard.avi"; window=392; frames=2000
    bench_recording "$file" 2000 640 480 --diameter 250
  fi
  echo "Recording: $file ($frames frames, $(( $(stat -c %s "$file") / 1048576 )) MiB), window ${window} x ${window}, $bench_runs runs each, medians"
  echo "Load average before: $(cut -d' ' -f1-3 /proc/loadavg), $cores cores"
  floor=$(cat_floor "$file")
  printf 'cat floor: %.3f s\n' "$floor"
  # The same frames as a 16-bit SER (depth 16), for the 16-bit path against the 8-bit one.
  local ser="$build_dir/bench/standard16.ser" serResults="$build_dir/bench/ser16.txt"
  if [ "$long" = 0 ]; then bench_recording "$ser" 2000 640 480 --diameter 250 --ser --depth 16; fi
  # One and all threads (and the SER, and an earlier build when BENCH_BEFORE names its CLI) side
  # by side, alternating, each run primed.
  local one="$build_dir/bench/one.txt" all="$build_dir/bench/all.txt" before="$build_dir/bench/before.txt" i
  rm -f "$one" "$all" "$serResults" "$before"
  for i in $(seq "$bench_runs"); do
    bench_primed "$file" "$window" "--threads 1" "$one"
    bench_primed "$file" "$window" "" "$all"
    if [ "$long" = 0 ]; then bench_primed "$ser" "$window" "" "$serResults"; fi
    if [ -n "${BENCH_BEFORE:-}" ]; then bench_cli=$BENCH_BEFORE bench_primed "$file" "$window" "" "$before"; fi
  done
  bench_header
  bench_line "1" "$one"
  local serial=$wall
  bench_line "$cores (all)" "$all"
  local parallel=$wall
  printf 'speed-up 1 -> %s threads: %.2f x; window storage %s bytes per frame\n' "$cores" "$(echo "$serial / $parallel" | bc -l)" "$storage"
  if [ "$long" = 1 ]; then
    local long_wall=$parallel long_storage=$storage long_frames=$frames short="$build_dir/bench/short.txt"
    local long_analysis=${stage[3]} long_stacked=$(echo "${stage[6]} + ${stage[7]}" | bc -l)
    frames=2000
    rm -f "$short"
    floor=$(cat_floor "$build_dir/bench/long2000.avi")
    for i in $(seq "$bench_runs"); do bench_run "$build_dir/bench/long2000.avi" "$window" "" "$short"; done
    echo "The same 320 x 240 recording with 2000 frames (cat floor $(printf '%.3f' "$floor") s):"
    bench_header
    bench_line "$cores (all)" "$short"
    printf 'per frame: %.1f us over %d frames, %.1f us over 2000 (ratio %.3f); window storage %s vs %s bytes (ratio %.3f)\n' \
      "$(echo "$long_wall / $long_frames * 1000000" | bc -l)" "$long_frames" "$(echo "$wall / 2000 * 1000000" | bc -l)" \
      "$(echo "($long_wall / $long_frames) / ($wall / 2000)" | bc -l)" "$long_storage" "$storage" \
      "$(echo "$long_storage / $storage" | bc -l)"
    # The stages whose work is per frame: the analysis (every frame) and alignment plus stacking
    # (the 80 % of the frames that are stacked).
    printf 'analysis per frame: %.1f us vs %.1f us (ratio %.3f); alignment and stacking per stacked frame: %.1f us vs %.1f us (ratio %.3f)\n' \
      "$(echo "$long_analysis / $long_frames * 1000000" | bc -l)" "$(echo "${stage[3]} / 2000 * 1000000" | bc -l)" \
      "$(echo "($long_analysis / $long_frames) / (${stage[3]} / 2000)" | bc -l)" \
      "$(echo "$long_stacked / ($long_frames * 0.8) * 1000000" | bc -l)" \
      "$(echo "(${stage[6]} + ${stage[7]}) / 1600 * 1000000" | bc -l)" \
      "$(echo "($long_stacked / ($long_frames * 0.8)) / ((${stage[6]} + ${stage[7]}) / 1600)" | bc -l)"
  fi
  if [ "$long" = 0 ]; then
    local y800wall=$parallel y800cpu sercpu
    y800cpu=$(awk '{ print $10 }' "$all" | median)
    sercpu=$(awk '{ print $10 }' "$serResults" | median)
    echo "The same recording as a 16-bit SER ($(( $(stat -c %s "$ser") / 1048576 )) MiB; x floor against the Y800 file), run alternately:"
    bench_header
    bench_line "$cores (all)" "$serResults"
    printf 'SER 16-bit against Y800, all threads: wall %.3f s vs %.3f s (ratio %.2f); CPU (user + system) %.2f s vs %.2f s (ratio %.2f)\n' \
      "$wall" "$y800wall" "$(echo "$wall / $y800wall" | bc -l)" "$sercpu" "$y800cpu" "$(echo "$sercpu / $y800cpu" | bc -l)"
    # Each run's ratio against the Y800 run beside it: the spread shows how noisy the machine was.
    printf 'run by run, wall ratio / CPU ratio:'
    paste -d' ' "$serResults" "$all" | awk '{ n = NF / 2; printf " %.2f/%.2f", $1 / $(n + 1), $n / $NF } END { print "" }'
  fi
  if [ -n "${BENCH_BEFORE:-}" ]; then
    local newcpu beforecpu
    newcpu=$(awk '{ print $10 }' "$all" | median)
    beforecpu=$(awk '{ print $10 }' "$before" | median)
    echo "The earlier build $BENCH_BEFORE on the same recording, run alternately:"
    bench_header
    bench_line "$cores (all)" "$before"
    printf 'this build against the earlier one, all threads: wall %.3f s vs %.3f s (ratio %.2f); CPU (user + system) %.2f s vs %.2f s (ratio %.2f)\n' \
      "$parallel" "$wall" "$(echo "$parallel / $wall" | bc -l)" "$newcpu" "$beforecpu" "$(echo "$newcpu / $beforecpu" | bc -l)"
  fi
  echo "Load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "Micro-benchmarks:"
  "$build_dir/bench/plenvora_bench" --benchmark_min_time=0.1
}

# ---- bench --huge ----
# One run of the CLI for the huge bench on FILE with a WINDOW x WINDOW window and the memory limit
# LIMIT ("" for the default); the outputs go to OUT; appends "wall cpu peakMB" to RESULTS.
huge_run() {
  local file=$1 window=$2 limit=$3 results=$4 out=$5 log="$build_dir/bench/huge.log" t0 t1
  local extra=()
  [ -n "$limit" ] && extra=(--memory-limit "$limit")
  rm -rf "$out"; mkdir -p "$out"
  t0=$(now)
  /usr/bin/time -v "$build_dir/src/cli/plenvora-cli" --no-settings --quiet "${extra[@]}" --set imageWidth="$window" \
    --set imageHeight="$window" --output-dir "$out" --reference-image "$out/ref.tif" "$file" 2>"$log" \
    || { echo "The run failed:"; tail -n 5 "$log"; return 1; }
  t1=$(now)
  {
    echo "$t1 - $t0" | bc -l | tr '\n' ' '
    awk -F': ' '/User time/ { u = $2 } /System time/ { s = $2 } /Maximum resident set size/ { r = $2 }
                END { printf "%.2f %.0f\n", u + s, r / 1024 }' "$log"
  } >>"$results"
}

# The medians of a huge_run results file, as one line; sets wall.
huge_line() {
  local label=$1 results=$2 cpu rss
  wall=$(awk '{ print $1 }' "$results" | median)
  cpu=$(awk '{ print $2 }' "$results" | median)
  rss=$(awk '{ print $3 }' "$results" | median)
  printf '%-22s %8.2f %8.1f %9.2f %9.0f\n' "$label" "$wall" "$(echo "$wall / $floor" | bc -l)" "$cpu" "$rss"
}

# Stops the bench when the disk under DIR cannot take a recording of BYTES and a margin.
need_disk() {
  local dir=$1 bytes=$2 free
  free=$(df --output=avail -B1 "$dir" | tail -n 1)
  if [ "$free" -lt $(( bytes + (2 << 30) )) ]; then
    echo "Not enough disk space under $dir for $(( bytes >> 20 )) MiB and a 2 GiB margin."
    return 1
  fi
}

# A 640 x 480 recording of 20,000 frames (6 GB) with the default memory limit and with 1000 MB,
# then 1,000,000 frames of 64 x 64 with 2000 MB against 10,000 of the same frames. The
# recordings are SER files, made once and kept, in $BENCH_DATA when set (another disk, or a
# scratch folder emptied afterwards), else in build/bench.
bench_huge() {
  local runs=$bench_runs frames=20000 data=${BENCH_DATA:-$build_dir/bench} i
  mkdir -p "$data"
  local file="$data/huge.ser"
  if ! "$build_dir/tools/plenvora-make-sample" --help | grep -qi 'ser'; then
    echo "The sample generator writes no SER files: the huge bench needs them."
    return 1
  fi
  if [ ! -f "$file" ]; then need_disk "$data" $(( frames * 640 * 480 )) || return 1; fi
  bench_recording "$file" "$frames" 640 480 --diameter 250 --ser
  echo "Recording: $file ($frames frames, $(( $(stat -c %s "$file") / 1048576 )) MiB), window 392 x 392, $runs runs each, medians"
  echo "Load average before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
  floor=$(cat_floor "$file")
  printf 'cat floor: %.3f s\n' "$floor"
  local plain="$build_dir/bench/huge-default.txt" limited="$build_dir/bench/huge-1000.txt"
  local plainOut="$build_dir/bench/huge-default" limitedOut="$build_dir/bench/huge-1000"
  rm -f "$plain" "$limited"
  for i in $(seq "$runs"); do
    huge_run "$file" 392 "" "$plain" "$plainOut" || return 1
    huge_run "$file" 392 1000 "$limited" "$limitedOut" || return 1
  done
  printf '%-22s %8s %8s %9s %9s\n' "memory limit" "wall s" "x floor" "cpu s" "peak MB"
  huge_line "default" "$plain"
  local plainWall=$wall
  huge_line "1000 MB" "$limited"
  printf 'wall with 1000 MB / default: %.2f; outputs %s\n' "$(echo "$wall / $plainWall" | bc -l)" \
    "$(diff -r "$plainOut" "$limitedOut" >/dev/null && echo "byte-identical" || echo "DIFFER")"
  rm -rf "$plainOut" "$limitedOut"
  echo "Load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

  # Many small frames: the per-frame costs and the records, with the budget exercised.
  local many="$data/many.ser" few="$data/few.ser"
  if [ ! -f "$many" ]; then need_disk "$data" $(( 1000000 * 64 * 64 )) || return 1; fi
  bench_recording "$many" 1000000 64 64 --ser
  bench_recording "$few" 10000 64 64 --ser
  local manyResults="$build_dir/bench/many.txt" fewResults="$build_dir/bench/few.txt"
  rm -f "$manyResults" "$fewResults"
  echo "1,000,000 and 10,000 frames of 64 x 64, window 80 x 80, memory limit 2000 MB, $runs runs each, medians"
  echo "Load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
  floor=$(cat_floor "$many")
  for i in $(seq "$runs"); do
    huge_run "$many" 80 2000 "$manyResults" "$build_dir/bench/many-out" || return 1
    huge_run "$few" 80 2000 "$fewResults" "$build_dir/bench/few-out" || return 1
  done
  rm -rf "$build_dir/bench/many-out" "$build_dir/bench/few-out"
  printf '%-22s %8s %8s %9s %9s\n' "frames" "wall s" "x floor" "cpu s" "peak MB"
  huge_line "1000000" "$manyResults"
  local manyWall=$wall
  floor=$(cat_floor "$few")
  huge_line "10000" "$fewResults"
  printf 'time per frame: %.1f us over 1,000,000 frames, %.1f us over 10,000 (ratio %.3f)\n' \
    "$(echo "$manyWall / 1000000 * 1000000" | bc -l)" "$(echo "$wall / 10000 * 1000000" | bc -l)" \
    "$(echo "($manyWall / 1000000) / ($wall / 10000)" | bc -l)"
  echo "Load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
}

# ---- bench --odml ----
# OpenDML movies past 2 GiB. First one written by ffmpeg (it switches to OpenDML past 1 GiB) from a
# plain Y800 movie of 1.2 GB: its frames must equal the source's. Then a 2.5 GB 1280 x 960 OpenDML
# movie processed to the end against a SER of the same frames, alternating: time per frame and peak
# memory. The recordings repeat 100 drawn frames, which makes them quick to write. The files live
# under /tmp (BENCH_TMP) and are deleted afterwards.
bench_odml() {
  local dir=${BENCH_TMP:-/tmp}/plenvora-odml-bench status=0
  rm -rf "$dir"; mkdir -p "$dir" "$build_dir/bench"
  bench_odml_in "$dir" || status=$?
  rm -rf "$dir"
  return "$status"
}

bench_odml_in() {
  local dir=$1 i
  need_disk "$dir" $(( 2 * 1000 * 1280 * 960 )) || return 1
  echo "== ffmpeg's OpenDML movie"
  "$build_dir/tools/plenvora-make-sample" --frames 1000 --distinct 100 --width 1280 --height 960 --diameter 500 "$dir/source.avi" >/dev/null || return 1
  ffmpeg -nostdin -v error -y -i "$dir/source.avi" -c:v rawvideo -pix_fmt gray "$dir/ffmpeg.avi" || return 1
  echo "source $(( $(stat -c %s "$dir/source.avi") >> 20 )) MiB; ffmpeg's $(( $(stat -c %s "$dir/ffmpeg.avi") >> 20 )) MiB" \
       "with $(grep -a -o AVIX "$dir/ffmpeg.avi" | wc -l) AVIX lists"
  "$build_dir/tools/plenvora-compare-frames" "$dir/source.avi" "$dir/ffmpeg.avi" || return 1
  rm -f "$dir/source.avi" "$dir/ffmpeg.avi"

  local frames=2035 avi="$dir/big.avi" ser="$dir/big.ser"
  need_disk "$dir" $(( 2 * frames * 1280 * 960 )) || return 1
  echo "== a 2.5 GB OpenDML movie against a SER of the same frames"
  "$build_dir/tools/plenvora-make-sample" --frames "$frames" --distinct 100 --width 1280 --height 960 --diameter 500 --odml "$avi" >/dev/null || return 1
  "$build_dir/tools/plenvora-make-sample" --frames "$frames" --distinct 100 --width 1280 --height 960 --diameter 500 --ser "$ser" >/dev/null || return 1
  echo "OpenDML $(( $(stat -c %s "$avi") >> 20 )) MiB with $(grep -a -o AVIX "$avi" | wc -l) AVIX lists; SER $(( $(stat -c %s "$ser") >> 20 )) MiB"
  "$build_dir/tools/plenvora-compare-frames" "$avi" "$ser" || return 1
  echo "Load average before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores; $bench_runs runs each, window 392, medians"
  local odmlResults="$dir/odml.txt" serResults="$dir/ser.txt"
  for i in $(seq "$bench_runs"); do
    huge_run "$avi" 392 "" "$odmlResults" "$dir/out-odml" || return 1
    huge_run "$ser" 392 "" "$serResults" "$dir/out-ser" || return 1
  done
  local outputs
  outputs=$(diff -r "$dir/out-odml" "$dir/out-ser" >/dev/null && echo "byte-identical" || echo "DIFFERENT")
  floor=$(cat_floor "$avi")
  printf '%-22s %8s %8s %9s %9s\n' "recording" "wall s" "x floor" "cpu s" "peak MB"
  huge_line "OpenDML AVI" "$odmlResults"
  local odmlWall=$wall odmlRss
  odmlRss=$(awk '{ print $3 }' "$odmlResults" | median)
  floor=$(cat_floor "$ser")
  huge_line "SER" "$serResults"
  local serRss
  serRss=$(awk '{ print $3 }' "$serResults" | median)
  printf 'per frame: %.2f ms OpenDML, %.2f ms SER (ratio %.3f); peak memory ratio %.3f; outputs %s\n' \
    "$(echo "$odmlWall / $frames * 1000" | bc -l)" "$(echo "$wall / $frames * 1000" | bc -l)" \
    "$(echo "$odmlWall / $wall" | bc -l)" "$(echo "$odmlRss / $serRss" | bc -l)" "$outputs"
  echo "Load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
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
  bench) setup; bench "$@" ;;
  package) setup; package ;;
  *)
    echo "usage: ./do setup|build|test|run|bench [--long|--huge|--multipoint|--odml|--colour]|fuzz [SECONDS [TARGET...]]|package"
    exit 2
    ;;
esac
