#!/usr/bin/env bash
# Runs one command in a small virtual machine whose kernel has the ALSA
# sequencer, and returns the command's exit status and output.
#
#   scripts/vm/run.sh [--out DIR] [--timeout S] [--real-clock] CMD [ARG...]
#   scripts/vm/run.sh --prepare     only fetch the kernel and build the initramfs
#
# The machine is Debian's own kernel (the package linux-image-amd64 points
# at, fetched with apt-get download and unpacked with dpkg-deb -x into the
# build folder's vm/ cache: nothing is installed on the host) and busybox,
# booted by qemu-system-x86_64 under TCG. Its initramfs inserts the virtio
# and 9p modules and the sound ones (the kernel sequencer, its dummy client
# "Midi Through" and snd-virmidi's raw MIDI card), mounts the host's root
# read-only over 9p with a tmpfs on /tmp and /run, and DIR (default: a
# temporary folder) writable at its own path, then runs CMD in a chroot of
# that root, in the current folder, with HOME=/tmp, the caller's RUX_*
# variables, RUX_VM=1 and RUX_VM_OUT=DIR.
#
# The machine's clock counts the instructions it runs (qemu's -icount, one
# nanosecond each, idle time skipped): what happens inside at a time happens
# at that time however busy the host is, so a timed check is exact, and a
# wait is no wait at all. --real-clock (RUX_VM_CLOCK=real) gives it the host's
# clock instead, with two processors running in parallel: the host's load
# then shows inside, as on a real machine (the port bench uses it).
#
# Exit status: CMD's, or
#   77  the machine could not start (one line on stderr says why: no qemu,
#       no kernel package, no boot, a module that would not load)
#   124 CMD did not finish within the timeout (RUX_VM_TIMEOUT, default 120 s)
#   2   wrong use
# The console log of the last run is kept in DIR/.vm/console.log; the
# reason of the last skip in the cache's file "skipped" (removed by a run
# that boots).
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${RUX_BUILD_DIR:-$root/build}
cache=${RUX_VM_CACHE:-$build/vm}
timeout_s=${RUX_VM_TIMEOUT:-120}
clock=${RUX_VM_CLOCK:-virtual}
out=

skip() {
  echo "vm: cannot start the virtual machine: $*" >&2
  [[ -d $cache ]] && echo "$*" >"$cache/skipped"
  exit 77
}
prepare_only=0

while (($#)); do
  case $1 in
    --out) out=${2:?}; shift 2 ;;
    --timeout) timeout_s=${2:?}; shift 2 ;;
    --real-clock) clock=real; shift ;;
    --prepare) prepare_only=1; shift; break ;;
    --) shift; break ;;
    -*) echo "usage: $0 [--out DIR] [--timeout S] [--real-clock] CMD [ARG...]" >&2; exit 2 ;;
    *) break ;;
  esac
done
((prepare_only || $#)) || { echo "usage: $0 [--out DIR] [--timeout S] [--real-clock] CMD [ARG...]" >&2; exit 2; }
case $clock in
  virtual) cpus=(-icount shift=0,sleep=off -smp 1) ;;
  real) cpus=(-smp 2) ;;
  *) echo "vm: RUX_VM_CLOCK is virtual or real, not '$clock'" >&2; exit 2 ;;
esac

mkdir -p "$cache" 2>/dev/null
qemu=${RUX_VM_QEMU:-qemu-system-x86_64}  # another qemu binary (or none, to see the skip)
((prepare_only)) || command -v "$qemu" >/dev/null || skip "$qemu not found (package qemu-system-x86)"

# The sound modules, in the order they are inserted; each one's own
# dependencies (modules.dep) go in before it.
modules=(virtio_pci 9pnet_virtio 9p
  soundcore snd snd-timer snd-hrtimer snd-seq-device snd-seq snd-seq-dummy
  snd-rawmidi snd-seq-midi-event snd-seq-virmidi snd-virmidi)

