#!/usr/bin/env bash
# Builds and runs every test of both builds and of the asan build, then each fuzz target for a bounded
# time (about a minute in all), then builds the Debian packages and tests them, installing the amd64
# ones for real when run as root. That step comes last: while the packages are installed, the VM
# loads the installed plugin for every script that names no other.
set -euo pipefail
cd "$(dirname "$0")/.."
for preset in x86_64 i386 asan fuzz; do
  scripts/build.sh "$preset"
  ctest --preset "$preset"
done
scripts/package.sh
tests/packages/test-packages.sh
