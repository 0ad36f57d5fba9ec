#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Regenerates the bundled test picture and docs/gallery/, one output of every filter from it, as the
# gallery of docs/kelmfilter.md shows them, and a screenshot of KelmFilters' demo window
# (tests/vm/demo-window.sh, on a virtual X server). The random effects use a fixed seed, so that a
# rerun changes no pixel but the screenshot's, which shows the time the filter took.
set -eEuo pipefail
trap 'echo "gallery.sh: line $LINENO: \"$BASH_COMMAND\" failed (status $?)" >&2' ERR
cd "$(dirname "$0")/.."
scripts/build.sh x86_64 >/dev/null
tools=build/x86_64/tools/kelmfilter
testdata=tools/kelmfilter/testdata
picture=$testdata/test-picture.png
background=$testdata/test-background.png
gallery=docs/gallery
"$tools/make-test-picture" "$picture" "$background"
mkdir -p "$gallery"
filter() {
  local name=$1
  shift
  "$tools/kelmfilter" --seed 2004 "$@" "$picture" "$gallery/$name.png"
}
filter adjust     adjust --brightness 0.15 --contrast 0.3
filter adjust-rgb adjust-rgb --brightness 0.2,0,-0.2
filter blur5      convolve --preset blur5
filter sharpen    convolve --preset sharpen
filter edges      convolve --preset edges
filter emboss     convolve --preset emboss
filter melt       melt --intensity 4
filter bwtv       bwtv
filter colortv    colortv
filter subtract   subtract --background "$background" --threshold 0.1
squeak-runner/make-runner-image.sh >/dev/null
tests/vm/demo-window.sh squeak-runner/run-smalltalk.sh build/demo-window build/x86_64/plugin smalltalk/KelmFilters.st >/dev/null
cp build/demo-window/demo-window.png "$gallery/demo-window.png"
echo "wrote $picture, $background and $(ls "$gallery" | wc -l) pictures in $gallery/"
