#!/usr/bin/env bash
# The file reader against a bare scan of the same events, at 5 MB and 50 MB,
# the song's share of peak memory (the reader alone and the offline device's
# open), and the device's whole open against a bare read and scan, in a few
# seconds (no sound involved).
#   bench/engine/reader.sh [RUNS]
# Builds engine_bench in the program's build folder ($RUX_BUILD_DIR, default build/). RUNS (default 9)
# reads of each file, each beside a scan; the figures are medians.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${RUX_BUILD_DIR:-$root/build}  # the program's own build, as the README's commands make it
runs=${1:-9}
[[ -f $build/CMakeCache.txt ]] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$build" engine_bench >/dev/null
bench=$build/bench/engine/engine_bench
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
value() { sed -n "s/^$1=//p" "$2"; }
row() { printf '%-40s %10s %10s %10s %10s\n' "$@"; }
verdict() { awk "BEGIN { print ($1) ? \"met\" : \"missed\" }"; }
row "file" "read ms" "scan ms" "ratio" "target"
for size in 5 50; do
  "$bench" make-big "$work/big$size.mid" $((size * 1000000))
  target=$([[ $size == 5 ]] && echo 10 || echo 190)
  "$bench" read "$work/big$size.mid" "$runs" "$target" >"$work/r$size"
  "$bench" read-memory "$work/big$size.mid" >"$work/m$size"
  ms=$(value read_ms "$work/r$size") per=$(value read_per_scan "$work/r$size") mem=$(value read_peak_per_file "$work/m$size")
  row "$size MB, $(value events "$work/r$size") events" "$ms" "$(value scan_ms "$work/r$size")" "$per" \
    "<= 2 and < ${target} ms: $(verdict "$per <= 2 && $ms < $target")"
  row "  ns an event; best read ms" "$(value ns_per_event "$work/r$size")" "$(value read_best_ms "$work/r$size")" "" ""
  row "  peak memory of the read, per file size" "$mem" "" "" "<= 2: $(verdict "$mem <= 2")"
  "$bench" memory "$work/big$size.mid" >"$work/d$size"
  song=$(value song_peak_per_file "$work/d$size")
  row "  the device's open: song's share of peak, per file size" "$song" "" "" "<= 1.5: $(verdict "$song <= 1.5")"
done
# The device's whole open of the 5 MB song (read, reader, instruments)
# against a bare read of the file and a scan of its events, three of each in
# turn: min / median / max, the ratio of the medians.
"$bench" open "$work/big5.mid" >"$work/open5"
per=$(value open_per_floor "$work/open5")
row "5 MB: the device's open, ms" "$(value device_open_ms "$work/open5")" "" "" ""
row "  bare read + scan, ms" "$(value open_floor_ms "$work/open5")" "" "$per" "<= 2: $(verdict "$per <= 2")"
