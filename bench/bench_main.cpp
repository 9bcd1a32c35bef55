// One benchmark program for all throughput measurements; each file registers its own.
#include <benchmark/benchmark.h>

BENCHMARK_MAIN();
