#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Sets up, builds both libraries and kelmfilter, and embosses the bundled test picture with it.
set -eEuo pipefail
trap 'echo "demo.sh: line $LINENO: \"$BASH_COMMAND\" failed (status $?)" >&2' ERR
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
mkdir -p build/demo
picture=tools/kelmfilter/testdata/test-picture.png
output=build/demo/test-picture-emboss.png
build/x86_64/tools/kelmfilter/kelmfilter convolve --preset emboss "$picture" "$output"
echo "kelmfilter ran matrix3X3Multiplication of build/x86_64/plugin/KelmFiltersPlugin.so on $picture"
echo "and wrote $PWD/$output"
