#!/usr/bin/env bash
# The Windows build and its tests: cross-builds the tool as a 32-bit Windows
# console program (preset "win32": build-win32/zubrinox.exe, with
# zubrinox-settings.exe), checks that it needs no DLL beyond those Windows
# ships, and runs the end-to-end tests with it under Wine against the Linux
# terminal simulator (workflow preset "wine": build-wine, ctest label
# "wine"). Needs the packages of scripts/setup.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

preset_build win32

# The C and C++ runtimes are linked in; what is left must come with Windows.
system_dlls=" kernel32.dll msvcrt.dll odbc32.dll wsock32.dll "
for program in build-win32/zubrinox.exe build-win32/zubrinox-settings.exe; do
  header="$(i686-w64-mingw32-objdump -p "$program")"
  grep -q 'Subsystem.*(Windows CUI)' <<<"$header" || {
    echo "$program is not a console program" >&2
    exit 1
  }
  for dll in $(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$header" | tr '[:upper:]' '[:lower:]'); do
    case "$system_dlls" in
      *" $dll "*) ;;
      *)
        echo "$program needs $dll, which Windows does not ship" >&2
        exit 1
        ;;
    esac
  done
done

preset_workflow wine "$(nproc)"
