#!/usr/bin/env bash
# Small transfers, as a scheduler starts them thousands of times a day, each
# with its audit row going to SQLite through ODBC:
#   DNL   one 1 KiB file to the terminal simulator;
#   DNLA  a list of 50 files of 1 KiB;
#   UPL   one 1 KiB file from the terminal, deleting the terminal's copy.
# Each is reported as a median and as a multiple of the floor of one run: the
# tool started against an address where nothing listens (refused at once,
# status 10061, exit 77), which reads the settings and writes one SQLite
# row, measured in the same run. Targets: DNL within 1.6x the floor, DNLA of
# 50 files within 5x.
#
# Usage: bench/small_transfers.sh [BUILD_DIR]   (default ./build)
# Builds nothing: BUILD_DIR must hold zubrinox, zubrinox-terminal,
# zubrinox-settings and qxsystem_schema.so. RUNS (default 31) sets the timed
# runs per measurement. Exits 1 when a transfer fails; missed targets are
# reported, not fatal.
set -euo pipefail

build_dir=${1:-./build}
runs=${RUNS:-31}
bench_name=small_transfers
source "$(dirname "$0")/bench_lib.sh"

bench_needs zubrinox zubrinox-terminal zubrinox-settings qxsystem_schema.so -- sqlite3
bench_workspace small
files="$run_dir/Files/Bench"

head -c 1024 /dev/urandom >"$files/small.dta"
: >"$files/DNLLIST.TXT"
for i in $(seq -w 1 50); do
  head -c 1024 /dev/urandom >"$files/F$i.dta"
  printf 'F%s.dta\r\n' "$i" >>"$files/DNLLIST.TXT"
done
head -c 1024 /dev/urandom >"$work/upload.dta"

# The audit rows go to SQLite through ODBC; the floor is measured against
# nobody, an address where nothing listens.
bench_audit ZXSMALL
bench_simulator

# Runs the tool with the given arguments RUNS times (after one untimed run),
# checking its exit status each time; before each run, "$prepare" runs
# untimed. Prints the median in milliseconds.
prepare=:
median_ms() {
  local expected=$1
  shift
  local out="$work/times" start end status
  : >"$out"
  for run in $(seq 0 "$runs"); do
    $prepare
    status=0
    start=$(now)
    (cd "$run_dir" && "$build_dir/zubrinox" "$@" >"$work/last.out") || status=$?
    end=$(now)
    [ "$status" -eq "$expected" ] ||
      die "zubrinox $* exited $status, not $expected: $(cat "$work/last.out")"
    [ "$run" -eq 0 ] || echo $((end - start)) >>"$out"
  done
  sort -n "$out" | awk '{ t[NR] = $1 } END { printf "%.2f", t[int((NR + 1) / 2)] / 1e6 }'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
within() { awk -v r="$1" -v t="$2" 'BEGIN { exit !(r <= t) }'; }

floor=$(median_ms 77 DNL "$nobody" ./Files/Bench/small.dta small.dta)
dnl=$(median_ms 0 DNL "$address" ./Files/Bench/small.dta small.dta)
cmp -s "$files/small.dta" "$work/terminal/small.dta" || die "DNL: the stored file differs"
dnla=$(median_ms 0 DNLA "$address" ./Files/Bench/ xxx)
cmp -s "$files/F50.dta" "$work/terminal/F50.dta" || die "DNLA: the stored file differs"
prepare_upload() { cp "$work/upload.dta" "$work/terminal/upload.dta"; }
prepare=prepare_upload
upl=$(median_ms 0 UPL "$address" upload.dta ./Upload/upload.dta 1)
prepare=:
[ ! -e "$work/terminal/upload.dta" ] || die "UPL: the terminal kept its file"
rows=$(sqlite3 "$work/audit.db" "SELECT COUNT(*) FROM O2008TRANSPROT")

echo "Small transfers, medians of $runs runs, audit rows to SQLite through ODBC ($rows written)"
printf '%-34s %9s %8s %8s\n' "" "ms" "x floor" "target"
printf '%-34s %9s\n' "floor (start, settings, audit row)" "$floor"
report() {
  local name=$1 ms=$2 target=$3 r verdict=""
  r=$(ratio "$ms" "$floor")
  if [ -n "$target" ]; then
    if within "$r" "$target"; then verdict="${target}x, met"; else verdict="${target}x, MISSED"; fi
  fi
  printf '%-34s %9s %8s %8s\n' "$name" "$ms" "$r" "$verdict"
}
report "DNL 1 KiB" "$dnl" 1.6
report "DNLA 50 files of 1 KiB" "$dnla" 5
report "UPL 1 KiB with delete" "$upl" ""
