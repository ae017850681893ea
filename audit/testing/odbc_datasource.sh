#!/usr/bin/env bash
# Creates an ODBC data source for the audit log in a private configuration
# folder, so that nothing of the machine's own ODBC configuration changes.
#
#   odbc_datasource.sh sqlite DIR DSN DATABASE_FILE EXTENSION [--no-table]
#       a SQLite database file (created, with the audit table unless
#       --no-table) reached through the SQLite3 driver, which loads EXTENSION
#       (the built qxsystem_schema.so) so that QXSYSTEM.O2008TRANSPROT names
#       its table; writers wait up to 30 seconds for each other's lock.
#   odbc_datasource.sh postgresql DIR DSN HOST PORT DATABASE
#       a PostgreSQL database reached through the psqlODBC driver. The session
#       speaks LATIN1, in which every byte is a character: result lines hold
#       whatever bytes a terminal sent, and a UTF8 database would refuse some
#       of them otherwise. Read them back in LATIN1 to get the same bytes (a
#       SQL_ASCII database stores them unchanged).
#
# DIR receives odbcinst.ini (the driver, located through the machine's
# registration) and odbc.ini (the data source, added to those already there).
# Use the data source with:  ODBCSYSINI=DIR ODBCINI=DIR/odbc.ini
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
# The table scripts: in sql/ beside the script where it is installed
# (share/zubrinox/), in audit/sql in the source tree.
sql_dir="$here/sql"
[ -d "$sql_dir" ] || sql_dir="$here/../sql"

die() {
  echo "odbc_datasource.sh: $*" >&2
  exit 1
}

absolute() {
  local dir base
  dir="$(cd "$(dirname "$1")" && pwd)" || die "no folder for $1"
  base="$(basename "$1")"
  echo "$dir/$base"
}

# Adds the machine's registration of driver NAME to DIR/odbcinst.ini once.
register_driver() {
  local dir="$1" name="$2" section
  if [ -f "$dir/odbcinst.ini" ] && grep -qxF "[$name]" "$dir/odbcinst.ini"; then
    return
  fi
  section="$(env -u ODBCSYSINI -u ODBCINI odbcinst -q -d -n "$name" 2>/dev/null)" ||
    die "ODBC driver \"$name\" is not installed"
  grep -q '^Driver=' <<<"$section" || die "ODBC driver \"$name\" has no Driver= entry"
  {
    echo "[$name]"
    grep -E '^(Driver|Setup|Description)=' <<<"$section"
    echo
  } >>"$dir/odbcinst.ini"
}

add_source() {
  local dir="$1" dsn="$2"
  shift 2
  if [ -f "$dir/odbc.ini" ] && grep -qxF "[$dsn]" "$dir/odbc.ini"; then
    die "data source $dsn already exists in $dir/odbc.ini"
  fi
  {
    echo "[$dsn]"
    printf '%s\n' "$@"
    echo
  } >>"$dir/odbc.ini"
}

[ $# -ge 1 ] || die "usage: odbc_datasource.sh sqlite|postgresql DIR DSN ..."
kind="$1"
shift
case "$kind" in
  sqlite)
    [ $# -ge 4 ] || die "usage: odbc_datasource.sh sqlite DIR DSN DATABASE_FILE EXTENSION [--no-table]"
    dir="$1" dsn="$2" database="$3" extension="$4" table=1
    [ "${5:-}" = "--no-table" ] && table=0
    mkdir -p "$dir"
    [ -f "$extension" ] || die "extension $extension not found (build qxsystem_schema first)"
    database="$(absolute "$database")"
    extension="$(absolute "$extension")"
    if [ "$table" = 1 ]; then
      sqlite3 -bail "$database" <"$sql_dir/sqlite/o2008transprot.sql" ||
        die "cannot create the audit table in $database"
    fi
    register_driver "$dir" SQLite3
    add_source "$dir" "$dsn" "Driver=SQLite3" "Database=$database" "LoadExt=$extension" \
      "Timeout=30000"
    ;;
  postgresql)
    [ $# -eq 5 ] || die "usage: odbc_datasource.sh postgresql DIR DSN HOST PORT DATABASE"
    dir="$1" dsn="$2" host="$3" port="$4" database="$5"
    mkdir -p "$dir"
    register_driver "$dir" "PostgreSQL ANSI"
    add_source "$dir" "$dsn" "Driver=PostgreSQL ANSI" "Servername=$host" "Port=$port" \
      "Database=$database" "SSLmode=disable" "ConnSettings=SET client_encoding TO 'LATIN1'"
    ;;
  *)
    die "unknown kind $kind (sqlite or postgresql)"
    ;;
esac
