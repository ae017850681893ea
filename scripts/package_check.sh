#!/usr/bin/env bash
# Builds the packages and tries them as a user would get them:
#   Debian packages preset "package" (build-pkg/, cpack -G DEB), configured
#                   with dpkg-buildflags' hardening flags: zubrinox and
#                   zubrinox-terminal, version <upstream>-<revision>. lintian
#                   --pedantic finds no error and no warning; each holds
#                   exactly its expected files, with their owners and modes.
#                   Both are installed with dpkg into a fresh root of their
#                   own: programs stripped, hardened and without RPATH,
#                   manual pages that render cleanly; its zubrinox runs a
#                   real DNL against its zubrinox-terminal, audited into
#                   SQLite through ODBC with its schema extension and
#                   data-source helper (result line, exit status, stored file
#                   and audit row are checked). Then both are removed and
#                   purged, and nothing of theirs may be left in the root.
#   Windows zip     preset "package-win32" (build-pkgwin/, cpack -G ZIP): the
#                   two programs, the batch example, the table scripts, the
#                   quick start, change log and copyright, texts with CR LF.
# Needs the packages of scripts/setup.sh (test profile).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
repo="$(pwd)"
jobs="$(nproc)"
# Listings below are compared in byte order.
export LC_ALL=C

fail() {
  echo "package_check.sh: $*" >&2
  exit 1
}

scratch_folder zubrinox-package.XXXXXX

# start_terminal ROOT ARG...: starts the simulator installed under ROOT with
# ARGs, serving $scratch/terminal, on a loopback address of its own (port
# 5010 is fixed; another address on a clash); sets address and sim_pid.
start_terminal() {
  local root="$1" candidate
  shift
  address=""
  for _ in 1 2 3 4 5; do
    candidate="127.32.$((RANDOM % 256)).$((1 + RANDOM % 254))"
    if sim_start "$scratch/terminal.out" "$scratch/terminal.err" \
      "$root/usr/bin/zubrinox-terminal" --listen "$candidate" --dir "$scratch/terminal" "$@" \
      --log "$scratch/terminal.log"; then
      address="$candidate"
      return 0
    fi
    sim_stop
  done
  fail "the simulator could not listen: $(cat "$scratch/terminal.err")"
}

# Runs a real DNL with the programs installed under $1 ("" for the system's
# own installation) against their simulator, audited into SQLite through
# ODBC with the installed schema extension and data-source helper; checks
# the result line, exit status, stored file and audit row.
try_transfer() {
  local root="$1" module
  module="$(echo "$root"/usr/lib/*/zubrinox/qxsystem_schema.so)"
  [ -f "$module" ] || fail "no schema extension under $root/usr/lib"
  # The tool reads its settings from ../../Files/Quandrix.Ini, seen from where it runs.
  work="$scratch/server/bin"
  files_dir="$work/Files/Terminal1/KELDRONAdmin"
  mkdir -p "$files_dir" "$scratch/Files" "$scratch/terminal"
  audit_source "$scratch/odbc" zubrinox_audit "$scratch/audit.db" "$module" \
    "$root/usr/share/zubrinox/odbc_datasource.sh"
  db_settings "$root/usr/bin/zubrinox-settings" "$scratch/Files/Quandrix.Ini" \
    DATABASE=zubrinox_audit LOGIN=paket PASS=geheim >/dev/null
  printf 'Leser 1;Ausweis 4711\r\nLeser 2;Ausweis 4712\r\n\x00\xff\x1a' >"$files_dir/Leser.dta"

  start_terminal "$root" --once
  status=0
  (cd "$work" && "$root/usr/bin/zubrinox" DNL "$address" ./Files/Terminal1/KELDRONAdmin/Leser.dta \
    Leser.dta) >"$scratch/result.txt" || status=$?
  result="$(cat "$scratch/result.txt")"
  echo "zubrinox DNL $address ...: \"$result\", exit status $status"
  expected_result="250 Datei Leser.dta gespeichert"
  [ "$status" = 0 ] || fail "exit status $status, expected 0"
  [ "$result" = "$expected_result" ] || fail "result line '$result', expected '$expected_result'"
  wait "$sim_pid" || fail "the simulator ended with status $?"
  sim_pid=""
  cmp "$files_dir/Leser.dta" "$scratch/terminal/Leser.dta" || fail "the terminal stored other bytes"
  rows="$(sqlite3 "$scratch/audit.db" \
    "SELECT TrsDat <> '', TrsUsr, TrsTyp, TrsFile, TrsTrm, TrsSta FROM O2008TRANSPROT")"
  expected_row="1|KELDRONAdmin|DNL|./Files/Terminal1/KELDRONAdmin/Leser.dta|$address|$expected_result"
  [ "$rows" = "$expected_row" ] || fail "audit rows '$rows', expected '$expected_row'"
  echo "stored file and audit row as expected"
}

