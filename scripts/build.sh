#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# scripts/build.sh [PRESET...]: configures and builds each preset (default: x86_64 and i386).
set -eEuo pipefail
trap 'echo "build.sh: line $LINENO: \"$BASH_COMMAND\" failed (status $?)" >&2' ERR
cd "$(dirname "$0")/.."
presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(x86_64 i386)
for preset in "${presets[@]}"; do
  cmake --preset "$preset"
  cmake --build --preset "$preset"
done
