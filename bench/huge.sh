# bench --huge: recordings far larger than memory, and a million small frames.
targets=(plenvora-cli plenvora-make-sample)

# A 640 x 480 recording of 20,000 frames (6 GB) with the default memory limit and with 1000 MB,
# then 1,000,000 frames of 64 x 64 with 2000 MB against 10,000 of the same frames. The
# recordings are SER files, made once and kept, in $BENCH_DATA when set (another disk, or a
# scratch folder emptied afterwards), else in build/bench.
bench_main() {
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
