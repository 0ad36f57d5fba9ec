#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# scripts/bench.sh [PLUGIN_BENCH_FLAG...]: the two benchmarks, on one core.
#
# Installs what the yardsticks need (scripts/setup.sh, OpenCV included; skipped with
# KELM_BENCH_SKIP_SETUP=1), configures the x86_64 build so that a missing OpenCV fails instead of
# leaving its rows out, builds the library and bench/plugin_bench, then runs, pinned with taskset to
# core KELM_BENCH_CORE (default: the last one):
#   1. build/x86_64/bench/plugin_bench, with any flags given (e.g. --benchmark_filter=1920);
#   2. bench/vm/plugin-bench.st in the real Squeak VM (skipped with KELM_BENCH_SKIP_VM=1).
# Other work on the machine only makes a run slower: read the ratios within one run, and repeat a
# run whose yardsticks moved.
set -eEuo pipefail
trap 'echo "bench.sh: line $LINENO: \"$BASH_COMMAND\" failed (status $?)" >&2' ERR
cd "$(dirname "$0")/.."
[ "${KELM_BENCH_SKIP_SETUP:-0}" = 1 ] || scripts/setup.sh
core=${KELM_BENCH_CORE:-$(($(nproc) - 1))}
cmake --preset x86_64 -DKELM_REQUIRE_OPENCV=ON
cmake --build --preset x86_64 --target KelmFiltersPlugin plugin_bench
echo "Processor: $(lscpu | sed -n 's/^Model name: *//p'), core $core"
taskset -c "$core" build/x86_64/bench/plugin_bench "$@"
if [ "${KELM_BENCH_SKIP_VM:-0}" != 1 ]; then
  echo
  echo "From Smalltalk in the real VM:"
  RUNST_TIMEOUT=600 taskset -c "$core" squeak-runner/run-smalltalk.sh bench/vm/plugin-bench.st build/x86_64/plugin \
    smalltalk/KelmFilters.st
fi
