#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds every preset and the packages and runs all their tests, steps side by side, sized by nproc;
# what it runs, and how long it takes, is in docs/building.md. The ctest runs of one build tree
# follow one another, as they share its files; the package test waits for every real-VM run, since
# while the packages are installed the VM loads the installed plugin for any script that names no
# other. Each step's output goes to build/test-logs/STEP.log; exits non-zero when a step failed.
set -uo pipefail
cd "$(dirname "$0")/.."
began=$SECONDS
logs=build/test-logs
rm -rf "$logs"
mkdir -p "$logs/results"
processors=$(nproc)
export JOBS=$processors  # each build's compilers (scripts/build.sh, scripts/package.sh)
echo "test.sh: $processors processors; each step's output goes to $logs/"

duration() { if [ "$1" -ge 60 ]; then echo "$(($1 / 60)) min $(($1 % 60)) s"; else echo "$1 s"; fi; }

# record STEP OUTCOME: STEP's line of the summary, shown as it comes, in the results of the chain of
# steps that ran it ($chain), which the summary lists in a fixed order.
record() {
  echo "$1: $2" >>"$logs/results/$chain"
  echo "$1: $2"
}

# step STEP DETAIL COMMAND...: runs COMMAND, its output in build/test-logs/STEP.log (x86_64-sse2.log
# for "x86_64 at sse2"), and records whether it passed, how long it took and, when it passed, what
# the function DETAIL finds in the log. Fails when COMMAND fails.
step() {
  local name=$1 detail=$2 start=$SECONDS log
  log=${name// at /-}
  log=$logs/${log// /-}.log
  shift 2
  if "$@" >"$log" 2>&1; then
    record "$name" "passed in $(duration $((SECONDS - start)))$("$detail" "$log")"
  else
    record "$name" "FAILED in $(duration $((SECONDS - start))) (log: $log)"
    return 1
  fi
}

# What the steps' logs say: nothing, their first or last line (less a leading "word: "), the packages
# built, ctest's count and the tests that did not run.
nothing() { :; }
firstLine() { echo " ($(head -n 1 "$1" | sed 's/^[^ :]*: //'))"; }
lastLine() { echo " ($(tail -n 1 "$1" | sed 's/^[^ :]*: //'))"; }
packageCount() { echo " ($(grep -c '\.deb$' "$1") packages)"; }
ctestCount() {
  local skipped=""
  [ -z "${KELM_SKIP_VM_TESTS:-}" ] ||
    skipped="; $(grep -c 'Skipped' "$1" || true) real-VM tests skipped on request, KELM_SKIP_VM_TESTS is set"
  echo " ($(grep -E '^[0-9]+% tests passed' "$1")$skipped)"
  sed -n '/^The following tests did not run:/,/^$/{/^$/d;s/^/    /;p}' "$1"
}

# await STEP...: waits until every STEP has ended; fails, naming the first that did not pass in
# $missing, unless all passed.
await() {
  local name line
  for name; do
    while line=$(awk -v p="$name: " 'index($0, p) == 1 { print; exit }' "$logs"/results/* 2>/dev/null)
      [ -z "$line" ]; do
      sleep 1
    done
    [[ $line == "$name: passed"* ]] || { missing=$name; return 1; }
  done
}

# notRun STEP: STEP's line when what it needs failed.
notRun() { record "$1" "FAILED: not run, as $missing failed"; }

# readLevels PRESET: the levels, as PRESET's build tells them: "sse2 yes", ..., "avx512vbmi no"; the
# narrowest and the widest this processor has.
readLevels() {
  mapfile -t levels < <("build/$1/tests/simd_levels")
  narrowest=${levels[0]%% *}
  widest=$(printf '%s\n' "${levels[@]}" | sed -n 's/ yes$//p' | tail -1)
}

# ctestAt PRESET LEVEL: PRESET's tests, held at LEVEL, side by side.
ctestAt() {
  step "$1 at $2" ctestCount env KELM_SIMD_LEVEL="$2" ctest --preset "$1" --parallel "$processors"
}

# The chains of steps, each run in the background by `lane CHAIN FUNCTION ARGS...`, which names
# the chain for its records; the summary lists the chains in the order they were started.
chains=()
lane() {
  chains+=("$1")
  chain=$1
  shift
  "$@" &
}

# buildLane BUILD...: each build in turn (a preset, or the packages), every one even after a failure.
buildLane() {
  local build
  for build; do
    if [ "$build" = packages ]; then
      step packages packageCount scripts/package.sh
    else
      step "build $build" nothing scripts/build.sh "$build"
    fi
  done
}

# levelRuns PRESET: a ctest run of PRESET with KELM_SIMD_LEVEL at each level, one after another.
levelRuns() {
  local preset=$1 entry level
  await "build $preset" || { notRun "$preset at every level"; return; }
  readLevels "$preset"
  for entry in "${levels[@]}"; do
    level=${entry%% *}
    if [ "${entry##* }" = yes ]; then
      ctestAt "$preset" "$level"
    else
      record "$preset at $level" "skipped (this processor lacks $level)"
    fi
  done
}

# asanRun: the asan build's tests at the widest level.
asanRun() {
  await "build asan" || { notRun "asan at the widest level"; return; }
  readLevels asan
  ctestAt asan "$widest"
}

# fuzzRuns: every fuzz target at the narrowest level, then at the widest (which the fuzz build, with
# no simd_levels, leaves to the x86_64 build to tell). Each run writes the targets' corpora, so they
# follow one another.
fuzzRuns() {
  local level
  await "build x86_64" "build fuzz" || { notRun "fuzz at the narrowest and widest levels"; return; }
  readLevels x86_64
  for level in $(printf '%s\n' "$narrowest" "$widest" | uniq); do
    ctestAt fuzz "$level"
  done
}

# emulated PROCESSOR PRESET: scripts/test-emulated.sh on PROCESSOR, with PRESET's build.
emulated() {
  await "build $2" || { notRun "emulated $1"; return; }
  step "emulated $1" firstLine scripts/test-emulated.sh "$1"
}

# packageTest: the packages' own test.
packageTest() {
  await packages || { notRun package-test; return; }
  step package-test lastLine tests/packages/test-packages.sh
}

lane builds-x86_64 buildLane x86_64 asan
lane builds-i386 buildLane i386 fuzz
lane x86_64-runs levelRuns x86_64
vmRuns=($!)
lane i386-runs levelRuns i386
vmRuns+=($!)
lane asan-run asanRun
lane fuzz-runs fuzzRuns
lane emulated-x86_64-westmere emulated x86_64-westmere x86_64
lane emulated-x86_64-haswell emulated x86_64-haswell x86_64
lane emulated-i386-pentium4 emulated i386-pentium4 i386
lane builds-packages buildLane packages
wait "${vmRuns[@]}"
lane package-test packageTest
wait

# The summary, chain by chain; a chain that recorded nothing failed.
summary=$(for chain in "${chains[@]}"; do
  cat "$logs/results/$chain" 2>/dev/null || echo "$chain: FAILED: ended without recording a step"
done)
while read -r log; do
  echo
  echo "==== $log"
  cat "$log"
done < <(sed -n 's/^[^ ].*: FAILED in .* (log: \(.*\))$/\1/p' <<<"$summary")
count() { grep -c "^[^ ][^:]*: $1" <<<"$summary" || true; }
echo
echo "Summary:"
sed 's/^/  /' <<<"$summary"
[ -z "${KELM_SKIP_VM_TESTS:-}" ] || echo "  (the real-VM tests were skipped on request: KELM_SKIP_VM_TESTS is set)"
echo "total: $(duration $((SECONDS - began))) of wall-clock time on $processors processors"
failed=$(count FAILED)
echo "steps: $(count passed) passed, $failed failed, $(count skipped) skipped"
[ "$failed" -eq 0 ]
