#!/usr/bin/env bash
# Whole-process timings of a 256-block download through a network serial
# server (ser2net, RFC 2217, on a loopback port) against the same download
# over the bare pseudo-terminal, both to one kt9sim, in real time. The runs
# alternate, so a change in the machine's load falls on both alike. Prints
# each run, the medians, the network link's overhead in percent, and the
# machine's load average. No limits are checked: the figures are for reading.
#
#   bench/network_serial.sh [BUILD_DIR] [RUNS]
set -euo pipefail

build=$(realpath "${1:-build}")
runs=${2:-5}
ser2net=$(command -v ser2net || echo /usr/sbin/ser2net)
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
write_image_hex "$work/image.hex"
start_kt9sim "$build" "$work/kt9"

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$work/ser2net.yaml" <<EOF
connection: &kt9
  accepter: telnet(rfc2217),tcp(nodelay),127.0.0.1,$port
  options:
    kickolduser: true
    chardelay: false
  connector: serialdev,$work/kt9,9600n81,local
EOF
"$ser2net" -d -c "$work/ser2net.yaml" -P "$work/ser2net.pid" >/dev/null 2>&1 &
started_pids+=($!)
for _ in $(seq 100); do
  grep -q "$(printf '0100007F:%04X 00000000:0000 0A' "$port")" /proc/net/tcp && break
  sleep 0.05
done

one_run() { # KIND VALUE RUN
  /usr/bin/time -f "%e %U %S" -o "$work/time.$1.$3" env TAVISRO_COM2="$2" \
    "$build/boot/tavisro" 2 "$work/image.hex" >"$work/out.$1.$3" 2>"$work/err.$1.$3" ||
    { echo "$1 run $3 failed:"; cat "$work/err.$1.$3"; exit 1; }
}
for run in $(seq "$runs"); do
  one_run pty "$work/kt9" "$run"
  one_run net "rfc2217://127.0.0.1:$port" "$run"
done

python3 - "$work" "$runs" <<'PY'
import os, statistics, sys
work, runs = sys.argv[1], int(sys.argv[2])
medians = {}
for kind, name in (("pty", "bare pseudo-terminal"), ("net", "through ser2net")):
    walls = []
    for run in range(1, runs + 1):
        wall, user, system = map(float, open(f"{work}/time.{kind}.{run}").read().split())
        walls.append(wall)
        print(f"{name} run {run}: wall {wall:.2f} s, cpu {user + system:.2f} s")
    medians[kind] = statistics.median(walls)
    print(f"{name}: median wall {medians[kind]:.3f} s")
print(f"through ser2net: {(medians['net'] / medians['pty'] - 1) * 100:+.1f} % against the bare pseudo-terminal")
print("load average (1, 5, 15 min): %.2f %.2f %.2f on %d cores" % (*os.getloadavg(), os.cpu_count()))
PY
