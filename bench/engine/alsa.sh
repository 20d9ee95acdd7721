#!/usr/bin/env bash
# The player's own ALSA output against FluidSynth's ALSA driver (the periods
# DeviceOptions gives it), the same song, through ALSA's default device into a
# private PulseAudio daemon with a null sink (PulseAudio's ALSA plug-in,
# libasound2-plugins). Per output: CPU seconds a minute of the player plus
# the server, and wake-ups a second of the player's threads and of the
# server's (voluntary context switches: each is a sleep that a wake-up ends;
# preemptions by the machine's other work are left out), counted over the
# middle of the run. The outputs take turns, RUNS times (default 3): min / median / max.
#
#   bench/engine/alsa.sh [SECONDS [RUNS]]
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${BUILD:-$root/build-bench}
seconds=${1:-20}
runs=${2:-3}

for tool in pulseaudio pactl; do
  command -v "$tool" >/dev/null || { echo "alsa.sh: $tool is missing (Debian: pulseaudio pulseaudio-utils)" >&2; exit 1; }
done
[[ -e /usr/share/alsa/alsa.conf.d/pulse.conf ]] || { echo "alsa.sh: PulseAudio's ALSA plug-in is missing (Debian: libasound2-plugins)" >&2; exit 1; }
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRUX_BUILD_TESTS=OFF >/dev/null
ninja -C "$build" engine_bench >/dev/null
bench=$build/bench/engine/engine_bench

source "$root/bench/engine/private_pulse.sh"

value() { sed -n "s/^$1=//p" "$2"; }
stats() { tr ' ' '\n' | sed '/^$/d' | sort -g | awk '{ v[NR] = $1 } END { printf "%.2f / %.2f / %.2f", v[1], v[int((NR + 1) / 2)], v[NR] }'; }
median() { tr ' ' '\n' | sed '/^$/d' | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
row() { printf '%-36s %-22s %-22s %s\n' "$@"; }
# Voluntary context switches of every thread of process $1 so far.
switches() {
  cat /proc/"$1"/task/*/status 2>/dev/null | awk '/^voluntary_ctxt_switches/ { n += $2 } END { print n + 0 }'
}

"$bench" make-song "$work/song.mid" dense 36 $((seconds + 30))

# play DRIVER — one run: prints "cpu_per_minute player_wakeups_per_s server_wakeups_per_s".
play() {
  "$bench" play "$work/song.mid" "$seconds" 0 "$1" >"$work/play" &
  local pid=$! from=2 to=$((seconds - 1))
  sleep "$from"
  local p0 s0 p1 s1
  p0=$(switches "$pid"); s0=$(switches "$pa_pid")
  sleep $((to - from))
  p1=$(switches "$pid"); s1=$(switches "$pa_pid")
  wait "$pid"
  awk -v c="$(value cpu_s "$work/play")" -v d="$(value daemon_cpu_s "$work/play")" -v s="$seconds" \
    -v p=$((p1 - p0)) -v q=$((s1 - s0)) -v w=$((to - from)) \
    'BEGIN { printf "%.3f %.1f %.1f\n", (c + d) * 60 / s, p / w, q / w }'
}

drivers=(alsa fluidsynth-alsa pulseaudio)
declare -A cpu wake server
for ((r = 0; r < runs; r++)); do
  for d in "${drivers[@]}"; do
    read -r c p q < <(play "$d")
    cpu[$d]+=" $c"; wake[$d]+=" $p"; server[$d]+=" $q"
  done
done

echo "== through ALSA's default device (PulseAudio's plug-in) into a null sink: $runs runs of $seconds s, min / median / max"
row "output" "CPU s a minute" "player wake-ups / s" "server wake-ups / s"
for d in "${drivers[@]}"; do
  case $d in
    alsa) name="alsa (the player's own stream)" ;;
    fluidsynth-alsa) name="fluidsynth-alsa (FluidSynth's driver)" ;;
    pulseaudio) name="pulseaudio (for reference: no plug-in)" ;;
  esac
  row "$name" "$(stats <<<"${cpu[$d]}")" "$(stats <<<"${wake[$d]}")" "$(stats <<<"${server[$d]}")"
done
a=$(median <<<"${cpu[alsa]}"); f=$(median <<<"${cpu[fluidsynth-alsa]}")
wa=$(median <<<"${wake[alsa]}"); wf=$(median <<<"${wake[fluidsynth-alsa]}")
awk -v a="$a" -v f="$f" -v wa="$wa" -v wf="$wf" \
  'BEGIN { printf "alsa / fluidsynth-alsa (medians): CPU %.2f, player wake-ups %.2f\n", (f > 0 ? a / f : 0), (wf > 0 ? wa / wf : 0) }'
