# bench --multipoint: global against multi-point alignment on the standard recording, then how sharp each is.
targets=(plenvora-cli plenvora-make-sample plenvora-score-stack)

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
bench_main() {
  local file="$build_dir/bench/standard.avi"
  frames=2000
  bench_recording "$file" 2000 640 480 --diameter 250
  bench_pair "$file" 392 "global" "--set multiPoint=0" "multi-point" "--set multiPoint=1"
  bench_sharpness "Warped recording" 1
  bench_sharpness "Unwarped recording" 0
}
