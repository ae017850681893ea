#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test, stage by stage,
# stopping at the first failure; the stages build and test with the CMake
# presets named below (CMakePresets.json):
#   format      the C and C++ sources against .clang-format, before anything
#               is built (scripts/format_check.sh; a second or so)
#   normal      the release build (build/) and its tests (workflow preset
#               "release")
#   crash       uploads onto a loop-mounted ext4 image, the image copied
#               right after each run as a power cut would leave it: the upload
#               must be in the copy (scripts/crash_test.sh; needs root and
#               loop devices, and fails where they are missing)
#   wine        the Windows build (build-win32/, preset "win32"), its tests
#               under Wine (build-wine/, preset "wine"; scripts/test_wine.sh)
#   package     the Debian package (build-pkg/) and the Windows zip
#               (build-pkgwin/), built and tried (scripts/package_check.sh)
#   sanitizers  the whole build and its tests under AddressSanitizer and
#               UndefinedBehaviorSanitizer (build-asan/, workflow preset
#               "asan"), then the sanitizers' report files
#   fuzz        every fuzz target for a bounded time (build-fuzz/, preset
#               "fuzz"), on a copy of its seed corpus
#   fuzz-long   (not among the defaults) every fuzz target for a long time on
#               its persistent corpus in build-fuzz/corpus/
#               (scripts/fuzz_long.sh)
#   soak        (not among the defaults) the terminal simulator under soak:
#               many transfers of every kind, with faults, against one
#               simulator process (build-soak/, preset "soak", tests/soak/)
# Arguments name the stages to run (default: all but soak, in this order).
# ZUBRINOX_FUZZ_SECONDS sets the time per fuzz target (default 20),
# ZUBRINOX_FUZZ_LONG_SECONDS that of fuzz-long (default 1800) and
# ZUBRINOX_FUZZ_LONG_JOBS=2 lets it run two targets at a time;
# ZUBRINOX_SOAK_TRANSFERS the number of transfers of the soak (default 10000).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

jobs="$(nproc)"
fuzz_seconds="${ZUBRINOX_FUZZ_SECONDS:-20}"

stage() {
  printf '\n===== %s =====\n' "$*"
}

format_check() {
  stage "Format of the C and C++ sources (clang-format)"
  bash scripts/format_check.sh
}

normal_tests() {
  stage "Release build and tests"
  preset_workflow release "$jobs"
}

# Durability across a power cut, on a real file system in a loop device. The
# programs it runs are those of the release build (build/).
crash_test() {
  stage "Crash: uploads across a power cut (ext4 on a loop device)"
  cmake --preset release >/dev/null
  cmake --build --preset release -j "$jobs" --target zubrinox zubrinox-terminal zubrinox-settings \
    qxsystem_schema
  bash scripts/crash_test.sh build
}

# The Windows build of the tool, tested under Wine.
wine_tests() {
  stage "Windows build, tests under Wine"
  bash scripts/test_wine.sh
}

# The packages: lintian, the package's files, and a real transfer with the
# unpacked programs; the zip's contents.
package_checks() {
  stage "Packages: Debian package and Windows zip"
  bash scripts/package_check.sh
}

# The test preset "asan" sets the sanitizers' options: any error ends the
# program with status 86, and its report goes to
# build-asan/sanitizer-report.<pid>, so that an error in a program whose
# status no test looks at (the terminal simulator the end-to-end tests start)
# fails the stage as well.
# Shows every report file that holds an error of AddressSanitizer,
# LeakSanitizer or UndefinedBehaviorSanitizer, and fails if there is one; a
# file that holds only warnings (the runtime's own notes) is named, not counted.
sanitizer_reports() {
  local report errors=0
  for report in build-asan/sanitizer-report.*; do
    [ -e "$report" ] || continue
    if grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer)|runtime error:|SUMMARY: (AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer)' "$report"; then
      echo "----- $report"
      cat "$report"
      errors=$((errors + 1))
    else
      echo "sanitizer warnings only, not counted: $report ($(head -n 1 "$report"))"
    fi
  done
  if [ "$errors" -gt 0 ]; then
    echo "sanitizer reports with errors: $errors (build-asan/sanitizer-report.*)"
    return 1
  fi
}

sanitizer_tests() {
  stage "Sanitizer build and tests (AddressSanitizer, UndefinedBehaviorSanitizer)"
  rm -f build-asan/sanitizer-report.*
  # A failing step ends the workflow; the reports are looked at all the same.
  local failed=0
  preset_workflow asan "$jobs" || failed=1
  sanitizer_reports || failed=1
  return "$failed"
}

# Runs one fuzz target for fuzz_seconds on a copy of its seed corpus; fails
# when the run finds something (scripts/fuzz_lib.sh), keeping the input in
# build-fuzz/artifacts/.
fuzz_target() {
  local name="$1" corpus="$2" dict="$3" work="$4/$1"
  mkdir -p "$work/corpus"
  cp -R "$corpus/." "$work/corpus/"
  if ! fuzz_run "$name" "$fuzz_seconds" "$work/corpus" "$dict" "$work"; then
    tail -n 60 "$work/log"
    fuzz_report "$work"
    return 1
  fi
  fuzz_report "$work"
}

fuzz_runs() {
  stage "Fuzzing (${fuzz_seconds} s per target)"
  source scripts/fuzz_lib.sh
  fuzz_build "$jobs"
  fuzz_work="$(fuzz_scratch)"
  trap 'rm -rf "$fuzz_work"' EXIT
  fuzz_report_header
  local name corpus dict
  while IFS=$'\t' read -r name corpus dict _; do
    fuzz_target "$name" "$corpus" "$dict" "$fuzz_work"
  done <"$fuzz_dir/fuzzers.txt"
}

fuzz_long_runs() {
  stage "Long fuzzing (${ZUBRINOX_FUZZ_LONG_SECONDS:-1800} s per target)"
  bash scripts/fuzz_long.sh
}

# One simulator process serves the transfers one at a time; its descriptors
# and resident memory must not grow after a warm-up.
soak_run() {
  stage "Simulator soak (${ZUBRINOX_SOAK_TRANSFERS:-10000} transfers)"
  preset_build soak "$jobs"
  build-soak/zubrinox-soak
}

stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=(format normal crash wine package sanitizers fuzz)
runs=()
for s in "${stages[@]}"; do
  case "$s" in
    format) runs+=(format_check) ;;
    normal) runs+=(normal_tests) ;;
    crash) runs+=(crash_test) ;;
    wine) runs+=(wine_tests) ;;
    package) runs+=(package_checks) ;;
    sanitizers) runs+=(sanitizer_tests) ;;
    fuzz) runs+=(fuzz_runs) ;;
    fuzz-long) runs+=(fuzz_long_runs) ;;
    soak) runs+=(soak_run) ;;
    *)
      echo "test.sh: unknown stage $s (format, normal, crash, wine, package, sanitizers, fuzz, fuzz-long, soak)" >&2
      exit 2
      ;;
  esac
done

stage "Set-up"
bash scripts/setup.sh test
for run in "${runs[@]}"; do
  "$run"
done
