#!/usr/bin/env bash
# A throwaway PostgreSQL server for the audit tests.
#
#   pg_cluster.sh start STATE_DIR [MAX_CONNECTIONS]
#       creates a cluster in a fresh temporary folder, starts it listening on
#       127.0.0.1 only (a free port), creates the role zubrinox_audit
#       (password "Audit'Pass1"), the database zubrinox_audit with schema
#       qxsystem and the audit table, and the database zubrinox_bare without
#       them. STATE_DIR receives cluster.env and an ODBC configuration
#       (odbcinst.ini, odbc.ini) with the data sources zubrinox_pg and
#       zubrinox_pg_bare. Fails (status 1, server log shown) when the server
#       cannot be started; leaves nothing running then.
#   pg_cluster.sh stop STATE_DIR
#       stops that server and removes its folder and STATE_DIR.
#
# Run as root, the server runs as the user postgres. Needs PostgreSQL and
# psqlODBC (scripts/setup.sh installs both).
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
role=zubrinox_audit
password="Audit'Pass1"
admin=zubrinox_admin

die() {
  echo "pg_cluster.sh: $*" >&2
  exit 1
}

# The folder of the server programs: initdb's on PATH, else Debian's
# versioned folders, newest first.
find_bin() {
  local candidates=() dir initdb
  if initdb="$(command -v initdb)"; then candidates+=("$(dirname "$(readlink -f "$initdb")")"); fi
  for dir in $(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V -r); do candidates+=("$dir"); done
  for dir in "${candidates[@]}"; do
    if [ -x "$dir/initdb" ] && [ -x "$dir/pg_ctl" ] && [ -x "$dir/psql" ]; then
      echo "$dir"
      return
    fi
  done
  die "PostgreSQL server programs (initdb, pg_ctl, psql) not found; run scripts/setup.sh"
}

as_server() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

stop_cluster() {
  local state="$1"
  [ -f "$state/cluster.env" ] || return 0
  local PG_BIN PG_ROOT
  # shellcheck disable=SC1091
  . "$state/cluster.env"
  if [ -n "${PG_ROOT:-}" ] && [ -d "$PG_ROOT" ]; then
    if [ -f "$PG_ROOT/data/postmaster.pid" ]; then
      as_server "$PG_BIN/pg_ctl" -D "$PG_ROOT/data" -m immediate -w -t 30 stop >/dev/null 2>&1 || true
    fi
    rm -rf "$PG_ROOT"
  fi
  rm -rf "$state"
}

psql_admin() {
  "$PG_BIN/psql" -X -q -v ON_ERROR_STOP=1 -h "$PG_ROOT" -p "$PG_PORT" -U "$admin" "$@"
}

start_cluster() {
  local state="$1" limit=""
  if [ -n "${2:-}" ]; then limit="-c max_connections=$2"; fi
  stop_cluster "$state"
  mkdir -p "$state"
  PG_BIN="$(find_bin)"
  # The server's user must reach the folder: as root, take /tmp, not root's TMPDIR.
  local parent="${TMPDIR:-/tmp}"
  if [ "$(id -u)" -eq 0 ]; then parent=/tmp; fi
  PG_ROOT="$(mktemp -d "$parent/zubrinox-pg.XXXXXX")"
  PG_PORT=""
  printf 'PG_BIN=%q\nPG_ROOT=%q\n' "$PG_BIN" "$PG_ROOT" >"$state/cluster.env"
  if [ "$(id -u)" -eq 0 ]; then chown postgres: "$PG_ROOT"; fi
  chmod 700 "$PG_ROOT"

  as_server "$PG_BIN/initdb" -D "$PG_ROOT/data" -U "$admin" -E SQL_ASCII --locale=C \
    --auth-local=trust --auth-host=scram-sha-256 --no-sync >"$PG_ROOT/initdb.log" 2>&1 || {
    cat "$PG_ROOT/initdb.log" >&2
    die "initdb failed"
  }

  local attempt port started=0
  for attempt in 1 2 3 4 5 6 7 8 9 10; do
    port=$((20000 + (RANDOM * 32768 + RANDOM) % 40000))
    if as_server "$PG_BIN/pg_ctl" -D "$PG_ROOT/data" -l "$PG_ROOT/server.log" -w -t 60 \
      -o "-c port=$port -c listen_addresses=127.0.0.1 -c unix_socket_directories=$PG_ROOT -c fsync=off $limit" \
      start >/dev/null 2>&1; then
      started=1
      break
    fi
    # Another server may hold the port: try another one; any other failure ends it.
    grep -q 'could not bind\|Address already in use' "$PG_ROOT/server.log" 2>/dev/null || break
    : >"$PG_ROOT/server.log"
  done
  if [ "$started" != 1 ]; then
    cat "$PG_ROOT/server.log" >&2 2>/dev/null || true
    die "the PostgreSQL server did not start"
  fi
  PG_PORT="$port"
  printf 'PG_PORT=%q\n' "$PG_PORT" >>"$state/cluster.env"

  local quoted="${password//\'/\'\'}"
  psql_admin -d postgres <<SQL
CREATE ROLE $role LOGIN PASSWORD '$quoted';
CREATE DATABASE $role OWNER $role ENCODING 'SQL_ASCII' TEMPLATE template0;
CREATE DATABASE zubrinox_bare OWNER $role ENCODING 'SQL_ASCII' TEMPLATE template0;
SQL
  psql_admin -d "$role" -c "SET ROLE $role" -f "$here/../sql/postgresql/o2008transprot.sql"

  bash "$here/odbc_datasource.sh" postgresql "$state" zubrinox_pg 127.0.0.1 "$PG_PORT" "$role"
  bash "$here/odbc_datasource.sh" postgresql "$state" zubrinox_pg_bare 127.0.0.1 "$PG_PORT" \
    zubrinox_bare
  started_ok=1
  echo "PostgreSQL listening on 127.0.0.1:$PG_PORT (data in $PG_ROOT)"
}

[ $# -eq 2 ] || { [ $# -eq 3 ] && [ "$1" = start ]; } ||
  die "usage: pg_cluster.sh start STATE_DIR [MAX_CONNECTIONS] | stop STATE_DIR"
case "$1" in
  start)
    # Whatever ends the start early takes the half-made server down with it.
    started_ok=0
    trap '[ "$started_ok" = 1 ] || stop_cluster "$2"' EXIT
    start_cluster "$2" "${3:-}"
    ;;
  stop) stop_cluster "$2" ;;
  *) die "usage: pg_cluster.sh start STATE_DIR [MAX_CONNECTIONS] | stop STATE_DIR" ;;
esac
