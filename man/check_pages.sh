#!/usr/bin/env bash
# Renders every manual page named on the command line as man shows it and
# fails when man or groff has anything to say about one: a bad macro or
# escape, a line that cannot be broken, a table wider than the page.
#   check_pages.sh PAGE...
set -uo pipefail

if ! command -v man >/dev/null; then
  echo "check_pages.sh: man is not installed (package man-db; bash scripts/setup.sh)" >&2
  exit 1
fi
[ $# -gt 0 ] || { echo "usage: check_pages.sh PAGE..." >&2; exit 2; }

status=0
for page in "$@"; do
  if [ ! -s "$page" ]; then
    echo "$page: missing or empty"
    status=1
    continue
  fi
  warnings="$(MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)"
  if [ -n "$warnings" ]; then
    echo "$page:"
    echo "$warnings"
    status=1
  fi
done
exit "$status"
