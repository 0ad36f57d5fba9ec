#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# bench/vm/smalltalk-code-bench.sh: what the plugin buys, in the real VM. Builds the x86_64 plugin,
# then runs bench/vm/smalltalk-code-bench.st pinned with taskset to core KELM_BENCH_CORE (default:
# the last one): every filter's Smalltalk code against the plugin on 320x240 and 1920x1080 Forms,
# printed as the Markdown table of the README. Takes a few minutes.
#
# The headless Squeak runner is the one the VM tests use: the environment variable
# KELM_SQUEAK_RUNNER, else the CMake cache variable of the same name in build/x86_64.
set -euo pipefail
cd "$(dirname "$0")/../.."
[ -f build/x86_64/CMakeCache.txt ] || cmake --preset x86_64
runner=${KELM_SQUEAK_RUNNER:-$(sed -n 's/^KELM_SQUEAK_RUNNER:[A-Z]*=//p' build/x86_64/CMakeCache.txt)}
[ -x "$runner" ] || { echo "no headless Squeak runner at '$runner': set KELM_SQUEAK_RUNNER" >&2; exit 2; }
cmake --build build/x86_64 --target KelmFiltersPlugin
core=${KELM_BENCH_CORE:-$(($(nproc) - 1))}
echo "Processor: $(lscpu | sed -n 's/^Model name: *//p'), core $core; $(date -u '+%Y-%m-%d %H:%M UTC')"
RUNST_TIMEOUT=${RUNST_TIMEOUT:-3600} taskset -c "$core" "$runner" bench/vm/smalltalk-code-bench.st build/x86_64/plugin \
  smalltalk/KelmFilters.st
