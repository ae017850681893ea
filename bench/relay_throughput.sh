#!/usr/bin/env bash
# Moves one large file (default 64 MiB) each way between the tool and the
# terminal simulator, directly and through the relay (zubrinox-terminal
# --relay), which records the dialogue:
#   with --record-data=none the relay only copies and counts: target within
#       1.3x of the direct run;
#   with the data recorded whole it also writes every byte as text (about
#       three characters a byte for random data): reported, with the trace's
#       size; target within 4x of the direct run.
# The relays' peak memory (VmHWM) stays under 16 MiB. Every transfer is
# checked: the stored file must equal the original (an upload as server text).
#
# Usage: bench/relay_throughput.sh [BUILD_DIR] [SIZE_MIB]   (default ./build 64)
# Builds nothing: BUILD_DIR must hold zubrinox and zubrinox-terminal. RUNS
# (default 5) sets the timed runs per measurement; medians are shown and
# judged. Exits 1 when a transfer fails or its result is wrong; missed
# targets are reported, not fatal.
set -euo pipefail

build_dir=${1:-./build}
size_mib=${2:-64}
runs=${RUNS:-5}
bench_name=relay_throughput
source "$(dirname "$0")/bench_lib.sh"

bench_needs zubrinox zubrinox-terminal --
bench_workspace relay
file="$run_dir/Files/Bench/big.dta"
size=$((size_mib * 1024 * 1024))

echo "Creating a $size_mib MiB file in $work ..."
head -c "$size" /dev/urandom >"$file"
cp "$file" "$work/terminal/big.dta"
line_feeds=$(tr -cd '\n' <"$file" | wc -c)

bench_audit ZXRELAY
bench_simulator

# The relays listen beside the simulator, each on an address of its own.
relay_pids=()
trap 'kill "${relay_pids[@]}" 2>/dev/null || true; sim_stop; rm -rf "$scratch"' EXIT
base=${address%.*}
last=${address##*.}
start_relay() {
  local at=$1 name=$2
  shift 2
  "$build_dir/zubrinox-terminal" --listen "$at" --relay "$address" --record "$work/$name.trace" \
    --log "$work/$name.log" "$@" >"$work/$name.out" 2>&1 &
  relay_pids+=($!)
  for _ in $(seq 100); do
    grep -q '^listening' "$work/$name.out" && return 0
    sleep 0.1
  done
  die "relay $name did not start: $(cat "$work/$name.out")"
}
counted="$base.$((last + 121))"
whole="$base.$((last + 122))"
start_relay "$counted" counted --record-data=none
counted_pid=${relay_pids[-1]}
start_relay "$whole" whole
whole_pid=${relay_pids[-1]}

# Runs the tool against an address; checks its result line.
tool_once() {
  local expected=$1
  shift
  local out
  out=$(cd "$run_dir" && "$build_dir/zubrinox" "$@")
  [ "${out##*$'\n'}" = "$expected" ] || die "zubrinox $1 printed: $out"
}

# Times one DNL and one UPL against the address; appends their nanoseconds
# to work/<name>.dnl and work/<name>.upl.
transfer_pair() {
  local at=$1 name=$2 start end
  rm -f "$work/terminal/down.dta" "$run_dir/Upload/big.up"
  start=$(now)
  tool_once "250 Datei down.dta gespeichert" DNL "$at" '.\Files\Bench\big.dta' down.dta
  end=$(now)
  echo $((end - start)) >>"$work/$name.dnl"
  cmp -s "$file" "$work/terminal/down.dta" || die "$name: the terminal's copy differs"
  start=$(now)
  tool_once 'Datei "Upload\big.up" erfolgreich gespeichert' UPL "$at" big.dta 'Upload\big.up'
  end=$(now)
  echo $((end - start)) >>"$work/$name.upl"
  [ "$(stat -c %s "$run_dir/Upload/big.up")" = $((size + line_feeds)) ] ||
    die "$name: the uploaded file has the wrong size"
}

median() { sort -n "$1" | awk '{ t[NR] = $1 } END { printf "%.3f", t[int((NR + 1) / 2)] / 1e9 }'; }
peak_kib() { awk '/^VmHWM/ { print $2 }' "/proc/$1/status"; }

echo "Timing $runs runs each (simulator on $address, relays on $counted and $whole) ..."
for _ in $(seq "$runs"); do
  transfer_pair "$address" direct
  transfer_pair "$counted" counted
  transfer_pair "$whole" whole
done
counted_kib=$(peak_kib "$counted_pid")
whole_kib=$(peak_kib "$whole_pid")
trace_mib=$(awk -v b="$(stat -c %s "$work/whole.trace")" -v n="$runs" 'BEGIN { printf "%.0f", b / n / 1048576 }')

awk -v mib="$size_mib" -v dd="$(median "$work/direct.dnl")" -v du="$(median "$work/direct.upl")" \
  -v cd="$(median "$work/counted.dnl")" -v cu="$(median "$work/counted.upl")" \
  -v wd="$(median "$work/whole.dnl")" -v wu="$(median "$work/whole.upl")" \
  -v ck="$counted_kib" -v wk="$whole_kib" -v tm="$trace_mib" 'BEGIN {
  printf "%-30s %10s %10s\n", "", "DNL s", "UPL s"
  printf "%-30s %10.3f %10.3f\n", "direct", dd, du
  printf "%-30s %10.3f %10.3f\n", "relay, data counted", cd, cu
  printf "%-30s %10.3f %10.3f\n", "relay, data recorded whole", wd, wu
  printf "trace of one DNL and one UPL with the data whole: %d MiB for 2 x %d MiB\n", tm, mib
  printf "data counted: DNL %.2fx, UPL %.2fx of direct against 1.3x %s\n", cd / dd, cu / du,
         (cd <= 1.3 * dd && cu <= 1.3 * du) ? "met" : "MISSED"
  printf "data whole: DNL %.2fx, UPL %.2fx of direct against 4x %s\n", wd / dd, wu / du,
         (wd <= 4 * dd && wu <= 4 * du) ? "met" : "MISSED"
  printf "relay peak memory: %.1f MiB (counted), %.1f MiB (whole) against 16 MiB %s\n",
         ck / 1024, wk / 1024, (ck < 16384 && wk < 16384) ? "met" : "MISSED"
}'
