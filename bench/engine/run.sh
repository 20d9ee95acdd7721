#!/usr/bin/env bash
# Benchmarks of the sequencer device beside FluidSynth's own command-line
# player and TiMidity++, on the same file, sound font and rate, in one
# invocation.
#
#   bench/engine/run.sh [SECONDS]
#
# Builds engine_bench and sequencer-render in the program's build folder ($RUX_BUILD_DIR, default build/),
# starts a private PulseAudio daemon with a null sink (stopped at the end),
# and prints a table. SECONDS (default 20) is the length of each real-time
# run; CPU figures are scaled to one minute. The real-time CPU rows are solo
# runs (one player at a time) unless they say "concurrent" (rux, fluidsynth
# -z 1024 and TiMidity++ at once on the same server).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${RUX_BUILD_DIR:-$root/build}  # the program's own build, as the README's commands make it
seconds=${1:-20}
rate=44100
font_gm=/usr/share/sounds/sf2/default-GM.sf2
[[ -e $font_gm ]] || font_gm=/usr/share/sounds/sf2/TimGM6mb.sf2
font_small=/usr/share/sounds/sf2/TimGM6mb.sf2
corpus=$root/../shared/corpus/test-midi-files

for tool in fluidsynth timidity pulseaudio /usr/bin/time strace; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool is missing (Debian: fluidsynth timidity pulseaudio time strace)" >&2; exit 1; }
done

[[ -f $build/CMakeCache.txt ]] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$build" engine_bench sequencer-render >/dev/null
bench=$build/bench/engine/engine_bench
render=$build/tools/sequencer-render/sequencer-render

source "$root/bench/engine/private_pulse.sh"
# shellcheck source=bench/timidity.sh
source "$root/bench/timidity.sh"

