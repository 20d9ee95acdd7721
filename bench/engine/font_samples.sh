#!/usr/bin/env bash
# A sound font's samples read as a song's instruments need them (FluidSynth's
# dynamic sample loading, FontSamples::AsSelected) against all of them at the
# load (Whole, the default), in one invocation:
#
#   bench/engine/font_samples.sh [RUNS]
#
# start: from making the synthesizer to the open's return and to the first
# sound, and the resident memory ten seconds into the song, RUNS times each
# (default 5), alternating, min/median/max and the ratio of the medians;
# compare: the same songs rendered whole both ways; walk: the open's walk of
# the song's instruments; select: a program change to an instrument not held
# (read on the audio thread) against one held. Builds font_samples_bench in $RUX_BUILD_DIR (build/).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${RUX_BUILD_DIR:-$root/build}
runs=${1:-5}
corpus=${RUX_CORPUS:-$root/../shared/corpus/test-midi-files}
big=/usr/share/sounds/sf2/FluidR3_GM.sf2
small=/usr/share/sounds/sf2/TimGM6mb.sf2
[[ -f $build/CMakeCache.txt ]] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$build" font_samples_bench >/dev/null
bench=$build/bench/engine/font_samples_bench
export OMP_WAIT_POLICY=PASSIVE  # as the program sets it

stats() {  # min median max of the numbers on stdin
  sort -n | awk '{v[NR]=$1} END {printf "%8.1f %8.1f %8.1f", v[1], v[int((NR+1)/2)], v[NR]}'
}
median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

printf '%-34s %-9s %-14s %8s %8s %8s\n' song samples figure min median max
for song in test-c-major-scale.mid test-multichannel-chords-0.mid test-all-gm-sounds.mid; do
  out=$(mktemp -d)
  for ((i = 0; i < runs; i++)); do
    for mode in whole selected; do "$bench" start "$big" "$corpus/$song" "$mode" >>"$out/$mode"; done
  done
  for key in open_ms first_sound_ms rss_mb; do
    for mode in whole selected; do
      printf '%-34s %-9s %-14s %s\n' "$song" "$mode" "$key" "$(grep "^$key=" "$out/$mode" | cut -d= -f2 | stats)"
    done
    w=$(grep "^$key=" "$out/whole" | cut -d= -f2 | median)
    s=$(grep "^$key=" "$out/selected" | cut -d= -f2 | median)
    printf '%-34s %-9s %-14s %26s\n' "$song" "ratio" "$key" "$(awk -v s="$s" -v w="$w" 'BEGIN {printf "selected/whole %.2f", s / w}')"
  done
  rm -rf "$out"
done
echo
for font in "$big" "$small"; do
  for song in test-all-gm-sounds.mid test-all-gm-percussion.mid test-sysex-gs-40-1x-15-drum-part-change.mid; do
    echo "compare $(basename "$font") $song: $("$bench" compare "$font" "$corpus/$song" | tr '\n' ' ')"
  done
done
echo
big_song=$(mktemp --suffix=.mid)
ninja -C "$build" engine_bench >/dev/null
"$build/bench/engine/engine_bench" make-big "$big_song" 50000000 >/dev/null
for song in "$corpus/test-all-gs-sounds.mid" "$corpus/test-all-xg-sounds.mid" "$big_song"; do
  echo "walk $(basename "$song"): $("$bench" walk "$song" | tr '\n' ' ')"
done
rm -f "$big_song"
echo
for ((i = 0; i < 3; i++)); do echo "select $(basename "$big"): $("$bench" select "$big" | tr '\n' ' ')"; done
