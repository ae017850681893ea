#!/usr/bin/env bash
# The crash stage: what a power cut right after an upload would leave.
#
#   crash_test.sh [BUILD]   (as root; BUILD defaults to build/)
#
# An ext4 file system in an image file, attached to a loop device and
# mounted with a journal commit every 60 s, is the server folder of uploads
# that delete the terminal's copy (delete flag 1): one to a new name, one
# over an older file of different content. Right after each run, while the
# file system is still mounted, the image file is copied (no sync, no
# unmount): the copy holds exactly what the disk would hold had the power
# gone then. The copy is repaired by e2fsck, as a boot would, mounted
# read-only through its own loop device, and must hold the uploaded file with
# its new content, since the terminal's copy is gone.
#
# Needs root, loop devices (/dev/loop-control), e2fsprogs and mount
# (scripts/setup.sh, profile test), and the built zubrinox, zubrinox-terminal,
# zubrinox-settings and qxsystem_schema.so (scripts/build.sh demo is
# enough: then give it build-demo). Where any of that is missing it says so and fails: a machine
# without loop devices cannot show the promise, and the stage must not pass
# there in silence.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
build="$(cd "${1:-build}" 2>/dev/null && pwd)" || build="${1:-build}"

fail() {
  echo "crash stage: $*" >&2
  exit 1
}

# What the stage needs, said plainly.
[ "$(id -u)" -eq 0 ] || fail "needs root (loop devices, mount); run it as root"
for tool in losetup mount umount mkfs.ext4 e2fsck cmp; do
  command -v "$tool" >/dev/null ||
    fail "$tool is missing (packages e2fsprogs and mount: bash scripts/setup.sh test)"
done
[ -e /dev/loop-control ] ||
  fail "no loop devices on this machine (/dev/loop-control is missing); the stage needs them (a VM, or a container with loop devices)"
for program in zubrinox zubrinox-terminal zubrinox-settings qxsystem_schema.so; do
  [ -e "$build/$program" ] || fail "$build/$program is missing (build first: bash scripts/build.sh demo)"
done

