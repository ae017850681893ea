#!/usr/bin/env bash
# Installs, from Debian's repositories, what a profile needs. Safe to run
# again: it only installs what is missing. Needs root (or sudo).
#   demo  building the tool and running it with its SQLite audit (the demo)
#   test  everything: the tests, the crash stage, the Windows build under
#         Wine, the packages, the sanitizers and fuzzers, the benchmarks
#         (default)
set -euo pipefail

profile="${1:-test}"

demo_packages=(
  cmake g++ ninja-build
  unixodbc unixodbc-dev libsqliteodbc sqlite3 libsqlite3-dev
  # The terminal simulator's own MD5, apart from the tool's.
  libmd-dev
)
test_packages=(
  "${demo_packages[@]}"
  make pkg-config git python3 procps
  # The format check (scripts/format_check.sh): .clang-format is made for
  # Debian 12's clang-format, version 14.
  clang-format
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  odbc-postgresql postgresql
  # The sanitizer and fuzz builds; llvm brings llvm-symbolizer, without which
  # the sanitizers' reports have no source lines.
  clang libclang-rt-14-dev llvm
  socat hyperfine time
  # The crash stage: an ext4 image on a loop device (mkfs.ext4, e2fsck;
  # losetup, mount).
  e2fsprogs mount
  # The manual pages' check and the packages: the Debian package's
  # dependencies (dpkg-shlibdeps, and file, which cpack runs to find the
  # programs), lintian.
  man-db dpkg-dev lintian file
  # The Windows build (mingw-w64) and its tests under 32-bit Wine, whose ODBC
  # reaches the 32-bit driver manager and SQLite driver; gcc-multilib builds
  # the SQLite schema extension for them.
  g++-mingw-w64-i686 gcc-multilib
  wine wine32:i386 libodbc2:i386 libodbcinst2:i386 libsqliteodbc:i386
)

case "$profile" in
  demo) packages=("${demo_packages[@]}") ;;
  test) packages=("${test_packages[@]}") ;;
  *)
    echo "setup.sh: unknown profile $profile (demo, test)" >&2
    exit 2
    ;;
esac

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
if [[ " ${missing[*]} " == *":i386 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${as_root[@]}" dpkg --add-architecture i386
fi
"${as_root[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
