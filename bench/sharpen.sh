# bench --sharpen: the sharpening filters on full images of the synthetic planet (Google Benchmark).
targets=(plenvora_sharpen_bench)

bench_main() {
  "$build_dir/bench/plenvora_sharpen_bench" --benchmark_min_time=0.1
}
