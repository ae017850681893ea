#!/usr/bin/env bash
# The memory a download-all run takes for its list: the peak resident set
# size (GNU time's "maximum resident set size") of DNLA runs whose
# DNLLIST.TXT has 1,000, 100,000 and 1,000,000 lines, and one whose list is a
# single line of 64 MiB. Every line names the same small file. The terminal
# simulator answers the greeting with code 500, so that the run ends right
# after it has read the list and made its steps: what is measured is the
# list, not the sending. Target: under 16 MiB for 1,000,000 lines (a list
# past the tool's bound of 100,000 lines is refused, exit status 99).
#
# Usage: bench/dnla_list_memory.sh [BUILD_DIR]   (default ./build)
# Builds nothing: BUILD_DIR must hold zubrinox and zubrinox-terminal (with
# zubrinox-settings and qxsystem_schema.so the audit row goes to SQLite
# through ODBC, as in a real run). Needs GNU time (/usr/bin/time, package
# time). Missed targets are reported, not fatal.
set -euo pipefail

build_dir=${1:-./build}
bench_name=dnla_list_memory
source "$(dirname "$0")/bench_lib.sh"

bench_needs zubrinox zubrinox-terminal -- /usr/bin/time
bench_workspace dnla-memory
files="$run_dir/Files/Bench"
head -c 1024 /dev/urandom >"$files/Leser.dta"

bench_audit ZXDNLAMEM
# The greeting is refused: the run ends once its steps are made.
sim_start "$work/terminal.out" "$work/terminal.out" "$build_dir/zubrinox-terminal" \
  --listen "127.$((200 + RANDOM % 50)).$((RANDOM % 256)).$((1 + RANDOM % 250))" \
  --dir "$work/terminal" --log "$work/terminal.log" --reply-at 0:500 ||
  die "simulator did not start: $(cat "$work/terminal.out")"
address=$(sed -n 's/^listening \(.*\):.*/\1/p' "$work/terminal.out")

# measure LABEL: runs DNLA over the list in place and prints LABEL, the peak
# RSS in KiB and MiB, the exit status, the time and the result line.
measure() {
  local status=0 kib seconds
  (cd "$run_dir" && /usr/bin/time -f '%M %e' -o "$work/time" \
    "$build_dir/zubrinox" DNLA "$address" ./Files/Bench/ xxx >"$work/last.out" 2>"$work/last.err") ||
    status=$?
  # GNU time puts "Command exited with non-zero status N" first.
  read -r kib seconds < <(tail -n 1 "$work/time")
  printf '%-26s %10s %8s %6s %8s  %s\n' "$1" "$kib" "$(awk -v k="$kib" 'BEGIN { printf "%.1f", k / 1024 }')" \
    "$status" "$seconds" "$(head -c 60 "$work/last.out" | head -n 1)"
  last_kib=$kib
}

echo "DNLA list memory, peak RSS of one run ($build_dir; audit: $audit)"
printf '%-26s %10s %8s %6s %8s  %s\n' "list" "KiB" "MiB" "exit" "seconds" "result line"
for lines in 1000 100000 1000000; do
  seq "$lines" | sed "s/.*/Leser.dta\r/" >"$files/DNLLIST.TXT"
  measure "$lines lines"
done
million_kib=$last_kib
head -c $((64 << 20)) /dev/zero | tr '\0' 'x' >"$files/DNLLIST.TXT"
measure "one line of 64 MiB"

target_kib=$((16 * 1024))
if [ "$million_kib" -lt "$target_kib" ]; then verdict=met; else verdict=MISSED; fi
echo "target: 1,000,000 lines under 16 MiB peak RSS: $verdict"
