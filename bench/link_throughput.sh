#!/usr/bin/env bash
# Moves one large file (default 256 MiB) each way between the tool and the
# terminal simulator on loopback, and compares, in the same run, with md5sum of
# the file and a plain loopback copy of it (socat):
#   DNL (download to the terminal): the tool reads the file twice, once for
#       its fingerprint and once to send it, so the yardstick is
#       md5sum + plain copy (target: within 1.1x);
#   UPL (upload to the server): the yardstick is the plain copy (target:
#       within 1.5x);
#   the tool's peak memory (/usr/bin/time -v) stays under 16 MiB either way.
# Every transfer is checked: the stored file must equal the original (an
# upload is stored as server text, each LF as CR LF).
#
# Usage: bench/link_throughput.sh [BUILD_DIR] [SIZE_MIB]   (default ./build 256)
# Builds nothing: BUILD_DIR must hold zubrinox and zubrinox-terminal. RUNS
# (default 5) sets the timed runs per measurement; the best and the median
# are shown, the targets are judged on the medians. Exits 1 when a transfer
# fails or its result is wrong; missed targets are reported, not fatal.
set -euo pipefail

build_dir=${1:-./build}
size_mib=${2:-256}
runs=${RUNS:-5}
bench_name=link_throughput
source "$(dirname "$0")/bench_lib.sh"

bench_needs zubrinox zubrinox-terminal -- socat md5sum /usr/bin/time
bench_workspace link
file="$run_dir/Files/Bench/big.dta"
size=$((size_mib * 1024 * 1024))

echo "Creating a $size_mib MiB file in $work ..."
head -c "$size" /dev/urandom >"$file"
cat "$file" >/dev/null # into the page cache
line_feeds=$(tr -cd '\n' <"$file" | wc -c)

bench_audit ZXBENCH
bench_simulator
# The plain copy's port, on the simulator's address.
copy_port=$((20000 + RANDOM % 10000))

seconds() { awk -v ns="$1" 'BEGIN { printf "%.3f", ns / 1e9 }'; }

# Runs "$@" RUNS times; each run appends its nanoseconds to the named file.
timed() {
  local out=$1
  shift
  local start end
  sync # earlier runs' written data must not be flushed during this one
  start=$(now)
  "$@"
  end=$(now)
  echo $((end - start)) >>"$out"
}

# Prints "best median" in seconds of the numbers in a file.
best_median() {
  sort -n "$1" | awk '{ t[NR] = $1 } END { printf "%.3f %.3f", t[1] / 1e9, t[int((NR + 1) / 2)] / 1e9 }'
}

md5_once() { md5sum "$file" >/dev/null; }

# Copies the file through a loopback connection into a new file; the time
# runs from the sender's start until the receiver has written everything.
copy_receiver=
# With "durable", the copy also waits until its file is on the storage device
# (fsync), as the tool does before it reports an upload stored.
copy_timed() {
  local mode=${1:-} out="$work/copy.dta" notes="$work/copy.notes"
  socat -d -d -u -b 262144 "TCP-LISTEN:$copy_port,bind=$address,reuseaddr" \
    "OPEN:$out,creat,trunc,wronly" 2>"$notes" &
  copy_receiver=$!
  for _ in $(seq 200); do
    grep -q 'listening on' "$notes" && break
    sleep 0.01
  done
  timed "$work/copy$mode.ns" copy_send "$mode"
  [ "$(stat -c %s "$out")" = "$size" ] || die "plain copy incomplete"
  rm -f "$out"
}

copy_send() {
  socat -u -b 262144 "OPEN:$file,rdonly" "TCP:$address:$copy_port"
  wait "$copy_receiver"
  if [ "$1" = durable ]; then sync "$work/copy.dta"; fi
}

# Runs the tool under /usr/bin/time -v; checks its result line and keeps its
# peak memory (kB) in the named file.
tool_once() {
  local rss_file=$1 expected=$2
  shift 2
  local out
  out=$(cd "$run_dir" && /usr/bin/time -v -o "$work/time.txt" "$build_dir/zubrinox" "$@")
  [ "${out##*$'\n'}" = "$expected" ] || die "$1 printed: $out"
  awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time.txt" >>"$rss_file"
}

dnl_once() {
  tool_once "$work/dnl.rss" "250 Datei big.dta gespeichert" DNL "$address" \
    '.\Files\Bench\big.dta' big.dta
}

upl_once() {
  tool_once "$work/upl.rss" 'Datei "Upload\big.up" erfolgreich gespeichert' UPL "$address" \
    big.dta 'Upload\big.up'
}

