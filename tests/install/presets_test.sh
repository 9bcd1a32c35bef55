#!/usr/bin/env bash
# Every configure preset sets the options it relies on, whatever a folder's cache held
# before: a folder configured with the tests off (as a packager's install build is)
# gets them back from the default and sanitize presets, and the release preset turns
# them off. The README's install commands use a folder of their own.
# Usage: presets_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cached() { sed -n "s/^$2:BOOL=//p" "$1/CMakeCache.txt"; }

check_preset() {
  local preset=$1 before=$2 expected=$3 folder=$work/$1
  cmake -S "$source_dir" -B "$folder" -DVESPARO_TESTS="$before" -DVESPARO_BENCHMARKS="$before" >/dev/null
  (cd "$source_dir" && cmake --preset "$preset" -B "$folder" >/dev/null) || fail "cmake --preset $preset fails"
  for option in VESPARO_TESTS VESPARO_BENCHMARKS; do
    [ "$(cached "$folder" $option)" = "$expected" ] ||
      fail "preset $preset over a cache with $option=$before leaves $option=$(cached "$folder" $option)"
  done
}
check_preset default OFF ON
check_preset sanitize OFF ON
check_preset release ON OFF

# The README's install commands: the release preset's folder, never build/.
install_section=$(sed -n '/^## Installing/,/^## /p' "$source_dir/README.md")
commands=$(grep -E '^ +(sudo )?(cmake|cpack|cd) ' <<<"$install_section") || fail "README: no install commands"
grep -q 'cmake --preset release' <<<"$commands" || fail "README's install does not configure the release preset: $commands"
if grep -qE '(-B|--install|--build|cd) +build( |$)' <<<"$commands"; then
  fail "README's install reuses build/: $commands"
fi
echo "presets set their options"
