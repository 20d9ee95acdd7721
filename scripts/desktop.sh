# shellcheck shell=bash
# A private headless desktop for the end-to-end tests: an X server (Xvfb) on
# a free display, IceWM with its system tray (XEmbed, what QSystemTrayIcon
# uses on X11 when no StatusNotifier host is on D-Bus) and a PulseAudio
# daemon whose default sink is a null sink. Everything lives under one
# private directory and is reached only through the variables exported by
# rux_desktop_start; nothing talks to the user's own session.
#
#   rux_desktop_start DIR   starts it all, exports the environment; 0 or 1
#   rux_desktop_stop        stops exactly the processes started here
#
# Exported on success: RUX_E2E=1 DISPLAY PULSE_SERVER PULSE_RUNTIME_PATH
# RUX_SINK (record "$RUX_SINK.monitor"), RUX_NOTRAY_DISPLAY (a second X
# server with no window manager and no tray host, for the tests of a desktop
# without a tray), RUX_METACITY_DISPLAY (a third one with Metacity and
# trayer's tray), and a private HOME, XDG dirs and D-Bus session bus
# (DBUS_SESSION_BUS_ADDRESS) so that no client finds or spawns anything
# outside the run.

RUX_DESKTOP_PIDS=()
_RUX_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
RUX_SINK_NAME=rux_e2e_sink

_rux_log() { printf '== desktop: %s\n' "$*" >&2; }

_rux_alive() { kill -0 "$1" 2>/dev/null; }

# _rux_wait PID SECONDS COMMAND... — polls COMMAND every 0.1 s until it
# succeeds; fails when SECONDS pass or the process PID has ended.
_rux_wait() {
  local pid=$1 deadline=$((SECONDS + $2)); shift 2
  until "$@" >/dev/null 2>&1; do
    _rux_alive "$pid" && ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
  _rux_alive "$pid"
}

# Asks the X server, through libX11, whether something owns the system tray
# selection of screen 0, i.e. whether a tray host is ready to embed icons.
_rux_tray_owned() { /usr/bin/python3 "$_RUX_ROOT/tests/e2e/tray_owned.py"; }

_rux_pulse_ready() { pactl info >/dev/null 2>&1; }

_rux_display_known() { [[ -s $RUX_DESKTOP_DIR/${1:-display} ]] && grep -q '^[0-9]' "$RUX_DESKTOP_DIR/${1:-display}"; }

_rux_write_icewm_config() {
  mkdir -p "$1"
  cat >"$1/preferences" <<'EOF'
ShowTaskBar=1
TaskBarEnableSystemTray=1
TaskBarShowTray=1
TaskBarAutoHide=0
TaskBarAtTop=0
TaskBarShowClock=0
TaskBarShowAPMStatus=0
TaskBarShowMailboxStatus=0
TaskBarShowCPUStatus=0
TaskBarShowMEMStatus=0
TaskBarShowNetStatus=0
TaskBarShowWorkspaces=0
TaskBarShowStartMenu=0
TaskBarShowWindowListMenu=0
ShowWorkspaceStatus=0
ShowPopupsAbovePointer=0
ShowSettingsMenu=0
ShowHelp=0
ShowThemesMenu=0
EOF
  # No startup, shutdown or menu programs of the system's configuration.
  : >"$1/startup"; chmod +x "$1/startup"
  : >"$1/toolbar"; : >"$1/menu"
}

# --- the Metacity display ------------------------------------------------
# A third X server with Metacity (GNOME's former window manager, no
# compositor) and trayer as the tray host at the bottom edge, for the tests
# of how the windows are framed and placed there. Exports
# RUX_METACITY_DISPLAY.
_rux_metacity_start() {
  local d=$RUX_DESKTOP_DIR pid display
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset \
    3>"$d/display-metacity" >"$d/logs/xvfb-metacity.log" 2>&1 </dev/null &
  pid=$!; RUX_DESKTOP_PIDS+=("$pid")
  if ! _rux_wait "$pid" 20 _rux_display_known display-metacity; then
    _rux_log "the Metacity display's Xvfb did not start (log: $d/logs/xvfb-metacity.log)"; return 1
  fi
  display=":$(head -n1 "$d/display-metacity" | tr -dc 0-9)"
  # Its settings from memory: no dconf, nothing of the user's GNOME settings.
  DISPLAY=$display GSETTINGS_BACKEND=memory metacity --sm-disable --compositor=none \
    >"$d/logs/metacity.log" 2>&1 </dev/null &
  pid=$!; RUX_DESKTOP_PIDS+=("$pid")
  if ! _rux_wait "$pid" 20 env DISPLAY="$display" xprop -root -notype _NET_SUPPORTING_WM_CHECK; then
    _rux_log "Metacity did not start (log: $d/logs/metacity.log)"; tail -n 20 "$d/logs/metacity.log" >&2
    return 1
  fi
  DISPLAY=$display trayer --edge bottom --align right --SetDockType true --SetPartialStrut true \
    --widthtype request --height 24 >"$d/logs/trayer.log" 2>&1 </dev/null &
  pid=$!; RUX_DESKTOP_PIDS+=("$pid")
  if ! DISPLAY=$display _rux_wait "$pid" 20 _rux_tray_owned; then
    _rux_log "trayer took no system tray (log: $d/logs/trayer.log)"; tail -n 20 "$d/logs/trayer.log" >&2
    return 1
  fi
  export RUX_METACITY_DISPLAY=$display
  _rux_log "Xvfb on $display with Metacity and trayer's tray, pid $pid"
}

