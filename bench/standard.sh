# bench: 2000 frames of 640 x 480 with one and all threads, the same frames as a 16-bit SER, and the
# micro-benchmarks; BENCH_BEFORE names an earlier build's CLI to run beside this one.
# bench --long (long=1): 20,000 frames of 320 x 240 against 2000 of the same, per frame.
targets=(plenvora-cli plenvora-make-sample plenvora_bench)
long=${long:-0}

bench_main() {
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
