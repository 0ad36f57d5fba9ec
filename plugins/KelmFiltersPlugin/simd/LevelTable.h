// SPDX-License-Identifier: MIT
// How a fast loop picks its level. Each kernel with fast loops declares them once, in a table beside
// its plain rule; the primitive takes the table's widest entry the machine runs, and the tests run
// every entry against the plain rule, so that a level added to a table is tested without more ado.
#ifndef KELM_SIMD_LEVELTABLE_H
#define KELM_SIMD_LEVELTABLE_H

#include <cstddef>

#include "LevelNamespace.h"
#include "SimdLevel.h"

namespace kelm {

// One loop of a table: the level it needs, and the loop. A table lists its entries narrowest first,
// the first at SimdLevel::Sse2, which both builds run.
template <class Loop>
struct LevelEntry {
    SimdLevel level;
    Loop loop;
};

inline namespace KELM_LEVEL_NAMESPACE {

// The widest entry of `levels` at or below `level`.
template <class Loop, size_t n>
constexpr Loop loopAtLevel(const LevelEntry<Loop> (&levels)[n], SimdLevel level) {
    Loop chosen = levels[0].loop;
    for (const LevelEntry<Loop> &entry : levels)
        if (entry.level <= level) chosen = entry.loop;
    return chosen;
}

template <class Loop, size_t n>
Loop machineLoop(const LevelEntry<Loop> (&levels)[n]) {
    return loopAtLevel(levels, machineSimdLevel());
}

}  // namespace KELM_LEVEL_NAMESPACE

}  // namespace kelm

#endif
