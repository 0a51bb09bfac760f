#!/usr/bin/env bash
# Lints man pages: mandoc -Tlint where it is installed, else groff's warnings.
# Any message at all is a failure. Exit status 77 when neither is there.
#   check_man_lint.sh PAGE...
set -uo pipefail
status=0
for page in "$@"; do
  if command -v mandoc >/dev/null; then
    messages="$(mandoc -Tlint "$page" 2>&1)"
    lint_status=$?
  elif command -v groff >/dev/null; then
    messages="$(groff -man -ww -z "$page" 2>&1)"
    lint_status=$?
  else
    echo "check_man_lint: neither mandoc nor groff is installed" >&2
    exit 77
  fi
  if [ "$lint_status" -ne 0 ] || [ -n "$messages" ]; then
    echo "check_man_lint: $page:" >&2
    echo "$messages" >&2
    status=1
  fi
done
exit "$status"
