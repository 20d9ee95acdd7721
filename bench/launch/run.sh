#!/usr/bin/env bash
# Launch of the real program against its peers, on a private desktop
# (scripts/desktop.sh: Xvfb, IceWM with a tray, PulseAudio with a null sink):
#
#   first sound: from exec to the first sample above -54 dBFS on the sink's
#     monitor, for rux (its folder holds one song; in the tray, so that the
#     song plays at start), TiMidity++ (-Os -o pulse, a configuration of the
#     sound font only) and the FluidSynth CLI (-a pulseaudio -i), each with
#     TimGM6mb and FluidR3_GM. Target: rux <= TiMidity++.
#   window: from exec to the window mapped, for rux (on the desktop, no
#     tray) and a minimal Qt 6 window. Target: rux <= 1.2 x the minimal one.
#
# Every song starts with a chord at time 0 (bench_launch song). Each figure
# is RUNS runs (default 5), min / median / max in ms; the ratio is of the
# medians.
#
#   bench/launch/run.sh [RUNS]
#
# RUX_BUILD_DIR names the build folder (default: build); its rux, bench_launch and
# bench_min_window are built first. RUX names another rux executable (an
# older build, say) to time in place of the build's.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${RUX_BUILD_DIR:-$root/build}  # the program's own build, as the README's commands make it
runs=${1:-5}
fonts=(/usr/share/sounds/sf2/TimGM6mb.sf2 /usr/share/sounds/sf2/FluidR3_GM.sf2)

for tool in timidity fluidsynth Xvfb icewm pulseaudio pactl strace; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool is missing" >&2; exit 1; }
done
ninja -C "$build" rux bench_launch bench_min_window >/dev/null
bench=$build/bench/launch/bench_launch
minwin=$build/bench/launch/bench_min_window

work=$(mktemp -d /tmp/rux-launch.XXXXXX)
# shellcheck source=scripts/desktop.sh
source "$root/scripts/desktop.sh"
cleanup() {
  set +e  # a failed wait (a killed process gives 143) must not end the cleanup
  rux_desktop_stop
  rm -rf "$work"
}
trap cleanup EXIT
rux_desktop_start "$work/desktop" || { echo "run.sh: the private desktop did not start" >&2; exit 1; }
# shellcheck source=bench/timidity.sh
source "$root/bench/timidity.sh"
monitor=$RUX_SINK.monitor
export BENCH_LAUNCH_LOG=$work/programs.log

mkdir -p "$work/songs" "$work/prog"
"$bench" song "$work/songs/chord.mid"
song=$work/songs/chord.mid
# The program keeps Rux.ini and Sound.ini beside its own file: a copy of its own.
cp "${RUX:-$build/src/rux}" "$work/prog/rux"
# LINE5: 1 plays the first song at start from the tray, 0 shows the window.
rux_config() {
  local font=$1 tray=$2
  printf '%s\r\n' 1500 3000 "$work/songs/" 0 "$tray" 0 0 0 0 0 0 >"$work/prog/Rux.ini"
  printf 'soundfont=%s\n' "$font" >"$work/prog/Sound.ini"
}

stats() { tr ' ' '\n' | sed '/^$/d' | sort -g | awk '{ v[NR] = $1 } END { printf "%.0f / %.0f / %.0f", v[1], v[int((NR + 1) / 2)], v[NR] }'; }
median() { tr ' ' '\n' | sed '/^$/d' | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
row() { printf '%-22s %-20s %-20s %-20s %s\n' "$@"; }
verdict() {  # RATIO LIMIT: ratio, target, met/missed
  awk -v r="$1" -v l="$2" 'BEGIN { printf "%.2f (target <= %.2f) %s", r, l, (r <= l ? "met" : "missed") }'
}

# Runs "$@" (a bench_launch measure) RUNS times; prints the figures, space-separated.
series() {
  local key=$1 out all=""; shift
  for ((i = 0; i < runs; i++)); do
    out=$("$@") || { echo "run.sh: no $key in: $*" >&2; }
    all+=" $(sed -n "s/^$key=//p" <<<"$out")"
    sleep 0.3
  done
  echo "$all"
}

echo "== launch to first sound, ms, $runs runs: min / median / max"
row "font" "rux" "TiMidity++ -Os" "FluidSynth CLI" "rux / TiMidity++"
for font in "${fonts[@]}"; do
  [[ -e $font ]] || { echo "($(basename "$font") is not installed: skipped)"; continue; }
  # TiMidity++ with this font alone (checked); bench_launch itself runs in
  # the namespace, so that the time starts at timidity's own exec.
  rux_timidity_cfg "$font" "$work/timidity.cfg"
  rux_timidity_check "$font" "$work/timidity.cfg" "$work/timidity.strace" "$song" >/dev/null || exit 1
  rux_timidity_prefix "$work/timidity.cfg"
  rux_config "$font" 1
  r=$(series first_sound_ms "$bench" sound "$monitor" -- "$work/prog/rux")
  t=$(series first_sound_ms "${timidity_ns[@]}" "$bench" sound "$monitor" -- timidity -Os -o pulse "$song")
  f=$(series first_sound_ms "$bench" sound "$monitor" -- fluidsynth -a pulseaudio -i "$font" "$song")
  ratio=$(awk -v a="$(median <<<"$r")" -v b="$(median <<<"$t")" 'BEGIN { print a / b }')
  row "$(basename "$font")" "$(stats <<<"$r")" "$(stats <<<"$t")" "$(stats <<<"$f")" "$(verdict "$ratio" 1)"
done

echo
echo "== launch to window mapped, ms, $runs runs: min / median / max"
row "font" "rux" "minimal Qt 6" "" "rux / minimal"
for font in "${fonts[@]}"; do
  [[ -e $font ]] || continue
  rux_config "$font" 0
  r=$(series window_ms "$bench" window -- "$work/prog/rux")
  m=$(series window_ms "$bench" window -- "$minwin")
  ratio=$(awk -v a="$(median <<<"$r")" -v b="$(median <<<"$m")" 'BEGIN { print a / b }')
  row "$(basename "$font")" "$(stats <<<"$r")" "$(stats <<<"$m")" "" "$(verdict "$ratio" 1.2)"
done
