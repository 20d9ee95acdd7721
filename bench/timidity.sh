# TiMidity++ with one sound font and nothing else, for the benches (sourced).
#
# timidity reads /etc/timidity/timidity.cfg whatever -c names, and Debian's
# maps every program to FluidR3 there, so a "-c" file of its own never gave
# it a smaller font alone. Here a file that holds only the font's line is
# bound over /etc/timidity/timidity.cfg in a private mount namespace
# (unshare -m, as root; unshare -rm, a user namespace, otherwise): the
# system's file and every other process are left as they are, and the bind
# goes away with the namespace.
#
#   rux_timidity_cfg FONT FILE        writes FILE: "soundfont FONT"
#   rux_timidity_ns FILE CMD...       runs CMD (which starts timidity, with no
#                                     -c) with FILE bound over the system's
#   rux_timidity_prefix FILE          the same as an array, timidity_ns
#   rux_timidity_check FONT FILE LOG  strace of one short run: fails (and
#                                     says what) unless FONT is the only sound
#                                     font or patch timidity opens
#
# The namespace is made before CMD starts, so a time CMD measures does not
# include it.

rux_timidity_cfg() { printf 'soundfont %s\n' "$1" >"$2"; }

# Sets the array timidity_ns to the words that run a command in such a
# namespace; "${timidity_ns[@]}" CMD & gives CMD's own pid in $! (each step
# execs the next).
rux_timidity_prefix() {
  local how=(unshare -m)
  [[ $(id -u) == 0 ]] || how=(unshare -rm)
  # shellcheck disable=SC2016
  timidity_ns=("${how[@]}" sh -c 'mount --bind "$0" /etc/timidity/timidity.cfg && exec "$@"' "$1")
}

rux_timidity_ns() {
  local cfg=$1; shift
  rux_timidity_prefix "$cfg"
  "${timidity_ns[@]}" "$@"
}

rux_timidity_check() {
  local font=$1 cfg=$2 log=$3 song=${4:-}
  command -v strace >/dev/null || { echo "timidity.sh: strace is missing (Debian: strace)" >&2; return 1; }
  if [[ -z $song ]]; then
    song=$(dirname "$log")/timidity-check.mid
    # One note on channel 1: the font is opened for its program.
    printf 'MThd\0\0\0\6\0\0\0\1\1\340MTrk\0\0\0\20\0\220\74\100\201\100\200\74\0\0\377\57\0' >"$song"
  fi
  rux_timidity_ns "$cfg" timeout -s TERM 10 strace -f -e trace=open,openat -o "$log" \
    timidity -Ol -o /dev/null "$song" >/dev/null 2>&1 || true
  local opened
  opened=$(grep -v ENOENT "$log" | grep -o '"[^"]*\.\(sf2\|sf3\|pat\|cfg\)"' | tr -d '"' | sort -u |
    grep -vxF -e "$font" -e /etc/timidity/timidity.cfg || true)
  if ! grep -v ENOENT "$log" | grep -qF "\"$font\""; then
    echo "timidity.sh: TiMidity++ did not open $font (strace: $log)" >&2
    return 1
  fi
  if [[ -n $opened ]]; then
    echo "timidity.sh: TiMidity++ opened more than $font:" $opened >&2
    return 1
  fi
  echo "TiMidity++ opens (strace): $font only"
}