value() { sed -n "s/^$1=//p" "$2"; }
# /usr/bin/time -o writes "Command exited with non-zero status 124" before
# the figures when timeout ends the player: the figures are the last line.
daemon_cpu() { awk '{ print ($14 + $15) / '"$(getconf CLK_TCK)"' }' "/proc/$pa_pid/stat"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
row() { printf '%-44s %14s %14s %10s\n' "$@"; }

"$bench" make-hits "$work/hits.mid"
"$bench" make-big "$work/big.mid" 5000000
long=$corpus/test-all-gm-sounds.mid
[[ -e $long ]] || long=$work/big.mid
play=$long

echo "== sound fonts: $font_gm (render, memory), $font_small (real-time CPU); rate $rate"
echo "== file for speed, memory and CPU: $(basename "$long")"
row "measure" "rux" "fluidsynth" "ratio"

# Onsets of identical hits across tempo changes.
"$render" "$work/hits.mid" "$work/ours.wav" --soundfont "$font_small" >/dev/null
fluidsynth -ni -q -F "$work/fluid.wav" -T wav -O s16 -r $rate "$font_small" "$work/hits.mid" >/dev/null 2>&1
"$bench" onsets "$work/hits.mid" "$work/ours.wav" >"$work/on-ours"
"$bench" onsets "$work/hits.mid" "$work/fluid.wav" >"$work/on-fluid"
row "onset spread, samples (max - min)" "$(value spread "$work/on-ours")" "$(value spread "$work/on-fluid")" ""
row "onset error range, samples" "$(value min "$work/on-ours")..$(value max "$work/on-ours")" \
  "$(value min "$work/on-fluid")..$(value max "$work/on-fluid")" ""

# Offline render speed and peak memory, whole file.
/usr/bin/time -f '%e %U %S %M' -o "$work/t-ours" "$render" "$long" "$work/long-ours.wav" --soundfont "$font_gm" >/dev/null
/usr/bin/time -f '%e %U %S %M' -o "$work/t-fluid" fluidsynth -ni -q -F "$work/long-fluid.wav" -T wav -O s16 -r $rate "$font_gm" "$long" >/dev/null 2>&1
read -r e_ours u_ours s_ours m_ours <"$work/t-ours"
read -r e_fluid u_fluid s_fluid m_fluid <"$work/t-fluid"
row "offline render, wall s (speed = fluid/rux)" "$e_ours" "$e_fluid" "$(ratio "$e_fluid" "$e_ours")"
row "offline render, CPU s" "$(awk -v a="$u_ours" -v b="$s_ours" 'BEGIN{print a+b}')" \
  "$(awk -v a="$u_fluid" -v b="$s_fluid" 'BEGIN{print a+b}')" ""
row "peak memory of the render, MiB" "$((m_ours / 1024))" "$((m_fluid / 1024))" "$(ratio "$m_ours" "$m_fluid")"

# A song that opens with 100000 GS resets, against the same song with one:
# the whole render (open, play, end), beside FluidSynth's player.
"$bench" make-resets "$work/resets.mid" 100000
"$bench" make-resets "$work/reset.mid" 1
for f in resets reset; do
  /usr/bin/time -f '%e' -o "$work/t-ours-$f" "$render" "$work/$f.mid" "$work/$f-ours.wav" --soundfont "$font_small" >/dev/null
  /usr/bin/time -f '%e' -o "$work/t-fluid-$f" fluidsynth -ni -q -F "$work/$f-fluid.wav" -T wav -O s16 -r $rate "$font_small" "$work/$f.mid" >/dev/null 2>&1
done
row "100000 GS resets at the start: render, wall s" "$(cat "$work/t-ours-resets")" "$(cat "$work/t-fluid-resets")" \
  "$(ratio "$(cat "$work/t-ours-resets")" "$(cat "$work/t-fluid-resets")")"
row "  the same song with one reset, wall s" "$(cat "$work/t-ours-reset")" "$(cat "$work/t-fluid-reset")" \
  "$(ratio "$(cat "$work/t-ours-reset")" "$(cat "$work/t-fluid-reset")")"

# Real-time playback: CPU of the player plus the sound server, per minute.
export RUX_BENCH_SOUNDFONT=$font_small
"$bench" floor "$play" "$seconds" >"$work/floor"
floor=$(awk -v c="$(value cpu_s "$work/floor")" -v s="$seconds" 'BEGIN { printf "%.3f", c * 60 / s }')
"$bench" play "$play" "$seconds" >"$work/play"
ours=$(awk -v c="$(value cpu_s "$work/play")" -v d="$(value daemon_cpu_s "$work/play")" -v s="$seconds" \
  'BEGIN { printf "%.3f", (c + d) * 60 / s }')
fluid_run() {
  local before after
  before=$(daemon_cpu)
  /usr/bin/time -f '%U %S' -o "$work/t-rt" timeout -s TERM "$seconds" \
    fluidsynth -ni -q -a pulseaudio -r $rate "$@" "$font_small" "$play" >/dev/null 2>&1 || true
  after=$(daemon_cpu)
  read -r u s < <(tail -n 1 "$work/t-rt")
  awk -v u="$u" -v s="$s" -v a="$after" -v b="$before" -v t="$seconds" 'BEGIN { printf "%.3f", (u + s + a - b) * 60 / t }'
}
fluid_default=$(fluid_run)
fluid_1024=$(fluid_run -z 1024)
# TiMidity++ with the same sound font alone, through ALSA's PulseAudio
# plug-in: its configuration of that font only is bound over the system's
# (bench/timidity.sh), and strace shows that it opens no other font.
rux_timidity_cfg "$font_small" "$work/timidity.cfg"
rux_timidity_check "$font_small" "$work/timidity.cfg" "$work/timidity.strace" "$play" || exit 1
rux_timidity_prefix "$work/timidity.cfg"
timidity_run() {
  local before after
  before=$(daemon_cpu)
  "${timidity_ns[@]}" /usr/bin/time -f '%U %S' -o "$work/t-rt" timeout -s TERM "$seconds" \
    timidity -Os -o pulse -s $rate "$play" >/dev/null 2>&1 || true
  after=$(daemon_cpu)
  read -r u s < <(tail -n 1 "$work/t-rt")
  awk -v u="$u" -v s="$s" -v a="$after" -v b="$before" -v t="$seconds" 'BEGIN { printf "%.3f", (u + s + a - b) * 60 / t }'
}
timidity_cpu=$(timidity_run)
# The same player through FluidSynth's PulseAudio driver with 1536-frame periods.
"$bench" play "$play" "$seconds" 1536 fluidsynth-pulseaudio >"$work/play-fluid-driver"
ours_driver=$(awk -v c="$(value cpu_s "$work/play-fluid-driver")" -v d="$(value daemon_cpu_s "$work/play-fluid-driver")" \
  -v s="$seconds" 'BEGIN { printf "%.3f", (c + d) * 60 / s }')
row "CPU s a minute playing, solo (player + server)" "$ours" "$fluid_default" "$(ratio "$ours" "$fluid_default")"
row "  against fluidsynth -z 1024" "$ours" "$fluid_1024" "$(ratio "$ours" "$fluid_1024")"
row "  against TiMidity++ (ALSA pulse plug-in)" "$ours" "$timidity_cpu" "$(ratio "$ours" "$timidity_cpu")"
row "  against rux on FluidSynth's driver, 1536" "$ours" "$ours_driver" "$(ratio "$ours" "$ours_driver")"
row "  against the floor (offline render, rux)" "$ours" "$floor" "$(ratio "$ours" "$floor")"
# The same players all at once: a shared server and a loaded machine favour
# the players that wake up least. Only each player's own CPU can be told
# apart here (the server serves them all).
player_cpu() { awk -v u="$1" -v s="$2" -v t="$seconds" 'BEGIN { printf "%.3f", (u + s) * 60 / t }'; }
daemon0=$(daemon_cpu)
"$bench" play "$play" "$seconds" >"$work/play-con" &
con_rux=$!
/usr/bin/time -f '%U %S' -o "$work/t-con-fluid" timeout -s TERM "$seconds" \
  fluidsynth -ni -q -a pulseaudio -r $rate -z 1024 "$font_small" "$play" >/dev/null 2>&1 &
con_fluid=$!
"${timidity_ns[@]}" /usr/bin/time -f '%U %S' -o "$work/t-con-tim" timeout -s TERM "$seconds" \
  timidity -Os -o pulse -s $rate "$play" >/dev/null 2>&1 &
con_tim=$!
wait "$con_rux" "$con_fluid" "$con_tim" || true
daemon_all=$(awk -v a="$(daemon_cpu)" -v b="$daemon0" -v t="$seconds" 'BEGIN { printf "%.3f", (a - b) * 60 / t }')
ours_con=$(player_cpu "$(value cpu_s "$work/play-con")" 0)
read -r u s < <(tail -n 1 "$work/t-con-fluid"); fluid_con=$(player_cpu "$u" "$s")
read -r u s < <(tail -n 1 "$work/t-con-tim"); tim_con=$(player_cpu "$u" "$s")
row "CPU s a minute, concurrent (player only), -z 1024" "$ours_con" "$fluid_con" "$(ratio "$ours_con" "$fluid_con")"
row "  against TiMidity++, concurrent" "$ours_con" "$tim_con" "$(ratio "$ours_con" "$tim_con")"
row "  the shared server over that window" "$daemon_all" "" ""
# An idle null sink renders in blocks of seconds and keeps a new stream
# waiting for the next one, which no hardware sink does; a recorder asking
# for a short latency keeps it prompt while the halts are timed.
parec --latency-msec=10 -d bench_null.monitor >/dev/null 2>&1 &
rec_pid=$!
sleep 0.5
"$bench" latency "$play" >"$work/latency"
kill "$rec_pid" 2>/dev/null; wait "$rec_pid" 2>/dev/null || true
row "pause returns (mean / max of 10), ms" "$(value pause_mean_ms "$work/latency") / $(value pause_max_ms "$work/latency")" "" ""
row "pause to stream closed (mean / max), ms" "$(value closed_mean_ms "$work/latency") / $(value closed_max_ms "$work/latency")" "" ""
row "stop+seek+play returns (mean / max), ms" "$(value seek_mean_ms "$work/latency") / $(value seek_max_ms "$work/latency")" "" ""
row "audio buffer (a halt drops it), ms" "$(value period_ms "$work/play")" "" ""

# Start-up: the sound font's load (OpenMP threads sleeping while they wait,
# the default here, against spinning) and the first sound after play.
"$bench" startup "$work/hits.mid" >"$work/start-passive"
OMP_WAIT_POLICY=ACTIVE "$bench" startup "$work/hits.mid" >"$work/start-active"
row "start to open (font $(basename "$font_small")), ms" "$(value open_ms "$work/start-passive")" \
  "$(value open_ms "$work/start-active")" "(OMP spinning)"
row "CPU s of that start" "$(value load_cpu_s "$work/start-passive")" "$(value load_cpu_s "$work/start-active")" \
  "$(ratio "$(value load_cpu_s "$work/start-passive")" "$(value load_cpu_s "$work/start-active")")"
row "play to first sound heard, ms" "$(value play_to_heard_ms "$work/start-passive")" "" ""

# Open and seek of a 5 MB file.
"$bench" open "$work/big.mid" >"$work/open"
row "5 MB file: read + tempo map, ms" "$(value read_ms "$work/open")" "" ""
row "5 MB file: mci open, ms" "$(value open_ms "$work/open")" "" ""
row "5 MB file: seek + play (reset, chase), ms" "$(value seek_play_ms "$work/open")" "" ""
row "5 MB file: bare scan of its events, ms" "$(value scan_ms "$work/open")" "" ""
row "5 MB file: read per bare scan" "$(value read_per_scan "$work/open")" "" "target <= 2, < 10 ms"
"$bench" memory "$work/big.mid" >"$work/memory"
row "5 MB file: song's peak memory, MiB" "$(value song_peak_mib "$work/memory")" "" ""
row "5 MB file: song's peak memory per file size" "$(value song_peak_per_file "$work/memory")" "" "target <= 2"
"$bench" make-big "$work/big50.mid" 50000000
"$bench" read "$work/big50.mid" 5 190 >"$work/read50"
"$bench" read-memory "$work/big50.mid" >"$work/memory50"
row "50 MB file: read + tempo map, ms" "$(value read_ms "$work/read50")" "" "target < 190"
row "50 MB file: read per bare scan" "$(value read_per_scan "$work/read50")" "" "target <= 2"
row "50 MB file: read's peak memory per file size" "$(value read_peak_per_file "$work/memory50")" "" "target <= 2"
rm -f "$work/big50.mid"

# Idle: open and stopped, then paused.
"$bench" idle "$play" 5 >"$work/idle"
row "CPU s over 5 s open and stopped (+ server)" "$(value stopped_cpu_s "$work/idle") + $(value stopped_daemon_cpu_s "$work/idle")" "" ""
row "CPU s over 5 s paused (+ server)" "$(value paused_cpu_s "$work/idle") + $(value paused_daemon_cpu_s "$work/idle")" "" ""