# Runs the collection the systemd service zubrinox-batch@site.service would
# run, for the packages installed under $1 (not "": the unit's absolute paths
# are taken below it): the job file /etc/zubrinox/site.jobs, the environment
# file site.env, the working directory and the ExecStart line as the unit
# names them, with %i replaced. Two jobs against the simulator, a download
# and an upload whose destination holds {date}; the summary, the exit
# status, the files and the audit rows are checked. The site's own files go
# again afterwards, as an administrator would remove them.
try_batch() {
  local root="$1" unit="$1/lib/systemd/system/zubrinox-batch@.service" instance=site
  [ -f "$unit" ] || unit="$root/usr/lib/systemd/system/zubrinox-batch@.service"
  [ -f "$unit" ] || fail "no zubrinox-batch@.service in $root"
  # unit_value KEY: the value of KEY= in the unit, %i replaced.
  unit_value() {
    local value
    value="$(sed -n "s/^$1=//p" "$unit")"
    [ -n "$value" ] || fail "zubrinox-batch@.service has no $1="
    echo "${value//%i/$instance}"
  }
  local workdir envfile exec_start
  workdir="$root$(unit_value WorkingDirectory)"
  envfile="$(unit_value EnvironmentFile)"
  envfile="$root${envfile#-}"
  exec_start="$(unit_value ExecStart)"
  local jobs_file="$root/etc/zubrinox/$instance.jobs"
  [[ "$exec_start" == *" /etc/zubrinox/$instance.jobs" ]] ||
    fail "ExecStart does not name /etc/zubrinox/$instance.jobs: $exec_start"

  # The site: settings file ../../Files/Quandrix.Ini from the working
  # directory, the audit data source through the environment file, two jobs.
  local site="${workdir%/run/work}"
  mkdir -p "$workdir/Files/Terminal1/KELDRONAdmin" "$site/Files" "$(dirname "$jobs_file")"
  db_settings "$root/usr/bin/zubrinox-settings" "$site/Files/Quandrix.Ini" \
    DATABASE=zubrinox_audit LOGIN=nacht PASS=geheim >/dev/null
  printf 'Zeitmodell;Gleitzeit\r\n' >"$workdir/Files/Terminal1/KELDRONAdmin/Zeitmodell.dta"
  printf '4711;07122026;0800;KOMMEN\n' >"$scratch/terminal/Buchungen.dta"
  start_terminal "$root"
  cat >"$jobs_file" <<JOBS
# Nightly collection of the package check
DNL  $address  ./Files/Terminal1/KELDRONAdmin/Zeitmodell.dta  Zeitmodell.dta
UPL  $address  Buchungen.dta  ./Files/Terminal1/KELDRONAdmin/Buchungen-{date}.dta  0
JOBS
  cat >"$envfile" <<ENV
ODBCSYSINI=$ODBCSYSINI
ODBCINI=$ODBCINI
ZUBRINOX_BATCH_OPTIONS="-j 2"
ENV
  # ExecStart as systemd runs it: the environment file's variables, the
  # unquoted \$VARIABLE split into words, absolute paths below the root.
  local words=() word status=0 day before
  day="$(date +%Y%m%d)"
  before="$(sqlite3 "$scratch/audit.db" "SELECT count(*) FROM O2008TRANSPROT")"
  echo "ExecStart=$exec_start"
  (
    set -a
    source "$envfile"
    set +a
    for word in $(eval echo "$exec_start"); do
      case "$word" in
        /*) words+=("$root$word") ;;
        *) words+=("$word") ;;
      esac
    done
    cd "$workdir"
    PATH="$root/usr/bin:$PATH" exec "${words[@]}"
  ) >"$scratch/batch.tsv" 2>"$scratch/batch.err" || status=$?
  sim_stop
  cat "$scratch/batch.tsv"
  [ "$status" = 0 ] || fail "the batch ended with status $status: $(cat "$scratch/batch.err")"
  # The summary without its last column, the seconds.
  local expected
  expected="$(printf '%s\t%s\t%s\t%s\n' terminal type status result \
    "$address" DNL 0 "250 Datei Zeitmodell.dta gespeichert" \
    "$address" UPL 0 "Datei \"./Files/Terminal1/KELDRONAdmin/Buchungen-$day.dta\" erfolgreich gespeichert")"
  [ "$(cut -f 1-4 "$scratch/batch.tsv")" = "$expected" ] || fail "the summary is not as expected"
  cmp "$workdir/Files/Terminal1/KELDRONAdmin/Zeitmodell.dta" "$scratch/terminal/Zeitmodell.dta" ||
    fail "the terminal stored other bytes"
  printf '4711;07122026;0800;KOMMEN\r\n' |
    cmp - "$workdir/Files/Terminal1/KELDRONAdmin/Buchungen-$day.dta" ||
    fail "the uploaded file is not as expected"
  local rows
  rows="$(sqlite3 "$scratch/audit.db" "SELECT TrsTyp, TrsTrm FROM O2008TRANSPROT
    ORDER BY rowid LIMIT -1 OFFSET $before")"
  [ "$(sort <<<"$rows")" = "DNL|$address
UPL|$address" ] || fail "audit rows of the batch: $rows"
  echo "summary, files and audit rows as expected"
  rm -rf "$root/etc/zubrinox" "$root/var/lib/zubrinox"
  if [ -n "$root" ]; then rmdir "$root/etc"; fi
}

# "package_check.sh installed": only the transfer and the collection, with
# the programs that the packages installed (after apt-get install
# ./build-pkg/*.deb).
if [ "${1:-}" = installed ]; then
  echo "== A download with the installed programs"
  try_transfer ""
  echo "== The nightly collection, once, as its systemd service runs it"
  try_batch ""
  exit 0
fi

# pack PRESET FOLDER GENERATOR: builds the preset's programs into FOLDER and
# packs them there with cpack's GENERATOR (DEB, ZIP), in place of the
# packages of that kind an earlier run left.
pack() {
  preset_build "$1" "$jobs"
  rm -f "$2"/*."${3,,}"
  (cd "$2" && cpack -G "$3" >/dev/null)
}

echo "== Debian packages"
# The hardening flags are Debian's own (dpkg-buildflags, every hardening
# feature on: PIE, stack protector, fortified functions, read-only
# relocations bound at start), given to the configure step on every run so
# that a changed dpkg-buildflags reaches a build folder that exists already.
hardened_flags() {
  DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"
}
cppflags="$(hardened_flags CPPFLAGS)"
cmake --preset package \
  -DCMAKE_C_FLAGS="$cppflags $(hardened_flags CFLAGS)" \
  -DCMAKE_CXX_FLAGS="$cppflags $(hardened_flags CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(hardened_flags LDFLAGS)" \
  -DCMAKE_MODULE_LINKER_FLAGS="$(hardened_flags LDFLAGS)" >/dev/null
pack package build-pkg DEB
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-pkg/CMakeCache.txt)"
[ -n "$version" ] || fail "no project version in build-pkg/CMakeCache.txt"
# The package version: the upstream version (what --version prints) and the
# Debian revision.
package_version="$version-1"
arch="$(dpkg --print-architecture)"
packages=(zubrinox zubrinox-terminal)
debs=()
for package in "${packages[@]}"; do
  deb="build-pkg/${package}_${package_version}_$arch.deb"
  [ -f "$deb" ] || fail "cpack made no $deb"
  echo "$deb"
  dpkg-deb --info "$deb" | sed -n 's/^ \(Package\|Version\|Architecture\|Depends\|Recommends\|Suggests\|Section\|Maintainer\):/  &/p'
  [ "$(dpkg-deb --field "$deb" Version)" = "$package_version" ] || fail "$deb has another version"
  debs+=("$deb")
done
[ "$(dpkg-deb --field "${debs[0]}" Suggests)" = "odbc-postgresql, zubrinox-terminal" ] ||
  fail "zubrinox does not suggest zubrinox-terminal"

echo "== lintian"
lintian_status=0
lintian_output="$(lintian --pedantic --fail-on error,warning "${debs[@]}" 2>&1)" || lintian_status=$?
grep -v '^running with root privileges' <<<"$lintian_output" || true
[ "$lintian_status" = 0 ] || fail "lintian reports errors or warnings (status $lintian_status)"
echo "lintian --pedantic: no errors, no warnings"

echo "== Files, owners and modes"
multiarch="$(dpkg-architecture -qDEB_HOST_MULTIARCH)"
# What each package holds: the tool's package everything but the simulator.
declare -A expected_files
expected_files[zubrinox]="./usr/bin/zubrinox
./usr/bin/zubrinox-batch
./usr/bin/zubrinox-settings
./usr/lib/$multiarch/zubrinox/qxsystem_schema.so
./usr/lib/systemd/system/zubrinox-batch@.service
./usr/lib/systemd/system/zubrinox-batch@.timer
./usr/share/doc/zubrinox/README.md
./usr/share/doc/zubrinox/changelog.Debian.gz
./usr/share/doc/zubrinox/copyright
./usr/share/lintian/overrides/zubrinox
./usr/share/man/man1/zubrinox-batch.1.gz
./usr/share/man/man1/zubrinox-settings.1.gz
./usr/share/man/man1/zubrinox.1.gz
./usr/share/zubrinox/odbc_datasource.sh
./usr/share/zubrinox/sql/postgresql/o2008transprot.sql
./usr/share/zubrinox/sql/postgresql/o2008transprot_views.sql
./usr/share/zubrinox/sql/sqlite/o2008transprot.sql
./usr/share/zubrinox/sql/sqlite/o2008transprot_views.sql"
expected_files[zubrinox-terminal]="./usr/bin/zubrinox-terminal
./usr/share/doc/zubrinox-terminal/changelog.Debian.gz
./usr/share/doc/zubrinox-terminal/copyright
./usr/share/man/man1/zubrinox-terminal.1.gz"
for i in "${!packages[@]}"; do
  package="${packages[$i]}"
  # Every entry as "mode owner path"; programs and the helper script 0755,
  # other files 0644, folders 0755, all owned by root.
  listing="$(dpkg-deb --contents "${debs[$i]}" | awk '{ print $1, $2, $6 }' | sort -k3)"
  files="$(awk '$1 !~ /^d/ { print $3 }' <<<"$listing")"
  expected="$(sort <<<"${expected_files[$package]}")"
  if [ "$files" != "$expected" ]; then
    diff <(echo "$expected") <(echo "$files") || true
    fail "$package does not hold the expected files (- expected, + found)"
  fi
  while read -r mode owner path; do
    case "$path" in
      */ | ./usr/bin/* | ./usr/share/zubrinox/odbc_datasource.sh) want=rwxr-xr-x ;;
      *) want=rw-r--r-- ;;
    esac
    [ "${mode:1}" = "$want" ] || fail "$package: $path has mode $mode, expected $want"
    [ "$owner" = root/root ] || fail "$package: $path is owned by $owner"
  done <<<"$listing"
  echo "$package: $(wc -l <<<"$files") files, modes and owners as expected"
done
# A file in both packages would stop the second from installing.
duplicates="$(sort <(echo "${expected_files[zubrinox]}") <(echo "${expected_files[zubrinox-terminal]}") | uniq -d)"
[ -z "$duplicates" ] || fail "files in both packages: $duplicates"

# Installed as dpkg installs them, into a root of their own that holds
# nothing else (their libraries come from this machine's; --force-depends
# because the root's own package database does not know them).
root="$scratch/root"
admin="$root/var/lib/dpkg"
mkdir -p "$admin/info" "$admin/updates"
touch "$admin/status" "$admin/available"
# in_root ARG...: dpkg ARGs on the root; its messages shown only on failure
# (the unmet dependencies it reports there are expected).
in_root() {
  local output
  output="$(dpkg --root="$root" --force-depends --force-script-chrootless "$@" 2>&1)" || {
    echo "$output" >&2
    return 1
  }
}
in_root --install "${debs[@]}" || fail "dpkg could not install ${debs[*]} in $root"
for package in "${packages[@]}"; do
  state="$(dpkg-query --admindir="$admin" --showformat='${Status} ${Version}' --show "$package")"
  [ "$state" = "install ok installed $package_version" ] || fail "$package in the fresh root: $state"
done
echo "installed in a fresh root: ${packages[*]}"

module="$root/usr/lib/$multiarch/zubrinox/qxsystem_schema.so"
for binary in "$root"/usr/bin/zubrinox "$root"/usr/bin/zubrinox-settings \
  "$root"/usr/bin/zubrinox-terminal "$module"; do
  file -b "$binary" | grep -q ', stripped' || fail "${binary#"$root"} is not stripped"
  dynamic="$(readelf -d "$binary")"
  if grep -Eq 'RPATH|RUNPATH' <<<"$dynamic"; then fail "${binary#"$root"} has an RPATH"; fi
  # Hardened as dpkg-buildflags asks: relocations read-only after start and
  # all bound then (BIND_NOW, or the flag NOW), programs position-independent.
  readelf -lW "$binary" | grep -q GNU_RELRO || fail "${binary#"$root"} has no RELRO segment"
  grep -Eq 'BIND_NOW|FLAGS.*\bNOW\b' <<<"$dynamic" || fail "${binary#"$root"} is not bound at start"
done
for program in zubrinox zubrinox-settings zubrinox-terminal zubrinox-batch; do
  if [ "$program" != zubrinox-batch ]; then
    readelf -hW "$root/usr/bin/$program" | grep -q 'DYN (' || fail "$program is not position-independent"
  fi
  shown="$("$root/usr/bin/$program" --version)" || fail "$program --version failed"
  [ "$shown" = "$program $version" ] || fail "$program --version printed '$shown'"
done
bash man/check_pages.sh "$root"/usr/share/man/man1/*.1.gz
echo "programs stripped, hardened, no RPATH, --version right, manual pages clean"

echo "== A download with the installed programs"
try_transfer "$root"

echo "== The nightly collection, once, as its systemd service runs it"
try_batch "$root"

echo "== Removed and purged"
# --purge removes a package and then purges what removing leaves.
in_root --purge zubrinox-terminal zubrinox || fail "dpkg could not remove and purge the packages"
for package in "${packages[@]}"; do
  if dpkg-query --admindir="$admin" --show "$package" >/dev/null 2>&1; then
    fail "$package is still known after the purge: $(dpkg-query --admindir="$admin" --show "$package")"
  fi
done
# Only dpkg's own database may remain, and it holds no file of theirs.
left="$(find "$root" -mindepth 1 ! -path "$admin" ! -path "$admin/*" ! -path "$root/var" \
  ! -path "$root/var/lib")"
[ -z "$left" ] || fail "left behind after the purge: $left"
left="$(find "$admin/info" -name 'zubrinox*')"
[ -z "$left" ] || fail "dpkg still holds: $left"
echo "nothing of ${packages[*]} left"

echo "== Windows zip"
pack package-win32 build-pkgwin ZIP
zip="build-pkgwin/zubrinox-$version-win32.zip"
[ -f "$zip" ] || fail "cpack made no $zip"
python3 -m zipfile -l "$zip"
top="zubrinox-$version-win32"
# The table scripts are whatever audit/sql holds; the rest is named here.
expected_entries="$( (
  printf '%s\n' QUICKSTART.txt changelog.txt copyright.txt zubrinox-batch.cmd \
    zubrinox-settings.exe zubrinox.exe
  (cd audit && find sql -type f)
) | sed "s|^|$top/|" | sort)"
entries="$(python3 -c 'import sys, zipfile
names = zipfile.ZipFile(sys.argv[1]).namelist()
print("\n".join(sorted(n for n in names if not n.endswith("/"))))' "$zip")"
if [ "$entries" != "$expected_entries" ]; then
  diff <(echo "$expected_entries") <(echo "$entries") || true
  fail "the zip does not hold the expected files (- expected, + found)"
fi
# The texts a Windows user opens (Notepad, type, cmd.exe) have CR LF line
# ends: every LF follows a CR, and there are line ends.
python3 -c 'import sys, zipfile
archive = zipfile.ZipFile(sys.argv[1])
bad = []
for name in sys.argv[2:]:
    data = archive.read(name)
    if data.count(b"\n") == 0 or data.count(b"\n") != data.count(b"\r\n"):
        bad.append(name)
sys.exit("not CR LF throughout: " + ", ".join(bad) if bad else 0)' "$zip" \
  "$top/QUICKSTART.txt" "$top/zubrinox-batch.cmd" "$top/changelog.txt" "$top/copyright.txt" ||
  fail "the zip's texts must end their lines with CR LF"
# The quick start names the version it came with.
python3 -c 'import sys, zipfile
text = zipfile.ZipFile(sys.argv[1]).read(sys.argv[2]).decode("ascii")
sys.exit(0 if "Version " + sys.argv[3] + "." in text and "@PROJECT_VERSION@" not in text else "no version")' \
  "$zip" "$top/QUICKSTART.txt" "$version" || fail "QUICKSTART.txt does not name version $version"
echo "packages checked: ${debs[*]/#/$repo/} $repo/$zip"
