// SPDX-License-Identifier: MIT
// The taps of weighted and shaped (ConvolutionPlan.h): the converted rows in element order, each tap
// multiplied by its weight, or under a tap shape left out, added or subtracted without a product.
//
// Each tap source's taps say what a source row becomes in its ring slot (convertRow), where the taps
// of an output row read (beginRow) and how a step of that row becomes words (words); the driver
// (StripDriver.h) asks them in that order.
//
// Included only through RowConvolutionDispatch.h by RowConvolutionLevel.cpp, which the build compiles
// for each level.
#ifndef KELM_CONVOLVE_TAPSINELEMENTORDER_H
#define KELM_CONVOLVE_TAPSINELEMENTORDER_H

#include <cstdint>
#include <cstring>

#include "../simd/LevelNamespace.h"
#include "ChannelQuotients.h"
#include "ConvolutionPlan.h"
#include "StripRing.h"

namespace kelm {
inline namespace KELM_LEVEL_NAMESPACE {
namespace {

// An empty instruction that takes every sum of a step and gives it back, after each of a 5x5 matrix's
// taps: so that the compiler keeps the vectors' chains of dependent additions side by side, where it
// would take each vector's chain from its first tap to its last before the next, and the processor
// then waits on each of the 25 additions in turn (and, at 16 lanes, where it would make the taps of
// many rows ahead and keep them on the stack). Nine additions the processor overlaps by itself; what
// each way measured is in docs/performance.md.
template <class Floats, int32_t chains>
[[gnu::always_inline]] inline void keepSideBySide(Floats (&sums)[chains]) {
    static_assert(chains == vectorsPerStep || chains == 3 * vectorsPerStep, "a step's vectors, of one channel or three");
    if constexpr (chains == vectorsPerStep) {
        __asm__("" : "+x"(sums[0]), "+x"(sums[1]), "+x"(sums[2]), "+x"(sums[3]));
    } else {
        __asm__(""
                : "+x"(sums[0]), "+x"(sums[1]), "+x"(sums[2]), "+x"(sums[3]), "+x"(sums[4]), "+x"(sums[5]),
                  "+x"(sums[6]), "+x"(sums[7]), "+x"(sums[8]), "+x"(sums[9]), "+x"(sums[10]), "+x"(sums[11]));
    }
}

// The sums of `terms` taps in element order, `termOf(k, v)` the value of tap k for chain v (a vector
// of a step, of one channel or of all three): the taps in `leftOut` not taken at all, those in
// `subtracted` subtracted, the others added; unrolled completely, so that the sums stay in registers
// and which taps begin them is known; the chains held side by side where `sideBySide`.
template <class Lanes, int32_t terms, uint32_t leftOut, uint32_t subtracted, bool sideBySide, class TermOf, int32_t chains>
[[gnu::always_inline]] inline void sumInElementOrder(TermOf termOf, typename Lanes::Floats (&sums)[chains]) {
    bool begun = false;
#pragma GCC unroll 25
    for (int32_t k = 0; k < terms; ++k) {
        if (leftOut >> k & 1) continue;
        const bool subtracts = (subtracted >> k & 1) != 0;
#pragma GCC unroll 12
        for (int32_t v = 0; v < chains; ++v) {
            const typename Lanes::Floats value = termOf(k, v);
            if (!begun) sums[v] = subtracts ? Lanes::subtract(Lanes::splatFloat(0.0f), value) : value;
            else sums[v] = subtracts ? Lanes::subtract(sums[v], value) : Lanes::add(sums[v], value);
        }
        if constexpr (sideBySide) keepSideBySide(sums);
        begun = true;
    }
    if (!begun)
        for (auto &sum : sums) sum = Lanes::splatFloat(0.0f);
}

// weighted, and shaped with `shape` an entry of tapShapes: the converted rows in element order.
template <class Lanes, int32_t radius, QuotientLoop loop, int32_t shape>
struct TapsInElementOrder {
    using Element = float;
    using Floats = typename Lanes::Floats;
    static constexpr int32_t side = 2 * radius + 1, n = side * side;
    // At 5x5 at 4 and 8 lanes the taps that would load across two lines read shifted copies.
    static constexpr bool readsShiftedCopy = n == 25 && Lanes::count < 16;
    using Geometry = Ring<Lanes, radius, Element, readsShiftedCopy ? 2 : 1>;
    using Copies = ShiftedCopies<Lanes, Geometry>;
    static constexpr bool convertsAlong = true, convertsStepsInLine = true, writesWholeSteps = false;
    // Which taps are left out, subtracted, and added without their product.
    static constexpr TapShape taken = shape >= 0 ? tapShapes[shape] : TapShape{0, 0, 0};
    static constexpr uint32_t unmultiplied = taken.zeros | taken.ones | taken.minusOnes;
    // At 5x5 the chains are held side by side and the channels taken in a loop. At 16 lanes four of a
    // 5x5 row's five taps would load across two cache lines, which costs more there than making them
    // from the row's aligned vectors; at fewer lanes the loads measured quicker. At 3x3 two of a
    // row's three taps would, and making both so measured no quicker: the middle one alone is made
    // so where the quotient is truncated, which shares the work between the loads and the shifts
    // (under the checked quotient that measured slower).
    static constexpr bool heldSideBySide = n == 25;
    static constexpr bool channelsInALoop = heldSideBySide && unmultiplied == 0;
    static constexpr bool tapsFromAlignedVectors = n == 25 && Lanes::count == 16;
    static constexpr bool middleTapsFromAlignedVectors = n == 9 && Lanes::count == 16 && loop == QuotientLoop::truncated;
    // At 5x5 at 4 and 8 lanes, where 16 registers hold them (not the 8 of the 32-bit build), the three
    // channels' twelve chains side by side: one channel's four alone wait on their additions. At 16
    // lanes the aligned vectors that the taps come from need the registers, and one channel at a time
    // measured quicker.
    static constexpr bool channelsTogether = n == 25 && Lanes::count < 16 && sizeof(void *) == 8;

    explicit TapsInElementOrder(const ConvolutionPlan &plan) : quotient(quotientLanes<Lanes>(plan)) {
        for (int32_t k = 0; k < n; ++k) weightLanes[k] = Lanes::splatFloat(plan.weights[k]);
    }
    [[gnu::always_inline]] int32_t planeSetsUsed() const { return 1; }
    [[gnu::always_inline]] void convertRow(const uint32_t *row, const StripColumns &strip, typename Geometry::Slot &slot) const {
        convertStripRow<Lanes, Geometry::planeLength>(row, strip, slot[0][0], nullptr, 0);
        if constexpr (readsShiftedCopy) Copies::ofRow(slot[0][0], strip.count);
    }
    [[gnu::always_inline]] void beginRow(const float *const (&windowRows)[side]) {
        std::memcpy(rows, windowRows, sizeof rows);
        if constexpr (readsShiftedCopy) Copies::first(rows[side - 1]);
    }
    [[gnu::always_inline]] void words(int32_t i, typename Lanes::Ints (&words)[vectorsPerStep]) const {
        if constexpr (readsShiftedCopy) Copies::ahead(rows[side - 1], i);
        if constexpr (channelsTogether) {
            Floats sums[3 * vectorsPerStep];
            sumInElementOrder<Lanes, n, taken.zeros, taken.minusOnes, heldSideBySide>(
                [&](int32_t k, int32_t chain) {
                    return term(k, chain / vectorsPerStep * Geometry::planeLength + i, chain % vectorsPerStep);
                },
                sums);
            wordsOfSums<Lanes, loop>(
                [&](int32_t c, Floats(&channelSums)[vectorsPerStep]) {
#pragma GCC unroll 4
                    for (int32_t v = 0; v < vectorsPerStep; ++v) channelSums[v] = sums[c * vectorsPerStep + v];
                },
                quotient, words);
        } else {
            wordsOfSums<Lanes, loop, channelsInALoop>(
                [&](int32_t c, Floats(&sums)[vectorsPerStep]) {
                    const int32_t at = c * Geometry::planeLength + i;
                    sumInElementOrder<Lanes, n, taken.zeros, taken.minusOnes, heldSideBySide>(
                        [&](int32_t k, int32_t v) { return term(k, at, v); }, sums);
                },
                quotient, words);
        }
    }

    // Tap k of vector v of the step at `at`, times its weight unless the shape leaves that out.
    [[gnu::always_inline]] Floats term(int32_t k, int32_t at, int32_t v) const {
        const Floats loaded = tap(rows[k / side] + at + v * Lanes::count, v, k % side);
        return (unmultiplied >> k & 1) != 0 ? loaded : Lanes::multiply(loaded, weightLanes[k]);
    }

    // The taps `column` floats on from `at`, vector v of a step, which lies on a vector's alignment
    // (each plane starts on a cache line, each step on a vector).
    [[gnu::always_inline]] static Floats tap(const float *at, int32_t v, int32_t column) {
        if constexpr (readsShiftedCopy)
            if (Copies::readBy(v)) return Lanes::loadFloats(at + Copies::offset + column);
        if constexpr (tapsFromAlignedVectors) return floatsAtColumn<Lanes>(at, 0, column);
        if constexpr (middleTapsFromAlignedVectors)
            if (column == 1) return floatsAtColumn<Lanes>(at, 0, column);
        return Lanes::loadFloats(at + column);
    }

    QuotientLanes<Lanes> quotient;
    Floats weightLanes[n];
    const float *rows[side];
};

}  // namespace
}  // namespace KELM_LEVEL_NAMESPACE
}  // namespace kelm

#endif