# After answering a download the simulator checks the stored file's
# fingerprint before it takes the next connection; the next timed transfer
# must not wait for that. Waits until the simulator has logged its n-th
# check, which must be a match.
await_fingerprint_check() {
  local n=$1 count
  for _ in $(seq 600); do
    count=$(grep -c '^check fingerprint: ' "$work/terminal.log" || true)
    [ "$count" -ge "$n" ] && break
    sleep 0.05
  done
  [ "$(grep '^check fingerprint: ' "$work/terminal.log" | sed -n "${n}p")" = "check fingerprint: ok" ] ||
    die "the simulator's fingerprint check of download $n did not pass"
}

echo "Timing $runs runs each (simulator on $address, audit: $audit) ..."
for run in $(seq "$runs"); do
  timed "$work/md5.ns" md5_once
  copy_timed
  copy_timed durable
  rm -f "$work/terminal/big.dta"
  timed "$work/dnl.ns" dnl_once
  cmp -s "$file" "$work/terminal/big.dta" || die "the terminal's copy differs from the original"
  await_fingerprint_check "$run"
  rm -f "$run_dir/Upload/big.up"
  timed "$work/upl.ns" upl_once
  [ "$(stat -c %s "$run_dir/Upload/big.up")" = $((size + line_feeds)) ] ||
    die "the uploaded file has the wrong size"
done
# The upload read back with each CR LF as LF is the original (every LF got a
# CR of its own, so this holds for CR LF pairs inside the data too).
sed -z 's/\r\n/\n/g' "$run_dir/Upload/big.up" | cmp -s - "$file" ||
  die "the uploaded file differs from the original"

read -r md5_best md5_median <<<"$(best_median "$work/md5.ns")"
read -r copy_best copy_median <<<"$(best_median "$work/copy.ns")"
read -r durable_best durable_median <<<"$(best_median "$work/copydurable.ns")"
read -r dnl_best dnl_median <<<"$(best_median "$work/dnl.ns")"
read -r upl_best upl_median <<<"$(best_median "$work/upl.ns")"
dnl_rss=$(sort -n "$work/dnl.rss" | tail -1)
upl_rss=$(sort -n "$work/upl.rss" | tail -1)

awk -v mib="$size_mib" -v md5b="$md5_best" -v md5m="$md5_median" \
  -v cpb="$copy_best" -v cpm="$copy_median" -v dub="$durable_best" -v dum="$durable_median" \
  -v dnb="$dnl_best" -v dnm="$dnl_median" \
  -v upb="$upl_best" -v upm="$upl_median" -v dnr="$dnl_rss" -v upr="$upl_rss" 'BEGIN {
  printf "%-22s %9s %9s %10s %12s\n", "", "best s", "median s", "MiB/s", "peak memory"
  printf "%-22s %9.3f %9.3f %10.0f\n", "md5sum", md5b, md5m, mib / md5m
  printf "%-22s %9.3f %9.3f %10.0f\n", "plain copy (socat)", cpb, cpm, mib / cpm
  printf "%-22s %9.3f %9.3f %10.0f\n", "plain copy + fsync", dub, dum, mib / dum
  printf "%-22s %9.3f %9.3f %10.0f %8.1f MiB\n", "DNL zubrinox", dnb, dnm, mib / dnm, dnr / 1024
  printf "%-22s %9.3f %9.3f %10.0f %8.1f MiB\n", "UPL zubrinox", upb, upm, mib / upm, upr / 1024
  dnlTarget = 1.1 * (md5m + cpm); uplTarget = 1.5 * cpm
  printf "DNL: %.3f s against 1.1 x (md5sum + copy) = %.3f s: ratio %.2f of (md5sum + copy) %s\n",
         dnm, dnlTarget, dnm / (md5m + cpm), dnm <= dnlTarget ? "met" : "MISSED"
  printf "UPL: %.3f s against 1.5 x copy = %.3f s: ratio %.2f of copy %s\n",
         upm, uplTarget, upm / cpm, upm <= uplTarget ? "met" : "MISSED"
  printf "UPL: %.3f s against 1.5 x durable copy = %.3f s: ratio %.2f of durable copy %s\n",
         upm, 1.5 * dum, upm / dum, upm <= 1.5 * dum ? "met" : "MISSED"
  printf "peak memory: DNL %.1f MiB, UPL %.1f MiB against 16 MiB %s\n", dnr / 1024, upr / 1024,
         (dnr < 16384 && upr < 16384) ? "met" : "MISSED"
}'
