#!/usr/bin/env bash
# Builds and runs every test of both builds and of the asan build, then each fuzz target for a bounded
# time (about a minute in all).
set -euo pipefail
cd "$(dirname "$0")/.."
for preset in x86_64 i386 asan fuzz; do
  scripts/build.sh "$preset"
  ctest --preset "$preset"
done
