#!/usr/bin/env bash
# Installs what is missing, builds, and shows the tool at work: a terminal
# simulator on 127.0.0.1:5010, a SQLite audit database reached through ODBC,
# a settings file made with zubrinox-settings, then a single download, a
# download of a whole list, an upload that deletes the terminal's copy, and a
# run that fails: a second terminal (127.0.0.2) refuses the login.
# DEMO_KEEP=1 keeps the scratch folder (files, logs, audit database) and
# says where it is.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
repo="$(pwd)"
bash scripts/setup.sh demo
bash scripts/build.sh demo
build="$repo/build-demo"

scratch_folder zubrinox-demo.XXXXXX
demo="$scratch"
refusing_pid=""
# Both simulators stop when the demo ends; the scratch folder goes unless
# DEMO_KEEP=1.
finish() {
  sim_stop
  if [ -n "$refusing_pid" ]; then
    kill "$refusing_pid" 2>/dev/null || true
    wait "$refusing_pid" 2>/dev/null || true
  fi
  if [ "${DEMO_KEEP:-}" = 1 ]; then
    echo
    echo "DEMO_KEEP=1: the scratch folder stays: $demo"
  else
    rm -rf "$demo"
  fi
}
trap finish EXIT

# The tool reads its settings from ../../Files/Quandrix.Ini, seen from where it runs.
work="$demo/server/bin"
files="$work/Files/Terminal1/KELDRONAdmin"
mkdir -p "$work" "$files" "$demo/Files" "$demo/terminal" "$demo/refusing" "$demo/odbc"

echo "== Audit database (SQLite through ODBC) and settings file"
audit_source "$demo/odbc" zubrinox_audit "$demo/audit.db" "$build/qxsystem_schema.so" \
  bash audit/testing/odbc_datasource.sh
settings="$demo/Files/Quandrix.Ini"
db_settings "$build/zubrinox-settings" "$settings" \
  LOGIN=demo PASS=geheim DB_SYSTEM=SQLite DATABASE=zubrinox_audit
"$build/zubrinox-settings" --file "$settings" list

echo "== Terminal simulators"
# A second terminal, on 127.0.0.2, answers the login (the first command) with 530.
sim_start "$demo/refusing.out" - "$build/zubrinox-terminal" --listen 127.0.0.2 --port 5010 \
  --dir "$demo/refusing" --log "$demo/refusing.log" \
  --raw-reply-at '1:530 Anmeldung abgelehnt\r\n' || true
refusing_pid="$sim_pid"
sim_pid=""
cat "$demo/refusing.out"
sim_start "$demo/terminal.out" - "$build/zubrinox-terminal" --listen 127.0.0.1 --port 5010 \
  --dir "$demo/terminal" --log "$demo/terminal.log" || true
cat "$demo/terminal.out"

# Server files to send, and a file that only the terminal has.
printf 'Leser 1;Ausweis 4711\r\nLeser 2;Ausweis 4712\r\n' > "$files/Leser.dta"
printf 'Zeitmodell;Gleitzeit\r\n' > "$files/Zeitmodell.dta"
printf '4711;Muster;Erika\r\n4712;Muster;Max\r\n' > "$files/IDSTAMM.DTA"
printf 'Leser.dta\r\nZeitmodell.dta\r\n' > "$files/DNLLIST.TXT"
printf '4711;07122026;0800;KOMMEN\n4711;07122026;1700;GEHEN\n' > "$demo/terminal/Bewegungsdaten.dta"

# run STATUS WHAT ARG...: says in a line what the run shows, then runs the
# tool with ARGs where a site runs it; its result line and its exit status
# follow. The demo fails when the status is not STATUS.
run() {
  local expected="$1" status=0
  echo
  echo "# $2"
  shift 2
  echo "\$ zubrinox $*"
  (cd "$work" && "$build/zubrinox" "$@") || status=$?
  echo "(exit status $status)"
  if [ "$status" != "$expected" ]; then
    echo "demo.sh: this run should have ended with status $expected" >&2
    exit 1
  fi
}

echo "== Transfers"
run 0 "One file to the terminal; /D shows the dialogue, the login masked." \
  DNL 127.0.0.1 ./Files/Terminal1/KELDRONAdmin/Leser.dta Leser.dta /D
run 0 "Every file DNLLIST.TXT names, and IDSTAMM.DTA, in one connection." \
  DNLA 127.0.0.1 ./Files/Terminal1/KELDRONAdmin/ xxx
run 0 "One file from the terminal, LF written as CR LF; flag 1 deletes the terminal's copy." \
  UPL 127.0.0.1 Bewegungsdaten.dta ./Files/Terminal1/KELDRONAdmin/Bewegungsdaten.dta 1
run 18 "A terminal that refuses the login: its reply is the result line, its code the exit status (modulo 256: 530 is 18)." \
  DNL 127.0.0.2 ./Files/Terminal1/KELDRONAdmin/Leser.dta Leser.dta

echo
echo "== Files on the terminal now"
ls -l "$demo/terminal"
echo "== Uploaded file on the server"
od -c "$files/Bewegungsdaten.dta" | head -5
echo "== Audit rows: one a run, the failed one with the refusal as its status"
sqlite3 -header -column "$demo/audit.db" \
  "SELECT TrsDat, TrsUsr, TrsTyp, TrsFile, TrsTrm, TrsSta FROM O2008TRANSPROT"
echo "== Terminals whose last run failed (the report view O2008FAILED)"
sqlite3 "$demo/audit.db" <audit/sql/sqlite/o2008transprot_views.sql
sqlite3 -header -column "$demo/audit.db" "SELECT TrsTrm, TrsDat, TrsTyp, TrsSta FROM O2008FAILED"
