#!/usr/bin/env bash
# Sets up, builds both libraries and runs a short demonstration of the plugin.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
build/x86_64/examples/bwtv-demo
