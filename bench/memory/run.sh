#!/usr/bin/env bash
# The player's memory while it plays, beside its peer: a minimal Qt 6 window
# that plays the same song with FluidSynth's own player and PulseAudio
# driver and the same font (bench/memory/peer.cpp). Both run on a private
# desktop (Xvfb, IceWM with its tray, a PulseAudio null sink, a session bus:
# scripts/desktop.sh), one after the other, RUNS times (default 3). The
# player is the real program, a copy in a temporary folder with a Rux.ini
# that plays the folder at start (auto-play: into the tray, then the song)
# and a Sound.ini that names the font. Each is sampled SECONDS (default 5)
# after its stream appeared on the sink: VmRSS and VmHWM (/proc/PID/status),
# Pss (/proc/PID/smaps_rollup); min / median / max, and the player's median
# over the peer's (target <= 1.0).
#
#   bench/memory/run.sh [RUNS [SECONDS]]
#
# DETAIL=DIR keeps, for each run, both programs' smaps and status there, to
# break the figure down with bench/memory/smaps.sh (the groups of the first
# run are printed at the end). RUX_ENV="NAME=VALUE ..." starts the player
# with those variables (to measure a setting before it is made in the
# program). RUX=PATH measures another build of the program, FONT another font.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${RUX_BUILD_DIR:-$root/build}
runs=${1:-3}
seconds=${2:-5}
font=${FONT:-/usr/share/sounds/sf2/TimGM6mb.sf2}
song=$root/samples/03-greensleeves.mid
[[ -e $font ]] || { echo "run.sh: $font is missing (Debian: timgm6mb-soundfont)" >&2; exit 1; }
cmake --build "$build" --target rux memory_peer >/dev/null
rux=${RUX:-$build/src/rux}
peer=$build/bench/memory/memory_peer

source "$root/scripts/desktop.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/rux-mem.XXXXXX")
pid=
cleanup() {
  set +e  # a failed wait (a killed process gives 143) must not end the cleanup
  [[ -n $pid ]] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rux_desktop_stop
  rm -rf "$work"
}
trap cleanup EXIT
rux_desktop_start "$work/desktop" >/dev/null 2>&1 || { echo "no private desktop could start" >&2; exit 1; }

mkdir -p "$work/songs"
cp "$song" "$work/songs/"

# Starts the command in the background (pid in $pid), waits until a stream
# plays on the sink, then SECONDS more; sets r h p: VmRSS, VmHWM, Pss in kB.
sample() {
  local name=$1 k=$2; shift 2
  "$@" >"$work/$name.log" 2>&1 &
  pid=$!
  local n
  for ((n = 0; n < 200; n++)); do
    [[ -n $(pactl list short sink-inputs 2>/dev/null) ]] && break
    kill -0 "$pid" 2>/dev/null || { echo "run.sh: $name ended early:" >&2; cat "$work/$name.log" >&2; exit 1; }
    sleep 0.1
  done
  ((n < 200)) || { echo "run.sh: $name played nothing" >&2; exit 1; }
  sleep "$seconds"
  r=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status")
  h=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status")
  p=$(awk '/^Pss:/ { print $2 }' "/proc/$pid/smaps_rollup")
  if [[ -n ${DETAIL:-} ]]; then
    mkdir -p "$DETAIL"
    cat "/proc/$pid/smaps" >"$DETAIL/$name-$k.smaps"
    cat "/proc/$pid/status" >"$DETAIL/$name-$k.status"
    for t in /proc/"$pid"/task/*; do echo "$(basename "$t") $(<"$t/comm")"; done >"$DETAIL/$name-$k.threads"
  fi
  kill "$pid"; wait "$pid" 2>/dev/null || true
  pid=
  # The sink forgets the stream a moment after the client is gone.
  for ((n = 0; n < 50; n++)); do [[ -z $(pactl list short sink-inputs 2>/dev/null) ]] && break; sleep 0.1; done
}

# The program's folder: the program, Rux.ini (the song's folder, auto-play
# on, the list shown) and Sound.ini (the font).
mkdir -p "$work/program"
cp "$rux" "$work/program/rux"
printf '%s\r\n' 1500 1200 "$work/songs/" 0 1 1 0 0 0 0 0 >"$work/program/Rux.ini.start"
printf 'soundfont=%s\n' "$font" >"$work/program/Sound.ini"

ours_rss=() ours_hwm=() ours_pss=() peer_rss=() peer_hwm=() peer_pss=()
for k in $(seq "$runs"); do
  # Every run starts from the same settings: the last one saved its own.
  cp "$work/program/Rux.ini.start" "$work/program/Rux.ini"
  # shellcheck disable=SC2086
  sample rux "$k" env ${RUX_ENV:-} "$work/program/rux"
  ours_rss+=("$r") ours_hwm+=("$h") ours_pss+=("$p")
  sample peer "$k" "$peer" "$font" "$work/songs/$(basename "$song")"
  peer_rss+=("$r") peer_hwm+=("$h") peer_pss+=("$p")
done

stats() { tr ' ' '\n' | sed '/^$/d' | sort -g | awk '{ v[NR] = $1 / 1024 } END { printf "%.1f / %.1f / %.1f", v[1], v[int((NR + 1) / 2)], v[NR] }'; }
median() { tr ' ' '\n' | sed '/^$/d' | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
row() { printf '%-8s %-22s %-22s %s\n' "$@"; }
verdict() {
  awk -v o="$(echo "$1" | median)" -v p="$(echo "$2" | median)" \
    'BEGIN { printf "%.2f (target <= 1.00: %s)", o / p, o <= p ? "met" : "missed" }'
}
echo "== memory while playing, MB, $runs runs, sampled ${seconds} s into the song ($(basename "$font")): min / median / max"
row "figure" "rux" "peer (Qt + fluid)" "rux / peer"
row VmRSS "$(echo "${ours_rss[*]}" | stats)" "$(echo "${peer_rss[*]}" | stats)" "$(verdict "${ours_rss[*]}" "${peer_rss[*]}")"
row Pss "$(echo "${ours_pss[*]}" | stats)" "$(echo "${peer_pss[*]}" | stats)" "$(verdict "${ours_pss[*]}" "${peer_pss[*]}")"
row VmHWM "$(echo "${ours_hwm[*]}" | stats)" "$(echo "${peer_hwm[*]}" | stats)" "$(verdict "${ours_hwm[*]}" "${peer_hwm[*]}")"
if [[ -n ${DETAIL:-} ]]; then
  for name in rux peer; do
    echo "== $name, the first run, by group (kB; every mapping: bench/memory/smaps.sh $DETAIL/$name-1.smaps)"
    "$here/smaps.sh" "$DETAIL/$name-1.smaps" 0 | sed -n '/^group/,$p'
  done
fi
