#!/usr/bin/env bash
# Whole-process timings of tavisro on a pseudo-terminal against kt9sim, in
# real time: a 256-block download, run N times; prints each run and the
# medians of wall time, CPU time over wall time, and wall time over the
# protocol's floor. No limits are checked here: the figures are for reading.
#
#   bench/real_serial.sh [BUILD_DIR] [RUNS]
set -euo pipefail

build=$(realpath "${1:-build}")
runs=${2:-5}
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
write_image_hex "$work/image.hex"
start_kt9sim "$build" "$work/kt9"

for run in $(seq "$runs"); do
  /usr/bin/time -f "%e %U %S" -o "$work/time.$run" env TAVISRO_COM2="$work/kt9" \
    "$build/boot/tavisro" 2 "$work/image.hex" >"$work/out.$run" 2>"$work/err.$run" ||
    { echo "run $run failed:"; cat "$work/err.$run"; exit 1; }
done

python3 - "$work" "$runs" <<'PY'
import statistics, sys
work, runs = sys.argv[1], int(sys.argv[2])
unit = 54.925 / 55.625          # ms: one delay unit, the BIOS tick / 55.625
byte_9600 = 10 / 9600 * 1000    # ms: start, 8 data and stop bit
byte_38400 = 10 / 38400 * 1000
turnaround = 0.2                # ms: kt9sim's default
blocks = 256
# The floor: every specified pause, the line time of every byte the run
# waits for at its rate, and the device's turnaround for every reply.
pauses = 54.925 + unit * (1 + 3 * (50 + 100) + 400 + 400 + 2 * blocks + 55)  # calibration: one tick at least
search = 3 * byte_9600 + 10 * byte_9600 + turnaround + 35 * byte_9600 - byte_9600  # wake-ups, request, "\r\n...load..."
transfer = blocks * (21 * byte_38400 + turnaround + byte_38400) + 3 * byte_38400
floor = (pauses + search + transfer) / 1000
# Tighter: a pause starts once its last byte is in the transmit register, so
# that byte and the one before it are still on the line, and a reply that
# comes within a frame's 2-unit pause costs nothing more.
tight = (pauses + (9 + 33) * byte_9600 + turnaround + blocks * 19 * byte_38400 + 3 * byte_38400) / 1000
walls, loads = [], []
for run in range(1, runs + 1):
    wall, user, system = map(float, open(f"{work}/time.{run}").read().split())
    walls.append(wall)
    loads.append((user + system) / wall * 100)
    print(f"run {run}: wall {wall:.2f} s, cpu {user + system:.2f} s ({loads[-1]:.1f} % of wall)")
wall = statistics.median(walls)
print(f"floor {floor:.3f} s (with overlaps {tight:.3f} s); median wall {wall:.2f} s "
      f"({(wall / floor - 1) * 100:+.1f} % against the floor, {(wall / tight - 1) * 100:+.1f} % with overlaps); "
      f"median cpu/wall {statistics.median(loads):.1f} %")
PY