# prepare — fills $cache/<kernel>/ with the unpacked kernel, busybox and
# the initramfs; prints that folder. Runs under the cache's lock.
prepare() {
  local kpkg kdir deb
  kpkg=$(apt-cache depends linux-image-amd64 2>/dev/null |
    awk '$1 == "Depends:" && $2 ~ /^linux-image-6\.1\.0-.*-amd64$/ { print $2; exit }')
  if [[ -z $kpkg ]]; then
    # apt knows no kernel: a copy fetched before will do.
    kdir=$(ls -d "$cache"/linux-image-6.1.0-*-amd64 2>/dev/null | sort -V | tail -n 1)
    [[ -n $kdir && -f $kdir/initrd.img ]] || { echo "apt knows no linux-image-6.1.0-*-amd64 package"; return 1; }
    printf '%s\n' "$kdir"; return 0
  fi
  kdir=$cache/$kpkg
  if [[ -f $kdir/initrd.img ]]; then printf '%s\n' "$kdir"; return 0; fi
  rm -rf "$kdir" && mkdir -p "$kdir/debs" || { echo "cannot write $kdir"; return 1; }
  (cd "$kdir/debs" && apt-get download -q "$kpkg" busybox-static) >"$kdir/download.log" 2>&1 ||
    { echo "apt-get download $kpkg busybox-static failed (see $kdir/download.log)"; return 1; }
  dpkg-deb -x "$kdir"/debs/linux-image-*.deb "$kdir/kernel" &&
    dpkg-deb -x "$kdir"/debs/busybox-static_*.deb "$kdir/busybox" || { echo "dpkg-deb -x failed"; return 1; }
  local kver
  kver=$(ls "$kdir/kernel/lib/modules")
  depmod -b "$kdir/kernel" "$kver" || { echo "depmod failed"; return 1; }

  local ird=$kdir/initrd mdir=$kdir/kernel/lib/modules/$kver m dep seen=" " list=()
  mkdir -p "$ird"/{bin,dev,proc,sys,newroot,modules}
  cp "$kdir/busybox/bin/busybox" "$ird/bin/busybox"
  for m in "${modules[@]}"; do
    local line deps=() i
    line=$(grep -E "(^|/)${m//[-_]/[-_]}\.ko:" "$mdir/modules.dep") || { echo "module $m not in $kpkg"; return 1; }
    read -ra deps <<<"${line#*:}"
    for ((i = ${#deps[@]} - 1; i >= -1; i--)); do
      if ((i >= 0)); then dep=${deps[i]}; else dep=${line%%:*}; fi
      [[ $seen == *" $dep "* ]] && continue
      seen+="$dep "
      cp "$mdir/$dep" "$ird/modules/" && list+=("$(basename "$dep")")
    done
  done
  printf '%s\n' "${list[@]}" >"$ird/modules/order"
  cp "$root/scripts/vm/init" "$ird/init" && chmod 755 "$ird/init"
  (cd "$ird" && find . | ./bin/busybox cpio -o -H newc 2>/dev/null | gzip -1) >"$kdir/initrd.tmp" &&
    cp "$kdir/kernel/boot/vmlinuz-$kver" "$kdir/vmlinuz" &&
    mv "$kdir/initrd.tmp" "$kdir/initrd.img" || { echo "cannot build the initramfs"; return 1; }
  # Only the kernel image and the initramfs are kept (the unpacked
  # package is 400 MB).
  rm -rf "$kdir/debs" "$kdir/kernel" "$kdir/busybox" "$kdir/initrd"
  printf '%s\n' "$kdir"
}

mkdir -p "$cache" || skip "cannot write $cache"
exec 9>"$cache/.lock"
flock 9
kdir=$(prepare) || skip "${kdir:-cannot prepare the kernel}"
# The initramfs is rebuilt when init or the module list here changes.
if [[ $root/scripts/vm/init -nt $kdir/initrd.img || ${BASH_SOURCE[0]} -nt $kdir/initrd.img ]]; then
  rm -f "$kdir/initrd.img"
  kdir=$(prepare) || skip "${kdir:-cannot prepare the kernel}"
fi
flock -u 9
exec 9>&-
if ((prepare_only)); then
  echo "vm: ready: $kdir"
  exit 0
fi

own_out=0
if [[ -z $out ]]; then
  out=$(mktemp -d "$cache/run.XXXXXX") || skip "cannot make a folder in $cache"
  own_out=1
fi
mkdir -p "$out" && out=$(cd "$out" && pwd -P) || { echo "vm: cannot use $out" >&2; exit 2; }
[[ $out =~ ^/[A-Za-z0-9._/+-]+$ ]] || { echo "vm: the output folder's path must have no spaces or odd characters: $out" >&2; exit 2; }
[[ $PWD =~ ^/[A-Za-z0-9._/+-]*$ ]] || { echo "vm: the current folder's path must have no spaces or odd characters" >&2; exit 2; }
state=$out/.vm
rm -rf "$state" && mkdir -p "$state"

{
  echo "cd $(printf '%q' "$PWD") || exit 125"
  echo "export HOME=/tmp LANG=C.UTF-8 PATH=/usr/local/bin:/usr/bin:/bin:/usr/local/sbin:/usr/sbin:/sbin RUX_VM=1 RUX_VM_OUT=$(printf '%q' "$out")"
  while IFS= read -r name; do
    [[ $name == RUX_VM_OUT || $name == RUX_VM ]] && continue
    echo "export $name=$(printf '%q' "${!name}")"
  done < <(compgen -e | grep -E '^RUX_' || true)
  printf 'exec'; printf ' %q' "$@"; echo
} >"$state/cmd.sh"

qemu_pid=
cleanup() {
  [[ -n $qemu_pid ]] && kill "$qemu_pid" 2>/dev/null
  ((own_out)) && rm -rf "$out"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

start=$(date +%s.%N)
timeout -k 5 "$timeout_s" "$qemu" -accel tcg -machine q35 -cpu max "${cpus[@]}" -m 512M \
  -display none -no-reboot -monitor none -serial "file:$state/console.log" \
  -kernel "$kdir/vmlinuz" -initrd "$kdir/initrd.img" \
  -append "console=ttyS0 quiet loglevel=3 panic=1 rux.out=$out" \
  -virtfs local,path=/,mount_tag=ruxroot,security_model=none,readonly=on \
  -virtfs "local,path=$out,mount_tag=ruxout,security_model=none" \
  </dev/null >"$state/qemu.log" 2>&1 &
qemu_pid=$!
wait "$qemu_pid"
qrc=$?
qemu_pid=
took=$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f", e - s }')

[[ -f $state/stdout ]] && cat "$state/stdout"
[[ -f $state/stderr ]] && cat "$state/stderr" >&2
if [[ ! -f $state/booted ]]; then
  cp -f "$state/console.log" "$cache/console.log" 2>/dev/null
  if [[ -s $state/error ]]; then
    skip "$(head -n 1 "$state/error")"
  elif ((qrc == 124 || qrc == 137)); then
    skip "no boot within ${timeout_s} s (console: $cache/console.log)"
  fi
  skip "qemu ended ($qrc) before the boot finished: $(grep -v '^$' "$state/qemu.log" | head -n 1) (console: $cache/console.log)"
fi
rm -f "$cache/skipped"
if [[ ! -f $state/rc ]]; then
  echo "vm: the command did not finish within ${timeout_s} s (${took} s in the machine)" >&2
  exit 124
fi
rc=$(<"$state/rc")
echo "vm: ${took} s, exit status $rc" >&2
exit "$rc"
