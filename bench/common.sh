# Shared by the real-time benchmark scripts (sourced): a work directory that
# is removed at exit together with the programs started for it, the
# 256-block HEX file, and kt9sim on a pseudo-terminal.

work=$(mktemp -d)
started_pids=()
cleanup() {
  for pid in "${started_pids[@]}"; do
    kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

# write_image_hex FILE: 256 blocks of 16 bytes from 0000h, none of them empty.
write_image_hex() {
  python3 - "$1" <<'PY'
import sys
lines = []
for b in range(256):
    rec = [16, (b * 16) >> 8, (b * 16) & 0xFF, 0] + [(b * 7 + i * 13 + 1) & 0x7F for i in range(16)]
    lines.append(':' + ''.join('%02X' % x for x in rec + [(-sum(rec)) & 0xFF]))
lines.append(':00000001FF')
open(sys.argv[1], 'w').write('\r\n'.join(lines) + '\r\n')
PY
}

# start_kt9sim BUILD_DIR LINK: kt9sim at 9600 baud, its slave linked at LINK.
start_kt9sim() {
  "$1/kt9/kt9sim" rate=9600 --link "$2" >"$work/sim.out" &
  started_pids+=($!)
  for _ in $(seq 100); do [[ -e $2 ]] && break; sleep 0.05; done
}
