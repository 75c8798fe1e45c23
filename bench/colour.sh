# bench --colour: a Bayer SER of a coloured planet stacked in grey and in colour.
targets=(plenvora-cli plenvora-make-sample)

# The standard recording as an 8-bit RGGB Bayer SER of a coloured planet, stacked with colour 0 and 1,
# all threads, alternating: time and peak memory side by side.
bench_main() {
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
