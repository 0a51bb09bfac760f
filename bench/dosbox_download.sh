#!/usr/bin/env bash
# The sample's download in real time on two PCs: TAVISRO.COM under DOSBox
# (null modem to kt9sim over TCP) and tavisro on our PC (a pseudo-terminal to
# kt9sim). Prints, per run, the transfer time the device saw (its first
# frame to the end marker, from kt9sim's log) and DOSBox's whole run.
#   bench/dosbox_download.sh [BUILD_DIR [RUNS]]
# DOSBOX_NULLMODEM_OPTIONS adds options to the null modem (e.g. txdelay:1:
# it holds bytes back 12 ms by default to send them in fewer packets).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(realpath "${1:-$root/build}")"
runs="${2:-3}"
kt9sim="$build/kt9/kt9sim"
com="$build/dos/TAVISRO.COM"
for needed in "$kt9sim" "$com" "$build/boot/tavisro"; do
  [ -e "$needed" ] || { echo "dosbox_download: $needed is missing; build first" >&2; exit 2; }
done
command -v dosbox > /dev/null || { echo "dosbox_download: no dosbox (scripts/install-deps)" >&2; exit 2; }

work="$(mktemp -d)"
sim=""
cleanup() {
  if [ -n "$sim" ]; then kill "$sim" 2> /dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# kt9sim's first line (its address or its slave's path), once it is there.
first_line() {
  for _ in $(seq 100); do
    if [ -s "$1" ]; then head -n 1 "$1"; return; fi
    sleep 0.05
  done
  echo "dosbox_download: kt9sim did not start" >&2
  exit 1
}

stop_sim() {
  kill "$sim"
  wait "$sim" || true
  sim=""
}

# Milliseconds from the device's first frame to the end marker.
transfer_ms() {
  awk '/ frame 1 / && first == "" { first = $1 } /end of transfer/ { end = $1 }
       END { if (first != "" && end != "") printf "%.0f", end - first; else printf "?" }' "$1"
}

mkdir -p "$work/c" "$work/home"
cp "$com" "$work/c/TAVISRO.COM"
cp "$root/examples/kt9_2k.hex" "$work/c/KT9_2K.HEX"
printf 'TAVISRO.COM 1 KT9_2K.HEX > OUT.TXT\r\n' > "$work/c/RUN.BAT"

for run in $(seq "$runs"); do
  rm -f "$work"/*.log "$work/address"
  "$kt9sim" --tcp 127.0.0.1:0 "log=$work/dos.log" > "$work/address" &
  sim=$!
  port="$(first_line "$work/address" | cut -d: -f2)"
  printf '[cpu]\ncycles=fixed 30000\n[mixer]\nnosound=true\n[serial]\nserial1=nullmodem server:127.0.0.1 port:%s transparent:1%s\n' \
    "$port" "${DOSBOX_NULLMODEM_OPTIONS:+ $DOSBOX_NULLMODEM_OPTIONS}" > "$work/dosbox.conf"
  start="$(date +%s.%N)"
  (cd "$work/c" && HOME="$work/home" SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
    timeout 120 dosbox -conf "$work/dosbox.conf" -exit RUN.BAT > /dev/null 2>&1)
  dosbox_s="$(awk -v from="$start" -v to="$(date +%s.%N)" 'BEGIN { printf "%.1f", to - from }')"
  stop_sim

  "$kt9sim" "log=$work/host.log" > "$work/slave" &
  sim=$!
  slave="$(first_line "$work/slave")"
  (cd "$work/c" && TAVISRO_COM1="$slave" "$build/boot/tavisro" 1 KT9_2K.HEX > /dev/null)
  stop_sim

  printf 'run %s: TAVISRO.COM under DOSBox %s ms (DOSBox %s s), tavisro on a pseudo-terminal %s ms\n' \
    "$run" "$(transfer_ms "$work/dos.log")" "$dosbox_s" "$(transfer_ms "$work/host.log")"
done
