# shellcheck shell=bash
# What the scripts share: building with the CMake presets (CMakePresets.json),
# and, for the scripts that run real transfers, a scratch folder, the
# terminal simulator and an audit database reached through ODBC.
# Sourced; the preset functions want the repository's root as the working
# folder.

# preset_build NAME [JOBS]: configures with the configure preset NAME (its
# messages left out) and builds its build preset NAME, JOBS at a time (the
# build tool's default without JOBS).
preset_build() {
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" ${2:+-j "$2"}
}

# preset_workflow NAME JOBS: runs the workflow preset NAME (configure, build
# and, where it has one, the test step), building and testing JOBS at a time.
# Fails when a step fails; the steps after it do not run.
preset_workflow() {
  CMAKE_BUILD_PARALLEL_LEVEL="$2" CTEST_PARALLEL_LEVEL="$2" cmake --workflow --preset "$1"
}

# scratch_folder NAME: makes the folder ${TMPDIR:-/tmp}/NAME, where NAME
# ends in XXXXXX (made unique), and puts its path in scratch. On exit the
# simulator stops (sim_stop) and the folder goes.
scratch_folder() {
  scratch="$(mktemp -d "${TMPDIR:-/tmp}/$1")"
  trap 'sim_stop; rm -rf "$scratch"' EXIT
}

sim_pid=""

# sim_start OUT ERR PROGRAM ARG...: starts the terminal simulator PROGRAM
# with ARGs in the background, its output to the file OUT and its errors to
# the file ERR (ERR may be OUT; "-" leaves them where this shell's go), and
# waits up to 10 s until it says it is listening. Puts its process id in
# sim_pid. Returns 1 when it ended or did not listen in time (then see OUT).
sim_start() {
  local out="$1" err="$2"
  shift 2
  case "$err" in
    -) "$@" >"$out" & ;;
    "$out") "$@" >"$out" 2>&1 & ;;
    *) "$@" >"$out" 2>"$err" & ;;
  esac
  sim_pid=$!
  for _ in $(seq 1 100); do
    grep -q '^listening' "$out" 2>/dev/null && return 0
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.1
  done
  grep -q '^listening' "$out" 2>/dev/null
}

# sim_stop: stops the simulator sim_start started, if it still runs, and
# waits for it.
sim_stop() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
    sim_pid=""
  fi
}

# audit_source DIR DSN DATABASE MODULE HELPER...: makes the ODBC data source
# DSN, the SQLite database file DATABASE (with the audit table) that loads
# the schema extension MODULE, with its ODBC files in DIR, by running the
# data-source helper (the command HELPER..., audit/testing/odbc_datasource.sh
# or its installed copy), and points ODBCSYSINI and ODBCINI at DIR.
audit_source() {
  local dir="$1" dsn="$2" database="$3" module="$4"
  shift 4
  "$@" sqlite "$dir" "$dsn" "$database" "$module"
  export ODBCSYSINI="$dir" ODBCINI="$dir/odbc.ini"
}

# db_settings TOOL FILE KEY=VALUE...: stores each VALUE under KEY in section
# DB of the settings file FILE with the settings tool TOOL, in the order
# given; PASS goes through standard input, as the tool asks of passwords.
# Prints what the tool prints.
db_settings() {
  local tool="$1" file="$2" pair
  shift 2
  for pair in "$@"; do
    if [ "${pair%%=*}" = PASS ]; then
      printf '%s\n' "${pair#*=}" | "$tool" --file "$file" set DB PASS --stdin
    else
      "$tool" --file "$file" set DB "${pair%%=*}" "${pair#*=}"
    fi
  done
}
