#!/usr/bin/env bash
# The Wine prefix the Windows build of the tool runs in during the tests:
#
#   wine_prefix.sh start PREFIX   creates PREFIX once (headless: no display,
#                                 no Mono or Gecko set-up) and starts a Wine
#                                 server for it that outlives single runs
#   wine_prefix.sh stop PREFIX    stops that server
#
# A prefix whose creation broke off is made anew. Run the tool in it with
# WINEPREFIX=PREFIX and the same WINEDEBUG and WINEDLLOVERRIDES as here.
set -euo pipefail

die() {
  echo "wine_prefix.sh: $*" >&2
  exit 1
}

[ $# -eq 2 ] || die "usage: wine_prefix.sh start|stop PREFIX"
action="$1"
mkdir -p "$(dirname "$2")"
WINEPREFIX="$(cd "$(dirname "$2")" && pwd)/$(basename "$2")"
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
unset DISPLAY WAYLAND_DISPLAY
# Wine wants a home folder; a bare CI environment may have none.
if [ -z "${HOME:-}" ] || [ ! -d "$HOME" ]; then export HOME="$WINEPREFIX.home"; mkdir -p "$HOME"; fi

case "$action" in
  start)
    command -v wine >/dev/null || die "wine is not installed (bash scripts/setup.sh)"
    ready="$WINEPREFIX/zubrinox-ready"
    if [ ! -f "$ready" ]; then
      wineserver -k >/dev/null 2>&1 || true
      rm -rf "$WINEPREFIX"
      log="$WINEPREFIX.log"
      if ! wineboot -i </dev/null >"$log" 2>&1; then
        cat "$log" >&2
        die "wineboot could not create $WINEPREFIX"
      fi
      # Boot goes on in the background; the prefix is whole once its server
      # has ended.
      wineserver -w
      [ -f "$WINEPREFIX/system.reg" ] || die "wineboot left no registry in $WINEPREFIX"
      touch "$ready"
    fi
    # Started apart from the tests' output, so that nothing waits for it.
    wineserver -p120 </dev/null >/dev/null 2>&1 || true
    ;;
  stop)
    wineserver -k >/dev/null 2>&1 || true
    ;;
  *)
    die "unknown action $action (start or stop)"
    ;;
esac
