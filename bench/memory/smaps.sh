#!/usr/bin/env bash
# Where a process's memory goes: one /proc/PID/smaps (a file kept by
# DETAIL=DIR bench/memory/run.sh, or a live /proc/PID/smaps) summed by
# mapping. Files by name (each shared library's segments together), fonts,
# the fontconfig caches, PulseAudio's shared memory, the heap, the main
# stack, and the anonymous mappings one by one (a thread's stack, a malloc
# arena, Qt's pixmaps ...) with their size and permissions. kB, the largest
# Pss first; TOP rows (default 40). Then the same summed in groups: malloc
# (the heap and the anonymous mappings but thread stacks), thread stacks
# (the anonymous mappings of 8 MB), Qt's libraries, the other libraries,
# the program, fonts, fontconfig caches, PulseAudio shm, the rest.
#
#   bench/memory/smaps.sh SMAPS [TOP]
set -euo pipefail
top=${2:-40}
awk -v top="$top" '
function group(k) {
  if (k ~ /^anon / && size == 8192) return "thread stacks"
  if (k ~ /^anon / || k == "[heap]") return "malloc and other anonymous"
  if (k ~ /libQt6/ || k ~ /qt6\/plugins/) return "Qt libraries and plugins"
  if (k ~ /\.so[.0-9]*$/) return "other libraries"
  if (k ~ /^font /) return "fonts"
  if (k == "fontconfig cache" || k == "PulseAudio shm") return k
  if (k ~ /\/rux$/) return "the program"
  return "the rest"
}
function flush() {
  if (key == "") return
  if (key == "anon") key = sprintf("anon %s %s %d kB", start, perms, size)
  g = group(key); grss[g] += r; gpss[g] += p
  rss[key] += r; pss[key] += p; anonpg[key] += a; n[key]++
}
/^[0-9a-f]+-[0-9a-f]+ / {
  flush()
  split($1, range, "-"); start = range[1]; perms = $2
  name = ""
  for (i = 6; i <= NF; i++) name = name (i > 6 ? " " : "") $i
  r = p = a = 0
  # An anonymous mapping is a row of its own: its start, permissions and
  # size identify it.
  if (name == "") key = "anon"
  else if (name ~ /^\/memfd:pulseaudio/ || name ~ /^\/dev\/shm\/pulse-shm/) key = "PulseAudio shm"
  else if (name ~ /\.(ttf|otf|ttc|pfb|pcf|pcf\.gz)$/) key = "font " name
  else if (name ~ /fontconfig/) key = "fontconfig cache"
  else key = name
  next
}
/^Size:/ { size = $2 } /^Rss:/ { r = $2 } /^Pss:/ { p = $2 } /^Anonymous:/ { a = $2 }
END {
  flush()
  for (k in rss) { tr += rss[k]; tp += pss[k] }
  printf "%-70s %8s %8s %8s\n", "mapping", "Rss", "Pss", "anon"
  cmd = "sort -t\"\t\" -k3,3nr | head -n " top
  for (k in rss) if (rss[k] > 0) printf "%s\t%d\t%d\t%d\n", k, rss[k], pss[k], anonpg[k] | cmd
  close(cmd)
  printf "%-70s %8d %8d\n", "total", tr, tp
  printf "\n%-70s %8s %8s\n", "group", "Rss", "Pss"
  for (g in grss) printf "%-70s %8d %8d\n", g, grss[g], gpss[g] | "sort -k1,1"
}' "$1" | awk -F'\t' 'NF == 4 { printf "%-70s %8d %8d %8d\n", substr($1, 1, 70), $2, $3, $4; next } { print }'
