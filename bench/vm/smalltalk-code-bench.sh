#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# bench/vm/smalltalk-code-bench.sh: what the plugin buys, in the real VM. Builds the x86_64 plugin,
# then runs bench/vm/smalltalk-code-bench.st pinned with taskset to core KELM_BENCH_CORE (default:
# the last one): every filter's Smalltalk code against the plugin on 320x240 and 1920x1080 Forms,
# printed as the Markdown table of docs/smalltalk.md. Takes a few minutes.
#
# It runs in the project's headless Squeak runner (KELM_SQUEAK_RUNNER names another), whose image
# scripts/setup.sh makes.
set -eEuo pipefail
trap 'echo "smalltalk-code-bench.sh: line $LINENO: \"$BASH_COMMAND\" failed (status $?)" >&2' ERR
cd "$(dirname "$0")/../.."
[ -f build/x86_64/CMakeCache.txt ] || cmake --preset x86_64
runner=${KELM_SQUEAK_RUNNER:-squeak-runner/run-smalltalk.sh}
cmake --build build/x86_64 --target KelmFiltersPlugin
core=${KELM_BENCH_CORE:-$(($(nproc) - 1))}
echo "Processor: $(lscpu | sed -n 's/^Model name: *//p'), core $core; $(date -u '+%Y-%m-%d %H:%M UTC')"
RUNST_TIMEOUT=${RUNST_TIMEOUT:-3600} taskset -c "$core" "$runner" bench/vm/smalltalk-code-bench.st build/x86_64/plugin \
  smalltalk/KelmFilters.st
