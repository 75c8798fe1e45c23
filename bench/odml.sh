# bench --odml: OpenDML movies past 2 GiB, ffmpeg's and our own.
targets=(plenvora-cli plenvora-make-sample plenvora-compare-frames)

# OpenDML movies past 2 GiB. First one written by ffmpeg (it switches to OpenDML past 1 GiB) from a
# plain Y800 movie of 1.2 GB: its frames must equal the source's. Then a 2.5 GB 1280 x 960 OpenDML
# movie processed to the end against a SER of the same frames, alternating: time per frame and peak
# memory. The recordings repeat 100 drawn frames, which makes them quick to write. The files live
# under /tmp (BENCH_TMP) and are deleted afterwards.
bench_main() {
  command -v ffmpeg >/dev/null || as_root apt-get install -y -qq --no-install-recommends ffmpeg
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
