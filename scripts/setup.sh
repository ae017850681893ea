#!/usr/bin/env bash
# Installs, from Debian's repositories, every package that the build, the
# tests, the benchmarks and the demo need. Safe to run again: it only installs
# what is missing. Needs root (or sudo).
set -euo pipefail

packages=(
  cmake g++ make ninja-build pkg-config git python3 procps
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  unixodbc unixodbc-dev libsqliteodbc sqlite3 libsqlite3-dev
  odbc-postgresql postgresql
  clang libclang-rt-14-dev
  socat hyperfine time
  # The Windows build (mingw-w64) and its tests under 32-bit Wine, whose ODBC
  # reaches the 32-bit driver manager and SQLite driver; gcc-multilib builds
  # the SQLite schema extension for them.
  g++-mingw-w64-i686 gcc-multilib
  wine wine32:i386 libodbc2:i386 libodbcinst2:i386 libsqliteodbc:i386
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
if [ "$(id -u)" -ne 0 ]; then as_root=(sudo); fi
echo "Installing: ${missing[*]}"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${as_root[@]}" dpkg --add-architecture i386
fi
"${as_root[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
