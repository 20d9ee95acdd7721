#!/usr/bin/env bash
# Real-time CPU of the player against TiMidity++ and the offline render of
# the same minute, on a dense (36 notes a second, six orchestral parts) and
# a sparse (2 notes a second, piano) song, with every sound font installed
# of TimGM6mb and FluidR3; then how soon a gauge (volume) change and a pause
# are heard, from a recording of the sink's monitor.
# Each figure is the CPU of the player plus its sound server (a private
# PulseAudio daemon with a null sink), from /proc, over SECONDS of playing
# that start WARM (3) seconds after each player's start, so that both are
# taken playing in real time (a player's start, its first buffers rendered
# ahead, is not real-time work: bench/engine/run.sh times it), scaled to a
# minute; every row is a solo run: the players run one after another, never
# two at once, RUNS times (default 3): min / median / max.
#
#   bench/engine/realtime.sh [SECONDS [RUNS]]
#
# Builds engine_bench in the program's build folder ($RUX_BUILD_DIR, default
# build/). BENCH names another engine_bench binary (an older build, say) to
# measure in its place (the songs are still written by this checkout's).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${RUX_BUILD_DIR:-$root/build}  # the program's own build, as the README's commands make it
seconds=${1:-20}
runs=${2:-3}
warm=3
rate=44100

for tool in timidity pulseaudio pactl parec; do
  command -v "$tool" >/dev/null || { echo "realtime.sh: $tool is missing (Debian: timidity pulseaudio pulseaudio-utils)" >&2; exit 1; }
done
[[ -f $build/CMakeCache.txt ]] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$build" engine_bench >/dev/null
maker=$build/bench/engine/engine_bench
BENCH=${BENCH:-$maker}

source "$root/bench/engine/private_pulse.sh"
# shellcheck source=bench/timidity.sh
source "$root/bench/timidity.sh"

value() { sed -n "s/^$1=//p" "$2"; }
daemon_cpu() { awk '{ print ($14 + $15) / '"$(getconf CLK_TCK)"' }' "/proc/$pa_pid/stat"; }
stats() { tr ' ' '\n' | sed '/^$/d' | sort -g | awk '{ v[NR] = $1 } END { printf "%.2f / %.2f / %.2f", v[1], v[int((NR + 1) / 2)], v[NR] }'; }
median() { tr ' ' '\n' | sed '/^$/d' | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
row() { printf '%-34s %-20s %-20s %-20s %-34s %s\n' "$@"; }

"$maker" make-song "$work/dense.mid" dense 36 $((seconds + 30))
"$maker" make-song "$work/sparse.mid" sparse 2 $((seconds + 30))

rux_run() {
  "$BENCH" play "$1" "$seconds" "" "" "$warm" >"$work/play"
  awk -v c="$(value cpu_s "$work/play")" -v d="$(value daemon_cpu_s "$work/play")" -v s="$seconds" \
    'BEGIN { printf "%.3f", (c + d) * 60 / s }'
}
proc_cpu() { awk '{ print ($14 + $15) / '"$(getconf CLK_TCK)"' }' "/proc/$1/stat"; }
timidity_run() {
  local pid before after d0 d1
  rux_timidity_prefix "$work/timidity.cfg"
  "${timidity_ns[@]}" timidity -Os -o pulse -s $rate "$1" >/dev/null 2>&1 &
  pid=$!
  sleep "$warm"
  before=$(proc_cpu "$pid") d0=$(daemon_cpu)
  sleep "$seconds"
  after=$(proc_cpu "$pid") d1=$(daemon_cpu)
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true
  awk -v a="$after" -v b="$before" -v x="$d1" -v y="$d0" -v t="$seconds" 'BEGIN { printf "%.3f", (a - b + x - y) * 60 / t }'
}
floor_run() {
  "$BENCH" floor "$1" "$seconds" >"$work/floor"
  awk -v c="$(value cpu_s "$work/floor")" -v s="$seconds" 'BEGIN { printf "%.3f", c * 60 / s }'
}

echo "== CPU s a minute, player + server, from $warm s after the start for $seconds s; solo runs (one player at a time), $runs runs: min / median / max"
row "case" "rux" "TiMidity++ -Os" "offline render" "rux / render (target <= 1.2)" "rux / target (target: TiMidity++ / 2; 1.2 x render where the render costs more than TiMidity++ / 2)"
for font in /usr/share/sounds/sf2/TimGM6mb.sf2 /usr/share/sounds/sf2/FluidR3_GM.sf2; do
  [[ -e $font ]] || { echo "($(basename "$font") is not installed: skipped)"; continue; }
  # TiMidity++ with this font only, checked.
  rux_timidity_cfg "$font" "$work/timidity.cfg"
  rux_timidity_check "$font" "$work/timidity.cfg" "$work/timidity.strace" || exit 1
  export RUX_BENCH_SOUNDFONT=$font
  for song in dense sparse; do
    ours=() peer=() floor=()
    for _ in $(seq "$runs"); do
      ours+=("$(rux_run "$work/$song.mid")")
      peer+=("$(timidity_run "$work/$song.mid")")
      floor+=("$(floor_run "$work/$song.mid")")
    done
    o=$(echo "${ours[*]}" | median) p=$(echo "${peer[*]}" | median) f=$(echo "${floor[*]}" | median)
    # Half TiMidity++'s figure; where the render alone costs more than that,
    # no player could meet it, and 1.2 x the render is the rule instead.
    target=$(awk -v p="$p" -v f="$f" 'BEGIN { t = (f > p / 2) ? 1.2 * f : p / 2; printf "%.3f", t }')
    row "$(basename "$font" .sf2) $song" "$(echo "${ours[*]}" | stats)" "$(echo "${peer[*]}" | stats)" \
      "$(echo "${floor[*]}" | stats)" \
      "$(awk -v o="$o" -v f="$f" 'BEGIN { r = o / f; printf "%.2f (target <= 1.20: %s)", r, r <= 1.2 ? "met" : "missed" }')" \
      "$(awk -v o="$o" -v t="$target" 'BEGIN { printf "%.2f (target %.2f s: %s)", o / t, t, o <= t ? "met" : "missed" }')"
  done
done

# Heard on the sink (its monitor recorded), each call's place by the player's
# position: the gauge down to a quarter and back, then a pause.
"$maker" make-chord "$work/chord.mid" 10
export RUX_BENCH_SOUNDFONT=/usr/share/sounds/sf2/TimGM6mb.sf2
echo "== heard after the call, ms, organ chord, solo, $runs runs: min / median / max (met: the worst within the target)"
row "change" "rux" "" "" "" "target"
down=() up=() pause=()
for _ in $(seq "$runs"); do
  "$BENCH" heard "$work/chord.mid" bench_null.monitor >"$work/heard" || { echo "realtime.sh: the chord was not heard" >&2; exit 1; }
  down+=("$(value gauge_down_heard_ms "$work/heard")") up+=("$(value gauge_up_heard_ms "$work/heard")")
  pause+=("$(value pause_silent_ms "$work/heard")")
done
heard_row() {
  local name=$1 target=$2; shift 2
  local worst
  worst=$(echo "$*" | tr ' ' '\n' | sed '/^$/d' | sort -g | tail -1)
  row "$name" "$(echo "$*" | stats)" "" "" "" "$(awk -v w="$worst" -v t="$target" 'BEGIN { printf "<= %d ms: %s", t, w <= t ? "met" : "missed" }')"
}
heard_row "gauge down to a quarter" 60 "${down[@]}"
heard_row "gauge back to full" 60 "${up[@]}"
heard_row "pause: silent" 30 "${pause[@]}"
