#!/bin/sh
# SPDX-License-Identifier: MIT
# check-vector-levels.sh LIBRARY: fails unless every instruction with a VEX or EVEX prefix in the
# library lies in a function of a file built for a wider level: one in that level's namespace
# (kelm::avx2::, kelm::avx512::, kelm::avx512vbmi::; simd/LevelNamespace.h), or one of the entry
# points its level table names, which carry the level in their names as their files do
# (convolveRowsAvx2, RowConvolutionLevel.cpp built for AVX2). Any other function runs on every processor, so such
# an instruction there stops one without the level on an illegal instruction.
library=$1
format=$(objdump -f "$library" | sed -n 's/.*file format //p')
case $format in
  elf64-x86-64) bits=64 ;;
  elf32-i386) bits=32 ;;
  *) echo "$library: not an x86_64 or i386 library ($format)"; exit 1 ;;
esac
# The functions are told apart by the symbol table, which the build keeps.
if ! readelf -S "$library" | grep -q " \.symtab "; then
  echo "$library: no symbol table (stripped?): the functions cannot be told apart"
  exit 1
fi
objdump -d -C --insn-width=15 "$library" | awk -v bits="$bits" -v library="$library" '
  /^[0-9a-f]+ <.*>:$/ {
    function_name = substr($0, index($0, "<") + 1)
    sub(/>:$/, "", function_name)
    per_level = function_name ~ /kelm::(avx2|avx512|avx512vbmi)::/ ||
                function_name ~ /(^| )kelm::[A-Za-z0-9_]+(Avx2|Avx512|Avx512Vbmi)(<[^()]*>)?\(/
    next
  }
  /^ *[0-9a-f]+:\t/ {
    split($0, field, "\t")
    n = split(field[2], byte, " ")
    i = 1
    # Legacy prefixes, and in 64-bit code REX, may come before the opcode.
    while (i <= n && (byte[i] ~ /^(66|67|f0|f2|f3|2e|36|3e|26|64|65)$/ || (bits == 64 && byte[i] ~ /^4[0-9a-f]$/))) i++
    # C4 and C5 (VEX) or 62 (EVEX); in 32-bit code the same bytes also begin LES, LDS and BOUND.
    if (byte[i] !~ /^(c4|c5|62)$/ || field[3] ~ /^(les|lds|bound)/) next
    vector++
    if (per_level) { functions[function_name] = 1; next }
    if (!(function_name in stray)) { order[++strays] = function_name; first[function_name] = field[1] " " field[3] }
    stray[function_name]++
  }
  END {
    if (strays > 0) {
      print library ": VEX or EVEX instructions outside the per-level files, which every processor runs:"
      for (k = 1; k <= strays; k++)
        printf "  %s: %d, the first at %s\n", order[k], stray[order[k]], first[order[k]]
      exit 1
    }
    if (vector == 0) { print library ": no VEX or EVEX instruction at all: the wider levels are missing"; exit 1 }
    for (f in functions) count++
    printf "%s: %d VEX or EVEX instructions, all in the %d functions of the per-level files\n", library, vector, count
  }'
