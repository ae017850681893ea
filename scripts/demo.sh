#!/usr/bin/env bash
# Installs what is missing, builds, and shows the tool at work: a terminal
# simulator on 127.0.0.1:5010, a SQLite audit database reached through ODBC,
# a settings file made with zubrinox-settings, then a single download, a
# download of a whole list and an upload that deletes the terminal's copy.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
repo="$(pwd)"
bash scripts/setup.sh demo
bash scripts/build.sh demo
build="$repo/build"

scratch_folder zubrinox-demo.XXXXXX
demo="$scratch"

# The tool reads its settings from ../../Files/Quandrix.Ini, seen from where it runs.
work="$demo/server/bin"
files="$work/Files/Terminal1/KELDRONAdmin"
mkdir -p "$work" "$files" "$demo/Files" "$demo/terminal" "$demo/odbc"

echo "== Audit database (SQLite through ODBC) and settings file"
audit_source "$demo/odbc" zubrinox_audit "$demo/audit.db" "$build/qxsystem_schema.so" \
  bash audit/testing/odbc_datasource.sh
settings="$demo/Files/Quandrix.Ini"
db_settings "$build/zubrinox-settings" "$settings" \
  LOGIN=demo PASS=geheim DB_SYSTEM=SQLite DATABASE=zubrinox_audit
"$build/zubrinox-settings" --file "$settings" list

echo "== Terminal simulator"
sim_start "$demo/terminal.out" - "$build/zubrinox-terminal" --listen 127.0.0.1 --port 5010 \
  --dir "$demo/terminal" --log "$demo/terminal.log" || true
cat "$demo/terminal.out"

# Server files to send, and a file that only the terminal has.
printf 'Leser 1;Ausweis 4711\r\nLeser 2;Ausweis 4712\r\n' > "$files/Leser.dta"
printf 'Zeitmodell;Gleitzeit\r\n' > "$files/Zeitmodell.dta"
printf '4711;Muster;Erika\r\n4712;Muster;Max\r\n' > "$files/IDSTAMM.DTA"
printf 'Leser.dta\r\nZeitmodell.dta\r\n' > "$files/DNLLIST.TXT"
printf '4711;07122026;0800;KOMMEN\n4711;07122026;1700;GEHEN\n' > "$demo/terminal/Bewegungsdaten.dta"

run() {
  echo
  echo "\$ zubrinox $*"
  local status=0
  (cd "$work" && "$build/zubrinox" "$@") || status=$?
  echo "(exit status $status)"
}

echo "== Transfers"
run DNL 127.0.0.1 ./Files/Terminal1/KELDRONAdmin/Leser.dta Leser.dta /D
run DNLA 127.0.0.1 ./Files/Terminal1/KELDRONAdmin/ xxx
run UPL 127.0.0.1 Bewegungsdaten.dta ./Files/Terminal1/KELDRONAdmin/Bewegungsdaten.dta 1

echo
echo "== Files on the terminal now"
ls -l "$demo/terminal"
echo "== Uploaded file on the server"
od -c "$files/Bewegungsdaten.dta" | head -5
echo "== Audit rows"
sqlite3 -header -column "$demo/audit.db" \
  "SELECT TrsDat, TrsUsr, TrsTyp, TrsFile, TrsTrm, TrsSta FROM O2008TRANSPROT"
