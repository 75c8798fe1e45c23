# Shared pieces of the benchmarks (sourced by bench/run): timing, recordings, runs of the CLI, tables.

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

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

# bench_pair FILE WINDOW LABEL_A OPTIONS_A LABEL_B OPTIONS_B: the CLI on FILE with each set of
# options, all threads, alternating ($bench_runs runs each after one unmeasured): the table, and
# B against A in time and peak memory. frames must hold FILE's frame count.
bench_pair() {
  local file=$1 window=$2 labelA=$3 optionsA=$4 labelB=$5 optionsB=$6 i
  local resultsA="$build_dir/bench/pairA.txt" resultsB="$build_dir/bench/pairB.txt"
  echo "Recording: $file ($frames frames, $(( $(stat -c %s "$file") / 1048576 )) MiB), window ${window} x ${window}, $bench_runs runs each, medians"
  echo "Load average before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
  floor=$(cat_floor "$file")
  rm -f "$resultsA" "$resultsB"
  bench_run "$file" "$window" "" /dev/null
  for i in $(seq "$bench_runs"); do
    bench_run "$file" "$window" "" "$resultsA" "$optionsA"
    bench_run "$file" "$window" "" "$resultsB" "$optionsB"
  done
  bench_header
  bench_line "$labelA" "$resultsA"
  local wallA=$wall rssA rssB
  rssA=$(awk '{ print $2 }' "$resultsA" | median)
  bench_line "$labelB" "$resultsB"
  rssB=$(awk '{ print $2 }' "$resultsB" | median)
  printf '%s / %s: time %.2f x, peak memory %.2f x\n' "$labelB" "$labelA" "$(echo "$wall / $wallA" | bc -l)" \
    "$(echo "$rssB / $rssA" | bc -l)"
  echo "Load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
}
