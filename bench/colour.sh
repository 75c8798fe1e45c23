# bench --colour: a Bayer SER of a coloured planet stacked in grey and in colour.
targets=(plenvora-cli plenvora-make-sample)

# The standard recording as an 8-bit RGGB Bayer SER of a coloured planet, stacked with colour 0 and 1,
# all threads, alternating: time and peak memory side by side.
bench_main() {
  local file="$build_dir/bench/standardBayer.ser"
  frames=2000
  bench_recording "$file" 2000 640 480 --diameter 250 --ser --color-id 8 --colour 0.9,0.75,0.5 --dispersion 1.5,0,-1,0
  bench_pair "$file" 392 "colour 0" "--set colour=0" "colour 1" "--set colour=1"
}
