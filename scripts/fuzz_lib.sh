# What the fuzz stage of scripts/test.sh and scripts/fuzz_long.sh share:
# building the fuzz targets, running one of them and reporting the run.
# Sourced, with the repository's root as the working folder. The targets are
# built in build-fuzz/ (preset "fuzz"), or in the folder ZUBRINOX_FUZZ_BUILD
# names (configured like the preset), which lists them in fuzzers.txt (name,
# seed corpus, dictionary, libFuzzer options; tab-separated).

source scripts/lib.sh

fuzz_dir="${ZUBRINOX_FUZZ_BUILD:-build-fuzz}"
fuzz_artifacts="$fuzz_dir/artifacts"

# Builds every fuzz target, with the given number of parallel jobs.
fuzz_build() {
  if [ "$fuzz_dir" = build-fuzz ]; then
    preset_build fuzz "$1"
  else
    cmake --build "$fuzz_dir" -j "$1" --target zubrinox_fuzzers
  fi
}

# Makes a folder for the runs' scratch files, in memory where /dev/shm is, and
# prints its path.
fuzz_scratch() {
  mktemp -d -p /dev/shm zubrinox-fuzz-XXXXXX 2>/dev/null || mktemp -d
}

# fuzz_run NAME SECONDS CORPUS DICT WORK
# Runs the target NAME for SECONDS on the corpus folder CORPUS, which keeps
# what the run adds, with the dictionary DICT (none when empty). WORK (made
# here) takes the run's log and tmp/, its TMPDIR (put WORK in memory: the
# targets' scratch files live there). A run finds something when the target
# ends other than normally (a crash, a leak, a sanitizer report, an input
# slower than 10 s, memory beyond 2 GiB), writes an artifact (the failing
# input, $fuzz_artifacts/NAME-*) or leaves a temporary file behind.
# Writes WORK/summary for fuzz_report; returns 1 when the run found something.
fuzz_run() {
  local name="$1" seconds="$2" corpus="$3" dict="$4" work="$5"
  mkdir -p "$work/tmp" "$fuzz_artifacts"
  : >"$work/started"
  local args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048
              -artifact_prefix="$fuzz_artifacts/$name-" -print_final_stats=1)
  [ -n "$dict" ] && args+=(-dict="$dict")
  # The target's own options (fuzzers.txt), words without blanks.
  local options
  read -r -a options <<<"$(awk -F'\t' -v n="$name" '$1 == n { print $4 }' "$fuzz_dir/fuzzers.txt")"
  args+=("${options[@]}")
  local status=0
  TMPDIR="$work/tmp" UBSAN_OPTIONS=print_stacktrace=1 \
    "$fuzz_dir/$name" "${args[@]}" "$corpus" >"$work/log" 2>&1 || status=$?

  local found="" artifacts left
  [ "$status" -eq 0 ] || found="ended with status $status"
  artifacts="$(find "$fuzz_artifacts" -maxdepth 1 -name "$name-*" -newer "$work/started" \
    -printf ' %p')"
  [ -z "$artifacts" ] || found="${found:+$found; }input in${artifacts}"
  left="$(ls -A "$work/tmp")"
  [ -z "$left" ] || found="${found:+$found; }temporary files left: ${left//$'\n'/ }"

  local runs rate
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log")"
  rate="$(sed -n 's/^stat::average_exec_per_sec: *//p' "$work/log")"
  printf '%s\t%s\t%s\t%s\t%s\n' "$name" "${runs:-?}" "${rate:-?}" \
    "$(find "$corpus" -type f | wc -l)" "${found:+FOUND: }${found:-nothing found}" \
    >"$work/summary"
  [ -z "$found" ]
}

# The heading of fuzz_report's lines.
fuzz_report_header() {
  printf '%-26s %10s %9s %7s  %s\n' target runs inputs/s corpus result
}

# fuzz_report WORK: one line on the run fuzz_run made in WORK.
fuzz_report() {
  local name runs rate corpus verdict
  IFS=$'\t' read -r name runs rate corpus verdict <"$1/summary"
  printf '%-26s %10s %9s %7s  %s\n' "$name" "$runs" "$rate" "$corpus" "$verdict"
}