# --- the session bus (media controls) -------------------------------------
# A private session bus for the player's MPRIS2 name and the test clients.
# It activates no services: nothing of the system's session is spawned.
_rux_session_bus_start() {
  local d=$1 pid
  cat >"$d/session-bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$d/session-bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
  dbus-daemon --nofork --nosyslog --config-file="$d/session-bus.conf" \
    >"$d/logs/dbus.log" 2>&1 </dev/null &
  pid=$!; RUX_DESKTOP_PIDS+=("$pid")
  export DBUS_SESSION_BUS_ADDRESS=unix:path=$d/session-bus
  if ! _rux_wait "$pid" 20 dbus-send --session --dest=org.freedesktop.DBus --type=method_call \
      --print-reply / org.freedesktop.DBus.GetId; then
    _rux_log "the session bus did not start (log: $d/logs/dbus.log)"; tail -n 20 "$d/logs/dbus.log" >&2
    return 1
  fi
  _rux_log "dbus-daemon pid $pid, session bus $DBUS_SESSION_BUS_ADDRESS"
}

# Starts the private PulseAudio daemon in the background and writes its pid
# to pulse/pid. As root PulseAudio warns that it is meant for --system mode
# but runs as a per-user daemon all the same; --system would use the
# system-wide socket. -n skips default.pa (no hardware, no D-Bus, no X11
# modules): only the private socket and the null sink, which is then the
# default sink.
_rux_pulse_launch() {
  local d=$RUX_DESKTOP_DIR
  pulseaudio -n --daemonize=no --use-pid-file=no --exit-idle-time=-1 \
    --realtime=no --high-priority=no --log-target=stderr --log-level=notice \
    --load="module-native-protocol-unix socket=$d/pulse/native auth-anonymous=1" \
    --load="module-null-sink sink_name=$RUX_SINK_NAME rate=44100 channels=2 sink_properties=device.description=Rux-e2e" \
    >>"$d/logs/pulseaudio.log" 2>&1 </dev/null &
  echo $! >"$d/pulse/pid"
  # A test may kill this daemon on purpose: no job-control notice for it.
  disown $!
}

# rux_pulse_restart — for a test that kills the sound server (its pid is in
# $RUX_DESKTOP_DIR/pulse/pid): starts it again unless it answers, in a shell
# of its own:
#   bash -c 'source scripts/desktop.sh && rux_pulse_restart'
# 0 once it answers. rux_desktop_stop stops the new daemon too.
rux_pulse_restart() {
  _rux_pulse_ready && return 0
  _rux_pulse_launch
  _rux_wait "$(<"$RUX_DESKTOP_DIR/pulse/pid")" 20 _rux_pulse_ready
}

