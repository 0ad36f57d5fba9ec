#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds x86_64, i386, asan and fuzz, then runs: every test of the x86_64 and i386 builds (the plugin's,
# kelmfilter's and the real-VM ones) once at each vector level this processor has, held there by
# KELM_SIMD_LEVEL; the asan build at the widest of them; each fuzz target for a bounded time (about a
# minute in all) at the narrowest level and again at the widest; the plugin's and kelmfilter's tests
# on emulated processors without this one's levels (scripts/test-emulated.sh); then builds the Debian
# packages and tests them, installing the amd64 ones for real when run as root. That step comes last:
# while the packages are installed, the VM loads the installed plugin for every script that names no
# other.
# Each run's output goes to build/test-logs/; a line per run says how it went, and a summary ends the
# output. Exits non-zero when a run failed.
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh x86_64 i386 asan fuzz || exit 1
logs=build/test-logs
mkdir -p "$logs"

summary=()
failed=0
# run PRESET LEVEL: one ctest run of PRESET with KELM_SIMD_LEVEL=LEVEL.
run() {
  local name="$1 at $2" log="$logs/$1-$2.log"
  local skipped=""
  if KELM_SIMD_LEVEL=$2 ctest --preset "$1" >"$log" 2>&1; then
    # Only KELM_SKIP_VM_TESTS skips a test that ctest runs; the summary says so.
    [ -z "${KELM_SKIP_VM_TESTS:-}" ] ||
      skipped="; $(grep -c 'Skipped' "$log" || true) real-VM tests skipped on request, KELM_SKIP_VM_TESTS is set"
    summary+=("$name: passed ($(grep -E '^[0-9]+% tests passed' "$log")$skipped)")
  else
    summary+=("$name: FAILED (log: $log)")
    failed=1
    cat "$log"
  fi
  sed -n '/^The following tests did not run:/,/^$/p' "$log"
  echo "${summary[-1]}"
}

mapfile -t levels < <(build/x86_64/tests/simd_levels)
narrowest=${levels[0]%% *}
widest=$(printf '%s\n' "${levels[@]}" | sed -n 's/ yes$//p' | tail -1)
for preset in x86_64 i386; do
  for entry in "${levels[@]}"; do
    level=${entry%% *}
    if [ "${entry##* }" = yes ]; then
      run "$preset" "$level"
    else
      summary+=("$preset at $level: skipped (this processor lacks $level)")
      echo "${summary[-1]}"
    fi
  done
done
run asan "$widest"
run fuzz "$narrowest"
[ "$widest" = "$narrowest" ] || run fuzz "$widest"

# step NAME COMMAND...: a run that is not a ctest preset.
step() {
  local name=$1 log="$logs/$1.log"
  shift
  if "$@" >"$log" 2>&1; then
    summary+=("$name: passed ($(tail -n 1 "$log"))")
  else
    summary+=("$name: FAILED (log: $log)")
    failed=1
    cat "$log"
  fi
  echo "${summary[-1]}"
}
step emulated scripts/test-emulated.sh
step packages scripts/package.sh
step package-test tests/packages/test-packages.sh

echo
echo "Summary:"
printf '  %s\n' "${summary[@]}"
count() { printf '%s\n' "${summary[@]}" | grep -c ": $1" || true; }
[ -z "${KELM_SKIP_VM_TESTS:-}" ] || echo "  (the real-VM tests were skipped on request: KELM_SKIP_VM_TESTS is set)"
echo "runs: $(count passed) passed, $(count FAILED) failed, $(count skipped) skipped"
exit $failed
