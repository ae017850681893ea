#!/usr/bin/env bash
# Checks that every tracked C and C++ source (*.cpp, *.h, *.c, as git
# ls-files lists them, so build folders and untracked files are left out) is
# formatted as .clang-format says, with clang-format 14 (Debian 12's
# clang-format; another version may break lines differently). Names the files
# that are not and fails; changes nothing.
#   format_check.sh        the check
#   format_check.sh --fix  formats the same files in place instead
set -euo pipefail
cd "$(dirname "$0")/.."

clang_format="${CLANG_FORMAT:-clang-format}"

fail() {
  echo "format_check.sh: $*" >&2
  exit 1
}

case "${1:-}" in
  "") fix=0 ;;
  --fix) fix=1 ;;
  *)
    echo "format_check.sh: unknown argument $1 (--fix formats the files)" >&2
    exit 2
    ;;
esac

command -v "$clang_format" >/dev/null ||
  fail "$clang_format is missing (bash scripts/setup.sh test installs it)"
git_error="$(git rev-parse --is-inside-work-tree 2>&1 >/dev/null)" ||
  fail "the files to check are the ones git tracks, and git says: $git_error"

files=()
while IFS= read -r -d '' f; do
  # A file deleted but not yet staged has nothing to check.
  if [ -e "$f" ]; then files+=("$f"); fi
done < <(git ls-files -z -- '*.cpp' '*.h' '*.c')
[ ${#files[@]} -gt 0 ] || fail "git lists no *.cpp, *.h or *.c file"
# A .clang-format clang-format cannot read would be reported once per file.
config_error="$("$clang_format" --dump-config --style=file "${files[0]}" 2>&1 >/dev/null)" ||
  fail "$clang_format cannot use .clang-format:"$'\n'"$config_error"

if [ "$fix" -eq 1 ]; then
  "$clang_format" -i --style=file "${files[@]}"
  echo "format_check.sh: formatted ${#files[@]} files with $("$clang_format" --version)"
  exit 0
fi

status=0
report="$("$clang_format" --dry-run --Werror --style=file "${files[@]}" 2>&1)" || status=$?
[ "$status" -eq 0 ] && exit 0

# Each place clang-format would change is one "FILE:LINE:COLUMN: error: ..."
# line; any other error (an unreadable file) is shown as it came.
violation='^[^ :]+:[0-9]+:[0-9]+: error: .*\[-Wclang-format-violations\]$'
violations="$(grep -E "$violation" <<<"$report" || true)"
if [ -z "$violations" ]; then
  echo "$report" >&2
  fail "$clang_format failed (status $status)"
fi
{
  grep -E 'error' <<<"$report" | grep -vE "$violation" || true
  echo "format_check.sh: not formatted as .clang-format says ($("$clang_format" --version)):"
  cut -d: -f1 <<<"$violations" | uniq -c | awk '{ printf "  %s (%d %s)\n", $2, $1, $1 == 1 ? "place" : "places" }'
  echo "Format them with: bash scripts/format_check.sh --fix"
} >&2
exit 1
