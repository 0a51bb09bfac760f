#!/usr/bin/env bash
# The layering check against small trees: each case plants one include in a
# tree that passes, and expects the check to pass or to fail naming the line.
set -uo pipefail

# PYTHON CHECK: the interpreter and scripts/check-layering.
python="$1"
check="$2"
# The interpreter itself, not a wrapper that finds it: the cases run it often.
python="$("$python" -c 'import sys; print(sys.executable)')"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# A tree that keeps to the layers, as the real one does.
clean_tree() {
  local root="$1"
  mkdir -p "$root"/{app,serial,console,platform,pc,dos,kt9,links}
  printf '#include "platform/runtime.h"\n#include "serial/line.h"\n#include "console/delay.h"\n#include <cstdint>\n' >"$root/app/flow.cpp"
  printf '#include "platform/far_ptr.h"\n#include "platform/regs.h"\n#include "serial_local.h"\n' >"$root/serial/line.h"
  printf '#include "serial/line.h"\n' >"$root/serial/serial_local.h"
  printf '#include "platform/program_layout.h"\n#include "serial/dos_calls.h"\n#include <array>\n' >"$root/console/delay.h"
  printf '#include "far_ptr.h"\n#include "platform/regs.h"\n#include <cstdint>\n' >"$root/platform/runtime.h"
  printf '#include "platform/runtime.h"\n#include "pc/machine.h"\n#include "host/unique_fd.h"\n' >"$root/pc/runtime.cpp"
  printf '#include "platform/runtime.h"\n#include "dos/cpu.h"\n#include "app/program_flow.h"\n' >"$root/dos/runtime.cpp"
  touch "$root/serial/dos_calls.h" "$root/platform/far_ptr.h" "$root/platform/regs.h" "$root/platform/program_layout.h" \
    "$root/pc/runtime.h" "$root/pc/machine.h" "$root/dos/cpu.h" "$root/dos/text_reader.h" "$root/kt9/loader.h"
}

failures=0
n=0
# file | planted line | expected: pass, or fail with the message it must print
while IFS='|' read -r file line expected; do
  [ -z "$file" ] && continue
  root="$work/case$((++n))"
  clean_tree "$root"
  mkdir -p "$(dirname "$root/$file")"
  printf '// planted\n%s\n' "$line" >>"$root/$file"
  output="$("$python" "$check" "$root" 2>&1)"
  status=$?
  if [ "$expected" = pass ]; then
    if [ $status -ne 0 ]; then
      echo "FAIL: $file with '$line' should pass, got status $status: $output"
      failures=$((failures + 1))
    fi
  elif [ $status -ne 1 ] || [[ "$output" != *"$file:"*": $expected"* ]]; then
    echo "FAIL: $file with '$line' should fail with '$expected', got status $status: $output"
    failures=$((failures + 1))
  fi
done <<'CASES'
app/flow.cpp|#include "platform/runtime.h"|pass
app/flow.cpp|#include <platform/regs.h>|pass
app/flow.cpp|#include "serial/receive_channel.h"|pass
serial/line.h|#include "platform/program_layout.h"|pass
console/delay.h|#include "../platform/far_ptr.h"|pass
app/flow.cpp|#include "pc/runtime.h"|app/ may not include pc/runtime.h
serial/line.h|#include "dos/cpu.h"|serial/ may not include dos/cpu.h
platform/runtime.h|#include "platform/program_layout.h"|pass
platform/runtime.h|#include "pc/machine.h"|platform/ may not include pc/machine.h
platform/regs.h|#include "dos/cpu.h"|platform/ may not include dos/cpu.h
platform/runtime.h|#include "app/program_flow.h"|platform/ may not include app/program_flow.h
pc/runtime.cpp|#include "kt9/loader.h"|pass
pc/runtime.cpp|#include "dos/text_reader.h"|pc/ may not include dos/text_reader.h
pc/sub/deep.cpp|#include "../../dos/cpu.h"|pc/ may not include dos/cpu.h
pc/machine.h|#include <dos/cpu.h>|pc/ may not include dos/cpu.h
dos/runtime.cpp|#include "serial/line.h"|pass
dos/runtime.cpp|#include "pc/runtime.h"|dos/ may not include pc/runtime.h
dos/cpu.h|#include "../pc/machine.h"|dos/ may not include pc/machine.h
console/delay.h|#include "serial/dos_calls.h"|pass
app/flow.cpp|#include <cstring>|pass
app/flow.cpp|#include "pc/machine.h"|app/ may not include pc/machine.h
app/flow.cpp|#include <pc/machine.h>|app/ may not include pc/machine.h
app/flow.cpp|  #  include   "pc/setup.h"|app/ may not include pc/setup.h
app/flow.cpp|#include "../pc/machine.h"|app/ may not include pc/machine.h
app/sub/deep.h|#include "../../kt9/loader.h"|app/ may not include kt9/loader.h
serial/line.h|#include "kt9/loader.h"|serial/ may not include kt9/loader.h
console/delay.h|#include "links/host_serial_peer.h"|console/ may not include links/host_serial_peer.h
app/flow.cpp|#include "host/unique_fd.h"|app/ may not include host/unique_fd.h
serial/line.h|#include "app/target_connection.h"|serial/ may not include app/target_connection.h
console/delay.h|#include "app/exit_status.h"|console/ may not include app/exit_status.h
console/delay.h|#include "serial/receive_channel.h"|console/ may not include serial/receive_channel.h
serial/line.h|#include "console/keyboard.h"|serial/ may not include console/keyboard.h
app/flow.cpp|#include "boot/main.h"|app/ may not include boot/main.h
app/flow.cpp|#include "tests/support/test_machine.h"|app/ may not include tests/support/test_machine.h
app/flow.cpp|#include PLATFORM_HEADER|#include of a computed name
CASES

# A path that holds no tool at all is an error, not a pass.
"$python" "$check" "$work/nowhere" >/dev/null 2>&1
if [ $? -ne 2 ]; then
  echo "FAIL: a missing source root should end with status 2"
  failures=$((failures + 1))
fi

if [ $failures -ne 0 ]; then
  echo "$failures case(s) failed"
  exit 1
fi
echo "all cases behave"
