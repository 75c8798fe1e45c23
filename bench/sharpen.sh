# bench --sharpen: the sharpening filters on full images of the synthetic planet (Google Benchmark), 2 threads:
# Richardson-Lucy (30 iterations) on 640 x 480 grey and 2000 x 2000 colour, wavelets on 2000 x 2000 colour,
# the preview's first answer (a 640 x 480 view of a 2000 x 2000 colour image) and the limb fit.
targets=(plenvora_sharpen_bench)

bench_main() {
  echo "Load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
  "$build_dir/bench/plenvora_sharpen_bench" --benchmark_repetitions="$bench_runs" --benchmark_report_aggregates_only=true
  echo "Load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
}
