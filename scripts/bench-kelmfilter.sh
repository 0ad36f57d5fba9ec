#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# scripts/bench-kelmfilter.sh: kelmfilter on photographs against vips, time and peak memory, and its
# batches on several cores.
#
# Installs what it needs (scripts/setup.sh: vips, ImageMagick, GNU time among the rest; skipped
# with KELM_BENCH_SKIP_SETUP=1), builds the x86_64 kelmfilter, makes the photographs with ImageMagick
# in a scratch directory (none is kept), then:
#   1. one 8000x6000 JPEG, each job KELM_BENCH_REPEATS times (default 3) in turn with vips's, pinned
#      with taskset to core KELM_BENCH_CORE (default: the last this script may run on), vips with
#      VIPS_CONCURRENCY=1: `convert` to PNG against `vips copy`, `convolve --preset blur5` to PNG and
#      to JPEG (quality 90, colour at full resolution) against `vips conv` with blur5's 5x5 matrix of
#      whole numbers; the median wall time and the median peak resident memory (GNU time's maximum
#      resident set size) of each, and kelmfilter's against vips's (and the two PNG files' sizes);
#      then `melt`, which holds the whole picture, alone;
#   2. batches of 30 JPEGs of 4096x2304 through `bwtv`, `colortv` and `melt` with --seed, and through
#      `convolve --preset blur`, with -j N for N in KELM_BENCH_JOBS (default: 1, 2, 4, 8 and the
#      number of cores) on the first N of the cores KELM_BENCH_CORES (default: those this script may
#      run on), KELM_BENCH_REPEATS rounds of every -j in turn; the median time against -j 1's, and
#      whether the files are the same as -j 1's; then the default -j on all those cores, with the peak of the memory
#      of all its processes together (their proportional set sizes, summed every 20 ms) beside what
#      kelmfilter reckons each worker needs.
# Other work on the machine only makes a run slower: read the ratios within one run, and repeat a run
# whose yardstick moved.
set -euo pipefail
cd "$(dirname "$0")/.."
[ "${KELM_BENCH_SKIP_SETUP:-0}" = 1 ] || scripts/setup.sh
allowed=$(taskset -cp $$ | sed 's/.*: //')
cores=${KELM_BENCH_CORES:-$allowed}
# The cores as a list, one a line: 0-3,8 is 0 1 2 3 8.
core_list() { tr ',' '\n' <<<"$1" | awk -F- '{ for (c = $1; c <= ($2 == "" ? $1 : $2); c++) print c }'; }
mapfile -t core_array < <(core_list "$cores")
core=${KELM_BENCH_CORE:-$(core_list "$allowed" | tail -1)}
repeats=${KELM_BENCH_REPEATS:-3}
jobs=${KELM_BENCH_JOBS:-$(printf '%s\n' 1 2 4 8 "${#core_array[@]}" | awk -v n="${#core_array[@]}" '$1 <= n' | sort -nu | tr '\n' ' ')}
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
# measure COMMAND...: "SECONDS KILOBYTES", the wall time and the peak resident memory of one run.
measure() {
  /usr/bin/time -f '%e %M' -o measured "$@" >/dev/null
  cat measured
}
seconds() { measure "$@" | cut -d' ' -f1; }

echo "Processor: $(lscpu | sed -n 's/^Model name: *//p'), $(nproc) processors; vips $(vips --version)"
photo 1 8000 6000 photo.jpg
printf '5 5 256 0\n1 4 6 4 1\n4 16 24 16 4\n6 24 36 24 6\n4 16 24 16 4\n1 4 6 4 1\n' > blur5.mat

echo
echo "1. An 8000x6000 JPEG ($(stat -c %s photo.jpg) bytes) on core $core, $repeats runs each (median time, median peak memory):"
# pair NAME "KELMFILTER ARGUMENTS" "VIPS ARGUMENTS": the two in turn, then the medians and ratios.
pair() {
  local name=$1 ours=$2 theirs=$3
  : > ours.runs
  : > theirs.runs
  for _ in $(seq "$repeats"); do
    # shellcheck disable=SC2086
    measure taskset -c "$core" "$k" $ours >> ours.runs
    # shellcheck disable=SC2086
    measure taskset -c "$core" env VIPS_CONCURRENCY=1 vips $theirs >> theirs.runs
  done
  local ot om tt tm
  ot=$(cut -d' ' -f1 ours.runs | median)
  om=$(cut -d' ' -f2 ours.runs | median)
  tt=$(cut -d' ' -f1 theirs.runs | median)
  tm=$(cut -d' ' -f2 theirs.runs | median)
  printf '   %-26s kelmfilter %s: %6.2f s %7.1f MB | vips %s: %6.2f s %7.1f MB | time %.2fx, memory %.2fx\n' "$name" \
    "$ours" "$ot" "$(echo "$om / 1000" | bc -l)" "$theirs" "$tt" "$(echo "$tm / 1000" | bc -l)" \
    "$(echo "$ot / $tt" | bc -l)" "$(echo "$om / $tm" | bc -l)"
}
pair "convert to PNG" "convert photo.jpg k.png" "copy photo.jpg v.png"
printf '   %-26s kelmfilter %d bytes, vips %d bytes: %.2fx\n' "PNG file" "$(stat -c %s k.png)" "$(stat -c %s v.png)" \
  "$(echo "$(stat -c %s k.png) / $(stat -c %s v.png)" | bc -l)"
