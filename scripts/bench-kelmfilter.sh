#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# scripts/bench-kelmfilter.sh: kelmfilter on photographs, against vips, and its batches on several cores.
#
# Builds the x86_64 kelmfilter, makes the photographs with ImageMagick in a scratch directory (none
# is kept), then:
#   1. PNG: an 8000x6000 JPEG written as PNG by `kelmfilter convert` and by `vips copy`, each
#      KELM_BENCH_REPEATS times (default 3) in turn, pinned with taskset to core KELM_BENCH_CORE
#      (default: the last one); the median times and the file sizes;
#   2. batches: 30 JPEGs of 4096x2304 through `bwtv`, `colortv` and `melt` with --seed, and through
#      `convolve --preset blur`, with -j N for N in KELM_BENCH_JOBS (default "1 2 4 8"), each
#      KELM_BENCH_REPEATS times pinned to N cores (0 to N-1); the median time against -j 1's, and
#      whether the files are the same as -j 1's.
# Other work on the machine only makes a run slower: read the ratios within one run, and repeat a run
# whose yardstick moved.
set -euo pipefail
cd "$(dirname "$0")/.."
core=${KELM_BENCH_CORE:-$(($(nproc) - 1))}
repeats=${KELM_BENCH_REPEATS:-3}
jobs=${KELM_BENCH_JOBS:-1 2 4 8}
cmake --preset x86_64 >/dev/null
cmake --build --preset x86_64 --target kelmfilter >/dev/null
k=$PWD/build/x86_64/tools/kelmfilter/kelmfilter
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"

# A photograph's stand-in: a plasma fractal, enlarged, with a camera's grain.
photo() {  # photo SEED WIDTH HEIGHT FILE
  convert -seed "$1" -size "$(($2 / 4))x$(($3 / 4))" plasma:fractal -resize "$2x$3!" -attenuate 0.25 \
    +noise Gaussian -quality 92 "$4"
}
median() { sort -n | awk '{ t[NR] = $1 } END { print t[int((NR + 1) / 2)] }'; }
seconds() {  # seconds COMMAND...: the wall-clock time it takes
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}

echo "Processor: $(lscpu | sed -n 's/^Model name: *//p'), $(nproc) processors; vips $(vips --version)"
photo 1 8000 6000 photo.jpg
echo
echo "1. An 8000x6000 JPEG ($(stat -c %s photo.jpg) bytes) to PNG on core $core, $repeats runs each:"
: > kelmfilter.times
: > vips.times
for _ in $(seq "$repeats"); do
  seconds taskset -c "$core" "$k" convert photo.jpg kelmfilter.png >> kelmfilter.times
  seconds taskset -c "$core" env VIPS_CONCURRENCY=1 vips copy photo.jpg vips.png >> vips.times
done
kt=$(median < kelmfilter.times)
vt=$(median < vips.times)
ks=$(stat -c %s kelmfilter.png)
vs=$(stat -c %s vips.png)
printf '   kelmfilter convert photo.jpg out.png   %6.2f s  %11d bytes\n' "$kt" "$ks"
printf '   vips copy photo.jpg out.png            %6.2f s  %11d bytes\n' "$vt" "$vs"
printf '   kelmfilter: %.2fx the time of vips, %.2fx the size\n' "$(echo "$kt / $vt" | bc -l)" \
  "$(echo "$ks / $vs" | bc -l)"

echo
echo "2. Batches of 30 JPEGs of 4096x2304 (-j N on cores 0 to N-1):"
mkdir in
for i in $(seq 1 30); do photo "$i" 4096 2304 "in/$(printf 'p%02d' "$i").jpg"; done
for filter in "bwtv" "colortv" "melt --intensity 2" "convolve --preset blur"; do
  name=${filter%% *}
  for n in $jobs; do
    for _ in $(seq "$repeats"); do
      rm -rf "out-$n"
      seconds taskset -c "0-$((n - 1))" "$k" --seed 2004 $filter in/*.jpg -o "out-$n" -j "$n"
    done > batch.times
    t=$(median < batch.times)
    [ "$n" = 1 ] && t1=$t
    same=yes
    [ "$n" = 1 ] || diff -rq out-1 "out-$n" >/dev/null || same=NO
    printf '   %-8s -j %-2s %7.2f s  %5.2fx -j 1 (target %4.1fx)  files as -j 1: %s\n' "$name" "$n" "$t" \
      "$(echo "$t1 / $t" | bc -l)" "$(echo "0.6 * $n" | bc -l)" "$same"
  done
  rm -rf out-*
done
