# Sourced by the engine benchmarks: a work folder of their own and a private
# PulseAudio daemon with a null sink "bench_null" in it, both gone at exit.
# Sets work and pa_pid; exports PULSE_SERVER and RUX_BENCH_PA_PID (the
# daemon's pid, for its CPU). The ALSA plug-in reaches the daemon through
# PULSE_SERVER too.
work=$(mktemp -d)
pa_pid=
cleanup() {
  set +e  # a failed wait (a killed process gives 143) must not end the cleanup
  [[ -n $pa_pid ]] && kill "$pa_pid" 2>/dev/null && wait "$pa_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/pa"
PULSE_RUNTIME_PATH=$work/pa pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
  -L "module-native-protocol-unix socket=$work/pa/native auth-anonymous=1" \
  -L 'module-null-sink sink_name=bench_null' -L module-always-sink >"$work/pa.log" 2>&1 &
pa_pid=$!
export PULSE_SERVER=unix:$work/pa/native RUX_BENCH_PA_PID=$pa_pid
for _ in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
