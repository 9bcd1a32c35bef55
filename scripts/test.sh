#!/usr/bin/env bash
# Builds everything and runs all tests, then once more under AddressSanitizer and
# UndefinedBehaviorSanitizer; then a plain Release build of the programs alone (no
# tests, no benchmarks), the way a packager builds them; last, each fuzz target for a
# bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(nproc 2>/dev/null || echo 2)
for preset in default sanitize; do
  echo "== $preset build and tests"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset"
done
echo "== release build of the programs"
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs"
for program in vesparo vesparo-image vesparo-drive vesparo-ctl; do
  build-release/bin/$program --version
done
scripts/fuzz.sh
