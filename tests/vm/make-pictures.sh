#!/bin/sh
# SPDX-License-Identifier: MIT
# make-pictures.sh DIR MAKE_TEST_PICTURE KELMFILTER: fills DIR, afresh, with what picture-files.st
# reads: a photograph-like picture of 320x200 and its empty background, and kelmfilter's result for
# each deterministic filter, named after the case of picture-files.st that makes it again (the
# filter arguments here are those of that script's cases; a named kernel's file is its name).
set -eu
dir=$1 make_test_picture=$2 kelmfilter=$3
rm -rf "$dir"
mkdir -p "$dir"
cd "$dir"
"$make_test_picture" picture.png background.png 320 200
"$kelmfilter" adjust --brightness 0.125 --contrast 0.25 picture.png adjust.png
"$kelmfilter" adjust-rgb --brightness 0.25,0,-0.25 --contrast -0.5,0.25,0.5 picture.png adjust-rgb.png
for kernel in blur sharpen edges emboss blur5 sharpen5 edges5 emboss5; do
  "$kelmfilter" convolve --preset $kernel picture.png $kernel.png
done
"$kelmfilter" subtract --background background.png --threshold 0.0625 picture.png subtract.png
