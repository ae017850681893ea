#!/usr/bin/env bash
# Fuzzes every target (or the ones named) for a long time, each on its own
# persistent corpus, build-fuzz/corpus/<target>/: seeded from the committed
# seed corpus on first use and kept, with what the runs add, from one run to
# the next. Failing inputs go to build-fuzz/artifacts/, the targets' logs to
# build-fuzz/logs/<target>.log. At the end it prints, per target, the runs,
# inputs per second, corpus size and whether the run found anything, and
# exits 1 when one did. Builds the targets first (preset "fuzz"; with
# ZUBRINOX_FUZZ_BUILD=DIR, in DIR instead, which then holds all of the above).
#
# Usage: scripts/fuzz_long.sh [-j JOBS] [SECONDS] [TARGET...]
#   SECONDS  per target (default $ZUBRINOX_FUZZ_LONG_SECONDS, else 1800)
#   -j 2     runs two targets at a time (default $ZUBRINOX_FUZZ_LONG_JOBS,
#            else 1: one after another)
#   TARGET   a name from fuzzers.txt in the build folder (default: all)
# `bash scripts/test.sh fuzz-long` runs it with the defaults.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/fuzz_lib.sh

usage() {
  sed -n '/^# Usage:/,/^# `bash/s/^# \{0,1\}//p' "$0" >&2
  exit "${1:-2}"
}

seconds="${ZUBRINOX_FUZZ_LONG_SECONDS:-1800}"
parallel="${ZUBRINOX_FUZZ_LONG_JOBS:-1}"
wanted=()
while [ $# -gt 0 ]; do
  case "$1" in
    -j) [ $# -ge 2 ] || usage; parallel="$2"; shift 2 ;;
    -j*) parallel="${1#-j}"; shift ;;
    -h | --help) usage 0 ;;
    -*) usage ;;
    *)
      if [[ "$1" =~ ^[0-9]+$ ]]; then seconds="$1"; else wanted+=("$1"); fi
      shift
      ;;
  esac
done
[[ "$seconds" =~ ^[1-9][0-9]*$ ]] || { echo "fuzz_long: bad time: $seconds" >&2; exit 2; }
[[ "$parallel" =~ ^[1-9][0-9]*$ ]] || { echo "fuzz_long: bad -j: $parallel" >&2; exit 2; }

fuzz_build "$(nproc)"

# The targets to run: name, seed corpus, dictionary.
targets=()
while IFS=$'\t' read -r name seeds dict _; do
  if [ ${#wanted[@]} -eq 0 ] || printf '%s\n' "${wanted[@]}" | grep -qxF "$name"; then
    targets+=("$name"$'\t'"$seeds"$'\t'"$dict")
  fi
done <"$fuzz_dir/fuzzers.txt"
for name in "${wanted[@]}"; do
  cut -f1 "$fuzz_dir/fuzzers.txt" | grep -qxF "$name" ||
    { echo "fuzz_long: no fuzz target $name (see $fuzz_dir/fuzzers.txt)" >&2; exit 2; }
done

work="$(fuzz_scratch)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$fuzz_dir/corpus" "$fuzz_dir/logs"

# Runs one target on its persistent corpus; its log is kept.
run_target() {
  local name="$1" seeds="$2" dict="$3" corpus="$fuzz_dir/corpus/$1"
  if [ -z "$(ls -A "$corpus" 2>/dev/null)" ]; then
    mkdir -p "$corpus"
    cp -R "$seeds/." "$corpus/"
  fi
  echo "$(date +%T) $name: ${seconds} s on $(find "$corpus" -type f | wc -l) inputs"
  fuzz_run "$name" "$seconds" "$corpus" "$dict" "$work/$name" || true
  cp "$work/$name/log" "$fuzz_dir/logs/$name.log"
  echo "$(date +%T) $name: done, $(cut -f5 "$work/$name/summary")"
}

echo "Fuzzing ${#targets[@]} target(s) for ${seconds} s each, ${parallel} at a time"
for target in "${targets[@]}"; do
  IFS=$'\t' read -r name seeds dict _ <<<"$target"
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
  run_target "$name" "$seeds" "$dict" &
done
wait

echo
fuzz_report_header
found=0
for target in "${targets[@]}"; do
  name="${target%%$'\t'*}"
  fuzz_report "$work/$name"
  grep -q $'\tFOUND' "$work/$name/summary" && found=1
done
echo "corpora: $fuzz_dir/corpus/<target>/, logs: $fuzz_dir/logs/, failing inputs: $fuzz_artifacts/"
exit "$found"