scratch="$(mktemp -d "${TMPDIR:-/tmp}/zubrinox-crash.XXXXXX")"
mounts=()
loops=()
cleanup() {
  local m d
  sim_stop
  for m in "${mounts[@]}"; do umount "$m" 2>/dev/null || umount -l "$m" 2>/dev/null || true; done
  for d in "${loops[@]}"; do losetup -d "$d" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# attach IMAGE [OPTION...]: attaches IMAGE to a free loop device, whose path
# goes to loop_device.
attach() {
  local image="$1" out
  shift
  if ! out="$(losetup --find --show "$@" "$image" 2>&1)"; then
    fail "losetup cannot attach $image: $out (the stage needs loop devices)"
  fi
  loop_device="$out"
  loops+=("$loop_device")
}

# The tool reads its settings from ../../Files/Quandrix.Ini, seen from where
# it runs; the uploads land in the mounted folder below it.
work="$scratch/server/bin"
folder="$work/Files/Terminal1/Upload"
terminal="$scratch/terminal"
mkdir -p "$work" "$folder" "$scratch/Files" "$terminal" "$scratch/odbc" "$scratch/copy"

image="$scratch/disk.img"
truncate -s 64M "$image"
mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0 "$image" ||
  fail "mkfs.ext4 failed on $image"
attach "$image"
# A commit every 60 s: what the journal has not committed when the copy is
# taken is lost, as on a machine whose power goes.
mount -t ext4 -o commit=60 "$loop_device" "$folder" ||
  fail "cannot mount $loop_device (ext4, commit=60) on $folder (the stage needs root that may mount file systems, and loop devices)"
mounts+=("$folder")

audit_source "$scratch/odbc" zubrinox_crash "$scratch/audit.db" "$build/qxsystem_schema.so" \
  bash audit/testing/odbc_datasource.sh
db_settings "$build/zubrinox-settings" "$scratch/Files/Quandrix.Ini" \
  LOGIN=crash PASS=geheim DB_SYSTEM=SQLite DATABASE=zubrinox_crash >/dev/null

# A loopback address of its own, so that no other program on port 5010
# (the port the tool always uses) is in the way, nor another crash stage.
address="127.$((130 + RANDOM % 60)).$((RANDOM % 256)).$((1 + RANDOM % 250))"
sim_start "$scratch/terminal.out" - "$build/zubrinox-terminal" --listen "$address" \
  --dir "$terminal" --log "$scratch/terminal.log" ||
  fail "the terminal simulator did not start: $(cat "$scratch/terminal.out")"

failures=0

# upload NAME CONTENT [OLD]: the terminal holds NAME with CONTENT (lines that
# end in LF); with OLD,
# the server folder already holds NAME with that content, durably. Uploads
# it with delete flag 1, copies the image at once, repairs and mounts the
# copy, and checks that NAME is there with CONTENT and that the terminal's
# copy is gone.
upload() {
  local name="$1" content="$2" old="${3-}" status=0 output copy="$scratch/copy.img"
  local what="UPL of $name (new name)"
  [ -z "$old" ] || what="UPL of $name (over an older file of other content)"
  printf '%s' "$content" >"$terminal/$name"
  # The server stores an uploaded text with each LF as CR LF.
  printf '%s' "$content" | sed 's/$/\r/' >"$scratch/expected"
  printf '%s' "$old" >"$scratch/old"
  if [ -n "$old" ]; then cp "$scratch/old" "$folder/$name"; fi
  # Everything before the run is on the disk.
  sync -f "$folder"

  output="$(cd "$work" && "$build/zubrinox" UPL "$address" "$name" "./Files/Terminal1/Upload/$name" 1)" ||
    status=$?
  # The power goes now: the disk holds what the loop device was given.
  cp --sparse=always "$image" "$copy"

  echo "$what: exit status $status, result line: $output"
  if [ "$status" -ne 0 ] || [ -e "$terminal/$name" ]; then
    echo "FAILED: $what: the run did not acknowledge the upload (status $status, terminal's copy $([ -e "$terminal/$name" ] && echo kept || echo deleted))"
    failures=$((failures + 1))
    rm -f "$copy" "$terminal/$name"
    return
  fi

  local fsck=0
  e2fsck -fy "$copy" >"$scratch/e2fsck.log" 2>&1 || fsck=$?
  # 0: clean; 1: errors corrected (a journal replayed, orphans freed).
  if [ "$fsck" -gt 1 ]; then
    cat "$scratch/e2fsck.log"
    fail "e2fsck could not repair the copy of the disk (status $fsck)"
  fi
  attach "$copy" --read-only
  mount -t ext4 -o ro "$loop_device" "$scratch/copy" || fail "cannot mount the repaired copy"
  mounts+=("$scratch/copy")
  if cmp -s "$scratch/copy/$name" "$scratch/expected"; then
    echo "ok: $what: after a power cut the server holds the upload"
  elif [ -n "$old" ] && cmp -s "$scratch/copy/$name" "$scratch/old"; then
    echo "FAILED: $what: after a power cut the server holds the old content, the terminal's copy is deleted"
    failures=$((failures + 1))
  elif [ -e "$scratch/copy/$name" ]; then
    echo "FAILED: $what: after a power cut the server holds other content ($(wc -c <"$scratch/copy/$name") bytes), the terminal's copy is deleted"
    failures=$((failures + 1))
  else
    echo "FAILED: $what: after a power cut the server has no $name, the terminal's copy is deleted"
    failures=$((failures + 1))
  fi
  umount "$scratch/copy"
  unset 'mounts[-1]'
  losetup -d "$loop_device"
  unset 'loops[-1]'
  rm -f "$copy"
}

upload Neu.dta $'4711;13122026;0800;KOMMEN\n4711;13122026;1700;GEHEN\n'
upload Alt.dta $'4712;13122026;0700;KOMMEN\n' $'alter Inhalt, der verloren gehen darf\r\n'

if [ "$failures" -gt 0 ]; then
  echo "crash stage: $failures of 2 uploads would be lost by a power cut right after the run"
  exit 1
fi
echo "crash stage: both uploads survive a power cut right after the run"
