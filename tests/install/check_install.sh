#!/usr/bin/env bash
# Installs a build into a temporary root and checks it as a user would find it:
# the programs and their man pages where the directories say, every installed
# path the man pages name, the man pages found by man, and the installed tool
# downloading the installed sample to the simulated device.
#   check_install.sh CMAKE BUILD_DIR BINDIR MANDIR PREFIX DOS_PROGRAM_BUILT(0|1)
# BINDIR, MANDIR and PREFIX are the absolute paths the build was configured with.
set -euo pipefail
cmake_command="$1" build_dir="$2" bindir="$3" mandir="$4" prefix="$5" dos_built="$6"

root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
DESTDIR="$root" "$cmake_command" --install "$build_dir" >/dev/null

status=0
fail() {
  echo "check_install: $*" >&2
  status=1
}

for program in tavisro kt9sim; do
  [ -x "$root$bindir/$program" ] || fail "$bindir/$program is not installed"
  page="$root$mandir/man1/$program.1.gz"
  if ! gzip -t "$page" 2>/dev/null; then
    fail "$mandir/man1/$program.1.gz is missing or not gzip"
  fi
done

# Every path under the prefix that a man page names, as the reader sees it.
prefix_pattern="$(printf '%s' "$prefix" | sed 's/[][\\.*^$+?(){}|]/\\&/g')"
named_paths() {
  local page
  for page in "$root$mandir"/man1/*.1.gz; do
    gzip -dc "$page"
  done | grep -v '^\.\\"' | sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' -e 's/\\e/\\/g' |
    grep -oE "(^|[[:space:]])$prefix_pattern/[^[:space:]]+" | sed -e 's/^[[:space:]]*//' -e 's/[),.;:]*$//' | sort -u
}
paths="$(named_paths)"
[ -n "$paths" ] || fail "the man pages name no installed path under $prefix"
while IFS= read -r path; do
  [ -n "$path" ] || continue
  # The DOS program is there only where it could be built.
  if [ "$(basename "$path")" = TAVISRO.COM ] && [ "$dos_built" != 1 ]; then
    continue
  fi
  [ -e "$root$path" ] || fail "a man page names $path, which is not installed"
done <<<"$paths"

# man finds the installed pages by name.
if command -v man >/dev/null; then
  for program in tavisro kt9sim; do
    found="$(MANPATH="$root$mandir" man -w "$program" 2>/dev/null || true)"
    [ "$found" = "$root$mandir/man1/$program.1.gz" ] || fail "man -w $program gives '$found'"
  done
fi

# The installed tool downloads the installed sample to the simulated device.
examples="$(grep -E '/examples$' <<<"$paths" | head -n 1 || true)"
if [ -n "$examples" ] && [ -f "$root$examples/kt9_2k.hex" ]; then
  run_status=0
  output="$(cd "$root$examples" && TAVISRO_COM2=kt9 "$root$bindir/tavisro" 2 kt9_2k.hex </dev/null 2>&1)" ||
    run_status=$?
  if [ "$run_status" -ne 0 ] || ! grep -q 'download complete!' <<<"$output"; then
    fail "the installed tavisro ended with status $run_status: $output"
  fi
else
  fail "the man pages name no examples directory holding kt9_2k.hex"
fi
"$root$bindir/kt9sim" --help 2>/dev/null || fail "the installed kt9sim --help failed"

exit "$status"