rux_desktop_start() {
  RUX_DESKTOP_DIR=$1
  export RUX_DESKTOP_DIR
  local d=$RUX_DESKTOP_DIR
  rm -rf "$d"
  mkdir -p "$d"/{home,config,cache,data,state,pulse,pulse-state} "$d/xdg" "$d/logs"
  chmod 700 "$d/xdg" "$d/pulse"

  # Cut every road to the caller's own session before starting anything.
  unset DISPLAY WAYLAND_DISPLAY XAUTHORITY SESSION_MANAGER PULSE_SINK PULSE_SOURCE
  unset DESKTOP_SESSION XDG_SESSION_TYPE XDG_CURRENT_DESKTOP QT_QPA_PLATFORMTHEME
  export HOME=$d/home XDG_CONFIG_HOME=$d/config XDG_CACHE_HOME=$d/cache
  export XDG_DATA_HOME=$d/data XDG_STATE_HOME=$d/state XDG_RUNTIME_DIR=$d/xdg
  export DBUS_SESSION_BUS_ADDRESS=unix:path=$d/no-session-bus
  export PULSE_SERVER=unix:$d/pulse/native PULSE_RUNTIME_PATH=$d/pulse
  export PULSE_STATE_PATH=$d/pulse-state PULSE_CLIENTCONFIG=$d/pulse/client.conf
  export PULSE_COOKIE=$d/pulse/cookie
  export QT_QPA_PLATFORM=xcb ICEWM_PRIVCFG=$d/icewm
  printf 'autospawn = no\n' >"$PULSE_CLIENTCONFIG"
  head -c 256 /dev/urandom >"$PULSE_COOKIE"

  local pid
  # Xvfb picks a free display number itself and writes it to fd 3.
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset \
    3>"$d/display" >"$d/logs/xvfb.log" 2>&1 </dev/null &
  pid=$!; RUX_DESKTOP_PIDS+=("$pid")
  if ! _rux_wait "$pid" 20 _rux_display_known; then
    _rux_log "Xvfb did not start (log: $d/logs/xvfb.log)"; tail -n 20 "$d/logs/xvfb.log" >&2
    return 1
  fi
  DISPLAY=":$(head -n1 "$d/display" | tr -dc 0-9)"
  export DISPLAY
  _rux_log "Xvfb pid $pid on $DISPLAY"

  _rux_write_icewm_config "$ICEWM_PRIVCFG"
  icewm >"$d/logs/icewm.log" 2>&1 </dev/null &
  pid=$!; RUX_DESKTOP_PIDS+=("$pid")
  if ! _rux_wait "$pid" 20 _rux_tray_owned; then
    _rux_log "IceWM started no system tray (log: $d/logs/icewm.log)"; tail -n 20 "$d/logs/icewm.log" >&2
    return 1
  fi
  _rux_log "IceWM pid $pid, system tray ready"

  _rux_pulse_launch
  pid=$(<"$d/pulse/pid"); RUX_DESKTOP_PIDS+=("$pid")
  if ! _rux_wait "$pid" 20 _rux_pulse_ready; then
    _rux_log "PulseAudio did not start (log: $d/logs/pulseaudio.log)"; tail -n 20 "$d/logs/pulseaudio.log" >&2
    return 1
  fi
  pactl set-default-sink "$RUX_SINK_NAME" || return 1
  if [[ $(pactl get-default-sink 2>/dev/null) != "$RUX_SINK_NAME" ]]; then
    _rux_log "the null sink is not the default sink"; return 1
  fi
  _rux_log "PulseAudio pid $pid, default sink $RUX_SINK_NAME"

  _rux_session_bus_start "$d" || return 1

  # The second display: a bare X server, nothing owns its tray selection.
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset \
    3>"$d/display-notray" >"$d/logs/xvfb-notray.log" 2>&1 </dev/null &
  pid=$!; RUX_DESKTOP_PIDS+=("$pid")
  if ! _rux_wait "$pid" 20 _rux_display_known display-notray; then
    _rux_log "the second Xvfb did not start (log: $d/logs/xvfb-notray.log)"; return 1
  fi
  RUX_NOTRAY_DISPLAY=":$(head -n1 "$d/display-notray" | tr -dc 0-9)"
  if DISPLAY=$RUX_NOTRAY_DISPLAY _rux_tray_owned; then
    _rux_log "the display without a tray has a tray"; return 1
  fi
  export RUX_NOTRAY_DISPLAY
  _rux_log "Xvfb pid $pid on $RUX_NOTRAY_DISPLAY, no window manager, no tray"

  _rux_metacity_start || return 1

  export RUX_SINK=$RUX_SINK_NAME RUX_E2E=1
}

# Stops the processes started above, newest first: TERM, up to 5 s, KILL;
# and a PulseAudio daemon that a test started again (rux_pulse_restart).
rux_desktop_stop() {
  local i pid n
  pid=$(cat "${RUX_DESKTOP_DIR:-/nonexistent}/pulse/pid" 2>/dev/null)
  if [[ -n $pid ]] && _rux_alive "$pid" && [[ " ${RUX_DESKTOP_PIDS[*]} " != *" $pid "* ]]; then
    kill -TERM "$pid" 2>/dev/null
    for ((n = 0; n < 50; n++)); do _rux_alive "$pid" || break; sleep 0.1; done
    _rux_alive "$pid" && kill -KILL "$pid" 2>/dev/null
  fi
  for ((i = ${#RUX_DESKTOP_PIDS[@]} - 1; i >= 0; i--)); do
    pid=${RUX_DESKTOP_PIDS[i]}
    _rux_alive "$pid" || { wait "$pid" 2>/dev/null; continue; }
    kill -TERM "$pid" 2>/dev/null
    for ((n = 0; n < 50; n++)); do _rux_alive "$pid" || break; sleep 0.1; done
    if _rux_alive "$pid"; then
      _rux_log "pid $pid ignored TERM, killing it"
      kill -KILL "$pid" 2>/dev/null
    fi
    wait "$pid" 2>/dev/null
  done
  RUX_DESKTOP_PIDS=()
}
