# shellcheck shell=bash
# What the benchmarks that run real transfers share (link_throughput.sh,
# small_transfers.sh): checking what they need, a scratch folder laid out as
# the tool expects, the audit through ODBC and the terminal simulator on a
# loopback address of their own. Sourced after the benchmark has set
# bench_name (for its messages) and build_dir; builds nothing. Uses
# scripts/lib.sh.

source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib.sh"

# die MESSAGE...: fails the benchmark with MESSAGE.
die() {
  echo "$bench_name: $*" >&2
  exit 1
}

# bench_needs BUILT... -- COMMAND...: fails unless build_dir holds every
# BUILT (a program, executable; a .so, present) and every COMMAND is
# installed. Then build_dir and source_dir (the repository) are absolute.
bench_needs() {
  while [ $# -gt 0 ] && [ "$1" != -- ]; do
    case "$1" in
      *.so) [ -e "$build_dir/$1" ] ;;
      *) [ -x "$build_dir/$1" ] ;;
    esac || die "$build_dir/$1 not found; build the project first"
    shift
  done
  [ $# -eq 0 ] || shift
  local program
  for program in "$@"; do
    command -v "$program" >/dev/null || die "$program is not installed (see scripts/setup.sh)"
  done
  build_dir=$(cd "$build_dir" && pwd)
  source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
}

# bench_workspace NAME: makes the scratch folder work
# (${TMPDIR:-/tmp}/zubrinox-NAME-XXXXXX, removed on exit, when the simulator
# stops too) with the tool's working folder run_dir two levels deep, so that
# its settings path ../../Files/Quandrix.Ini lands in work, and run_dir's
# Files/Bench/ and Upload/.
bench_workspace() {
  scratch_folder "zubrinox-$1-XXXXXX"
  work="$scratch"
  run_dir="$work/run/work"
  mkdir -p "$run_dir/Files/Bench" "$run_dir/Upload" "$work/Files" "$work/terminal" "$work/odbc"
}

# bench_audit DSN: the audit row goes to a SQLite database, work/audit.db,
# through the ODBC data source DSN, as in a real run, when the pieces for it
# are built; otherwise the audit connection fails (quickly) and the run goes
# on. Says which in audit.
bench_audit() {
  export ODBCSYSINI="$work/odbc" ODBCINI="$work/odbc/odbc.ini"
  touch "$ODBCINI"
  if [ -f "$build_dir/qxsystem_schema.so" ] && [ -x "$build_dir/zubrinox-settings" ]; then
    audit_source "$work/odbc" "$1" "$work/audit.db" "$build_dir/qxsystem_schema.so" \
      bash "$source_dir/audit/testing/odbc_datasource.sh"
    db_settings "$build_dir/zubrinox-settings" "$work/Files/Quandrix.Ini" \
      LOGIN=bench PASS=bench DB_SYSTEM=sqlite DATABASE="$1" >/dev/null
    audit="SQLite through ODBC"
  else
    audit="none (audit connection fails)"
  fi
}

# bench_simulator: starts the simulator on a loopback address of its own,
# address, so that nothing else on port 5010 is met, with its folder
# work/terminal and its log work/terminal.log; nobody is an address beside
# it where nothing listens.
bench_simulator() {
  local base
  base="127.$((200 + RANDOM % 50)).$((RANDOM % 256))"
  address="$base.$((1 + RANDOM % 120))"
  nobody="$base.$((130 + RANDOM % 120))"
  sim_start "$work/terminal.out" "$work/terminal.out" "$build_dir/zubrinox-terminal" \
    --listen "$address" --dir "$work/terminal" --log "$work/terminal.log" ||
    die "simulator did not start: $(cat "$work/terminal.out")"
}

now() { date +%s%N; }
