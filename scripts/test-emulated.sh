#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# scripts/test-emulated.sh [PROCESSOR...]: the plugin's and kelmfilter's tests of the built x86_64 and
# i386 trees (scripts/build.sh) on processors emulated by Debian's qemu-user, each loop at the level
# the emulated processor itself answers (no KELM_SIMD_LEVEL): x86_64-westmere (SSE up to 4.2, no AVX),
# x86_64-haswell (AVX2, no AVX-512) and i386-pentium4 (SSE2 and nothing later), all three by default.
# Only a processor without a level shows an instruction of that level in code that every processor
# runs: it stops on it. And on a machine with AVX-512 the emulated Haswell is the only one whose own
# answer is AVX2.
# Each runs every test of plugin_tests and kelmfilter_tests but for two things that would cost
# minutes and reach no new code: KELM_TEST_EMULATED has the large-image convolution test take only
# its image of more than one strip (the reciprocal in every loop, across strips, edge and inner rows),
# and Haswell leaves the level tests' SSE2 cases to Westmere (KELM_TEST_LEVELS_FROM=avx2), where the
# same code runs on a processor that stops on any later instruction.
# The processors run side by side, plugin_tests as one GoogleTest shard per core in each, beside
# kelmfilter's tests, which run the tool under the same emulator. Each run's output goes to
# build/test-logs/emulated-*; a line per run says how it went, the last sums them up. Exits non-zero
# when a run failed.
set -uo pipefail
cd "$(dirname "$0")/.."
unset KELM_SIMD_LEVEL
export KELM_TEST_EMULATED=1
logs=build/test-logs
mkdir -p "$logs"
shards=$(nproc)

# count LOG WHAT: how many tests GoogleTest reported WHAT (PASSED, SKIPPED) in LOG.
count() { sed -n "s/^\[ *$2 *\] \([0-9]*\) test.*/\1/p" "$1" | grep . || echo 0; }

# emulate NAME EMULATOR CPU BUILD: both test programs of BUILD under EMULATOR as CPU; fails when one
# of them fails.
emulate() {
  local name=$1 emulator=$2 cpu=$3 build=$4 log="$logs/emulated-$1" passed=0 skipped=0 status=0
  local pids=() shard toolPid toolResult
  for ((shard = 0; shard < shards; shard++)); do
    QEMU_CPU=$cpu GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$shard \
      "$emulator" "$build/tests/plugin_tests" >"$log-plugin-$shard.log" 2>&1 &
    pids+=($!)
  done
  QEMU_CPU=$cpu KELMFILTER_TEST_EMULATOR=$(command -v "$emulator") \
    "$emulator" "$build/tools/kelmfilter/tests/kelmfilter_tests" >"$log-kelmfilter.log" 2>&1 &
  toolPid=$!
  for shard in "${!pids[@]}"; do
    if wait "${pids[$shard]}"; then
      passed=$((passed + $(count "$log-plugin-$shard.log" PASSED)))
      skipped=$((skipped + $(count "$log-plugin-$shard.log" SKIPPED)))
    else
      status=1
      echo "$name: plugin_tests shard $shard FAILED (log: $log-plugin-$shard.log)"
      tail -n 30 "$log-plugin-$shard.log"
    fi
  done
  if wait "$toolPid"; then
    toolResult="$(count "$log-kelmfilter.log" PASSED) passed"
  else
    status=1
    toolResult="FAILED (log: $log-kelmfilter.log)"
    tail -n 30 "$log-kelmfilter.log"
  fi
  echo "$name: plugin_tests $passed passed, $skipped skipped ($shards shards); kelmfilter_tests $toolResult"
  return $status
}

# run PROCESSOR: emulate as what PROCESSOR names.
run() {
  case $1 in
    x86_64-westmere) emulate "$1" qemu-x86_64 Westmere build/x86_64 ;;
    # Haswell without the system features that qemu's user mode does not emulate and would warn about
    # on every start, into the output the tests compare. glibc is kept to its SSE2 string functions,
    # whose AVX2 ones qemu runs some five times slower; the plugin asks the processor itself.
    x86_64-haswell)
      GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2,-AVX_Fast_Unaligned_Load KELM_TEST_LEVELS_FROM=avx2 \
        emulate "$1" qemu-x86_64 Haswell,-pcid,-x2apic,-tsc-deadline,-hle,-invpcid,-rtm build/x86_64 ;;
    # qemu has no Pentium 4: a Pentium III with SSE2 is one (SSE2, no SSE3).
    i386-pentium4) emulate "$1" qemu-i386 pentium3,+sse2 build/i386 ;;
  esac
}

every=(x86_64-westmere x86_64-haswell i386-pentium4)
processors=("$@")
[ ${#processors[@]} -gt 0 ] || processors=("${every[@]}")
for processor in "${processors[@]}"; do
  [[ " ${every[*]} " == *" $processor "* ]] || {
    echo "usage: test-emulated.sh [PROCESSOR...], each one of: ${every[*]}" >&2
    exit 2
  }
done
command -v qemu-x86_64 >/dev/null && command -v qemu-i386 >/dev/null || {
  echo "no qemu-x86_64 or qemu-i386: install qemu-user (scripts/setup.sh)"
  exit 1
}
total=$SECONDS
pids=()
for processor in "${processors[@]}"; do
  run "$processor" &
  pids+=($!)
done
failed=0
for pid in "${pids[@]}"; do wait "$pid" || failed=$((failed + 1)); done
echo "emulated processors: $((${#pids[@]} - failed)) of ${#pids[@]} runs passed in $((SECONDS - total)) s"
[ $failed -eq 0 ]
