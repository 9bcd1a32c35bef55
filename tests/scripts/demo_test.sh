#!/usr/bin/env bash
# The README's demo command: it shows the build's progress before the session, and the
# session and the server's trace come out as the README shows them.
# Usage: demo_test.sh SOURCE_DIR
set -uo pipefail
source_dir=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
out=$("$source_dir/scripts/demo.sh" 2>&1) || fail "scripts/demo.sh ends with $?: $out"
progress=$(sed -n '1,/^== Starting the server/p' <<<"$out")
grep -qE '^\[ *[0-9]+%\] Built target vesparo$' <<<"$progress" ||
  fail "the build's progress is not shown before the session: $progress"
grep -q '^init reply 0$' <<<"$out" || fail "the session did not switch images: $out"
grep -q "exit code 0" <<<"$out" || fail "the server did not end with 0: $out"
echo "the demo shows its build and its session"
