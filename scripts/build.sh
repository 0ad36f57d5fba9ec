#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# scripts/build.sh [PRESET...]: configures and builds each preset (default: x86_64 and i386), running
# JOBS compilers at once when JOBS is set (else Ninja's default, two more than the processors).
set -eEuo pipefail
trap 'echo "build.sh: line $LINENO: \"$BASH_COMMAND\" failed (status $?)" >&2' ERR
cd "$(dirname "$0")/.."
presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(x86_64 i386)
for preset in "${presets[@]}"; do
  # A tree configured while the presets still used Unix Makefiles is configured afresh for Ninja.
  fresh=()
  if grep -qsx 'CMAKE_GENERATOR:INTERNAL=Unix Makefiles' "build/$preset/CMakeCache.txt"; then fresh=(--fresh); fi
  cmake --preset "$preset" "${fresh[@]}"
  cmake --build --preset "$preset" ${JOBS:+--parallel "$JOBS"}
done
