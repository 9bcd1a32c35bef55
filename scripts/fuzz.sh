#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer and the sanitizers in build-fuzz/ and
# runs each for FUZZ_SECONDS (default 30), all at once, from the seed corpus in
# fuzz/corpus/. A crash, a sanitizer report, a hang or a broken invariant fails the
# run; the input that did it is kept in build-fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-30}
targets=(read change jobs args)
declare -A max_len=([read]=32768 [change]=32768 [jobs]=4096 [args]=512)

CXX=clang++ cmake -S fuzz -B build-fuzz -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-fuzz -j "${FUZZ_JOBS:-6}" >/dev/null

mkdir -p build-fuzz/findings build-fuzz/logs
declare -A pids
for t in "${targets[@]}"; do
  mkdir -p "build-fuzz/corpus/$t"
  # New inputs go to build-fuzz/corpus; the seeds in the repository stay as they are.
  "$PWD/build-fuzz/bin/${t}_fuzz" "$PWD/build-fuzz/corpus/$t" "$PWD/fuzz/corpus/$t" \
    -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -max_len="${max_len[$t]}" \
    -print_final_stats=1 -artifact_prefix="$PWD/build-fuzz/findings/$t-" \
    </dev/null >/dev/null 2>"build-fuzz/logs/$t.log" &
  pids[$t]=$!
done

failed=0
for t in "${targets[@]}"; do
  if wait "${pids[$t]}"; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "build-fuzz/logs/$t.log" | grep -o '[0-9]*$' || true)
    echo "fuzz $t: ${runs:-?} runs in ${seconds} s, no finding"
  else
    failed=1
    echo "fuzz $t: FINDING (build-fuzz/logs/$t.log, input in build-fuzz/findings/):"
    grep -E 'invariant broken|ERROR|SUMMARY|runtime error' "build-fuzz/logs/$t.log" | head -5 | sed 's/^/  /'
  fi
done
exit $failed
