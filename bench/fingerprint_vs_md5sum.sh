#!/usr/bin/env bash
# Times the file fingerprint against md5sum on the same 1 GiB file in the page
# cache, in one hyperfine run, and prints both medians and their ratio. The
# fingerprint hashes the same bytes plus the few bytes of the file's name, so
# it should take no longer than md5sum (target: within 1.05x).
#
# Usage: bench/fingerprint_vs_md5sum.sh [BUILD_DIR]   (default ./build)
# Builds nothing: BUILD_DIR must already hold zubrinox-fingerprint.
# RUNS (default 7) sets the number of timed runs per program.
set -euo pipefail

build_dir=${1:-./build}
runs=${RUNS:-7}
tool="$build_dir/zubrinox-fingerprint"

if [ ! -x "$tool" ]; then
  echo "fingerprint_vs_md5sum: $tool not found; build the project first" >&2
  exit 1
fi
for program in hyperfine md5sum; do
  if ! command -v "$program" >/dev/null; then
    echo "fingerprint_vs_md5sum: $program is not installed (see scripts/setup.sh)" >&2
    exit 1
  fi
done
tool=$(cd "$(dirname "$tool")" && pwd)/$(basename "$tool")

work=$(mktemp -d "${TMPDIR:-/tmp}/zubrinox-fingerprint-XXXXXX")
trap 'rm -rf "$work"' EXIT
file="$work/bench.dta"

echo "Creating a 1 GiB file in $work ..."
head -c $((1024 * 1024 * 1024)) /dev/urandom >"$file"
cat "$file" >/dev/null  # into the page cache

# Both must hash the same bytes: the lower-cased name, then the content.
expected=$({ printf '%s' bench.dta; cat "$file"; } | md5sum | cut -c1-32 | tr 'a-f' 'A-F')
actual=$("$tool" "$file")
if [ "$actual" != "$expected" ]; then
  echo "fingerprint_vs_md5sum: fingerprint $actual, expected $expected" >&2
  exit 1
fi

hyperfine --shell=none --warmup 1 --runs "$runs" --style basic \
  --export-csv "$work/times.csv" \
  "'$tool' '$file'" "md5sum '$file'"

# CSV columns: command,mean,stddev,median,user,system,min,max. Read the
# numbers from the end of the line so that the command text cannot shift them.
awk -F, 'NR == 2 { fpMedian = $(NF-4); fpMin = $(NF-1) }
         NR == 3 { mdMedian = $(NF-4); mdMin = $(NF-1) }
         END {
           printf "fingerprint: median %.3f s, best %.3f s\n", fpMedian, fpMin
           printf "md5sum:      median %.3f s, best %.3f s\n", mdMedian, mdMin
           printf "ratio fingerprint/md5sum: median %.3f, best %.3f (target <= 1.05)\n",
                  fpMedian / mdMedian, fpMin / mdMin
         }' "$work/times.csv"
