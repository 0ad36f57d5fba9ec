#!/usr/bin/env bash
# Builds and runs every test of both builds.
set -euo pipefail
cd "$(dirname "$0")/.."
for preset in x86_64 i386; do
  scripts/build.sh "$preset"
  ctest --preset "$preset"
done