pair "convolve blur5 to PNG" "convolve --preset blur5 photo.jpg k.png" "conv photo.jpg v.png blur5.mat --precision integer"
pair "convolve blur5 to JPEG" "convolve --preset blur5 photo.jpg k.jpg" \
  "conv photo.jpg v.jpg[Q=90,subsample_mode=off] blur5.mat --precision integer"
: > melt.runs
for _ in $(seq "$repeats"); do measure taskset -c "$core" "$k" --seed 1 melt photo.jpg k.png >> melt.runs; done
printf '   %-26s kelmfilter melt photo.jpg k.png: %6.2f s %7.1f MB (the whole picture: 4 bytes a pixel)\n' "melt to PNG" \
  "$(cut -d' ' -f1 melt.runs | median)" "$(echo "$(cut -d' ' -f2 melt.runs | median) / 1000" | bc -l)"

echo
echo "2. Batches of 30 JPEGs of 4096x2304 (-j N on the first N of cores $cores):"
mkdir in
for i in $(seq 1 30); do photo "$i" 4096 2304 "in/$(printf 'p%02d' "$i").jpg"; done
for filter in "bwtv" "colortv" "melt --intensity 2" "convolve --preset blur"; do
  name=${filter%% *}
  # Every -j once in each round, so that the machine's drift moves them alike.
  for _ in $(seq "$repeats"); do
    for n in $jobs; do
      on=$(printf '%s\n' "${core_array[@]:0:$n}" | paste -sd,)
      rm -rf "out-$n"
      # shellcheck disable=SC2086
      seconds taskset -c "$on" "$k" --seed 2004 $filter in/*.jpg -o "out-$n" -j "$n" >> "batch-$n.times"
    done
  done
  t1=$(median < batch-1.times)
  for n in $jobs; do
    t=$(median < "batch-$n.times")
    same=yes
    [ "$n" = 1 ] || diff -rq out-1 "out-$n" >/dev/null || same=NO
    printf '   %-8s -j %-2s %7.2f s  %5.2fx -j 1 (target %4.1fx)  files as -j 1: %s\n' "$name" "$n" "$t" \
      "$(echo "$t1 / $t" | bc -l)" "$(echo "0.8 * $n" | bc -l)" "$same"
  done
  rm -rf out-[0-9]* batch-*.times
done

# peak COMMAND...: runs it and prints the peak of the proportional set sizes of it and its
# children together, in kilobytes, sampled every 20 ms.
peak() {
  "$@" >/dev/null &
  local pid=$!
  python3 - "$pid" <<'PYTHON'
import os, sys, time
root, peak = int(sys.argv[1]), 0
def tree():
    pids = {root}
    for entry in os.listdir('/proc'):
        if entry.isdigit():
            try:
                with open(f'/proc/{entry}/stat') as stat:
                    if int(stat.read().rsplit(')', 1)[1].split()[1]) == root: pids.add(int(entry))
            except OSError:
                pass
    return pids
while True:
    total = 0
    for pid in tree():
        try:
            with open(f'/proc/{pid}/smaps_rollup') as rollup:
                total += sum(int(line.split()[1]) for line in rollup if line.startswith('Pss:'))
        except OSError:
            pass
    peak = max(peak, total)
    try:
        with open(f'/proc/{root}/stat') as stat:
            if stat.read().rsplit(')', 1)[1].split()[0] == 'Z': break
    except OSError:
        break
    time.sleep(0.02)
print(peak)
PYTHON
  # The command's own status, so that a batch that failed stops the script rather than give a figure.
  wait "$pid"
}
echo
echo "   The default -j on cores $cores: the peak memory of the whole batch, all its processes together:"
for filter in "convolve --preset blur" "bwtv" "melt --intensity 2"; do
  name=${filter%% *}
  # What kelmfilter reckons a worker needs, from the message that refuses a picture past --max-pixels.
  # shellcheck disable=SC2086
  need=$({ "$k" --max-pixels 1 $filter in/p01.jpg need.png 2>&1 || true; } | sed -n 's/.* needs \([0-9]*\) MB of memory.*/\1/p')
  rm -rf out-default
  # shellcheck disable=SC2086
  kb=$(peak taskset -c "$cores" "$k" --seed 2004 $filter in/*.jpg -o out-default)
  workers=$(taskset -c "$cores" nproc)
  printf '   %-8s %d workers: peak %6.1f MB; kelmfilter reckons %d MB a worker, %d MB for %d\n' "$name" "$workers" \
    "$(echo "$kb / 1000" | bc -l)" "$need" "$((need * workers))" "$workers"
done
