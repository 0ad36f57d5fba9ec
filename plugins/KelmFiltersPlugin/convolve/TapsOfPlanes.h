// SPDX-License-Identifier: MIT
// The taps of sharedWeights and rowPatterns (ConvolutionPlan.h): planes made as each source row is
// converted (its products with each distinct weight, or its sums under each distinct matrix row),
// whose taps are then added in element order (TapsInElementOrder.h says how taps are asked).
//
// Included only through RowConvolutionDispatch.h by RowConvolutionLevel.cpp, which the build compiles
// for each level.
#ifndef KELM_CONVOLVE_TAPSOFPLANES_H
#define KELM_CONVOLVE_TAPSOFPLANES_H

#include <cstdint>

#include "../simd/LevelNamespace.h"
#include "ChannelQuotients.h"
#include "ConvolutionPlan.h"
#include "StripRing.h"
#include "TapsInElementOrder.h"

namespace kelm {
inline namespace KELM_LEVEL_NAMESPACE {
namespace {

// A step's words from the sums of `terms` taps in element order, `termOf(at, k, v)` tap k's value for
// vector v of a step whose channel begins at `at` in each plane.
template <class Lanes, QuotientLoop loop, int32_t planeLength, int32_t terms, class TermOf>
[[gnu::always_inline]] inline void wordsOfTerms(TermOf termOf, int32_t i, const QuotientLanes<Lanes> &q,
                                                typename Lanes::Ints (&words)[vectorsPerStep]) {
    wordsOfSums<Lanes, loop>(
        [&](int32_t c, typename Lanes::Floats(&sums)[vectorsPerStep]) {
            const int32_t at = c * planeLength + i;
            sumInElementOrder<Lanes, terms, 0, 0, terms == 25>([&](int32_t k, int32_t v) { return termOf(at, k, v); },
                                                               sums);
        },
        q, words);
}

// A step's words from taps that each read a plane of their own values (a weight's products, or a
// row pattern's sums), added in element order.
template <class Lanes, QuotientLoop loop, int32_t planeLength, int32_t terms>
[[gnu::always_inline]] inline void wordsOfTapPlanes(const float *const (&taps)[terms], int32_t i,
                                                    const QuotientLanes<Lanes> &q,
                                                    typename Lanes::Ints (&words)[vectorsPerStep]) {
    wordsOfTerms<Lanes, loop, planeLength, terms>(
        [&](int32_t at, int32_t k, int32_t v) { return Lanes::loadFloats(taps[k] + at + v * Lanes::count); }, i, q,
        words);
}

// Whether a level has a fused multiply-add (multipliedAdded).
template <class Lanes, class = void>
constexpr bool fusesMultiplyAdd = false;
template <class Lanes>
constexpr bool fusesMultiplyAdd<Lanes, decltype(Lanes::multipliedAdded(Lanes::splatFloat(0.0f), Lanes::splatFloat(0.0f),
                                                                      Lanes::splatFloat(0.0f)),
                                                void())> = true;

// sharedWeights: each source row's products with each distinct weight, added in element order.
template <class Lanes, QuotientLoop loop>
struct TapsOfSharedWeights {
    using Element = float;
    using Floats = typename Lanes::Floats;
    using Geometry = Ring<Lanes, 2, Element, mostSharedWeights>;
    static constexpr int32_t side = 5, n = 25;
    static constexpr bool convertsAlong = false, convertsStepsInLine = false, writesWholeSteps = false;

    // Where every window row reads one plane, as under a single weight, its taps are taken from
    // vectors loaded on the plane's lines, each line once, where the columns right of the first would
    // each load across two lines; the other kernels load each tap.
    static constexpr bool loadsLines = takesFloatsAcross<Lanes>;

    explicit TapsOfSharedWeights(const ConvolutionPlan &plan)
        : shared(plan.taps.sharedWeights), quotient(quotientLanes<Lanes>(plan)) {
        rowsReadOnePlane = true;
        for (int32_t k = 0; k < n; ++k) rowsReadOnePlane &= shared.indexOf[k] == shared.indexOf[k / side * side];
    }
    [[gnu::always_inline]] int32_t planeSetsUsed() const { return shared.count; }
    [[gnu::always_inline]] void convertRow(const uint32_t *row, const StripColumns &strip, typename Geometry::Slot &slot) const {
        convertStripRow<Lanes, Geometry::planeLength>(row, strip, slot[0][0], shared.weights, shared.count);
    }
    [[gnu::always_inline]] void beginRow(const float *const (&windowRows)[side]) {
        for (int32_t k = 0; k < n; ++k)
            taps[k] = windowRows[k / side] + shared.indexOf[k] * 3 * Geometry::planeLength + k % side;
    }
    [[gnu::always_inline]] void words(int32_t i, typename Lanes::Ints (&words)[vectorsPerStep]) const {
        if constexpr (loadsLines) {
            if (rowsReadOnePlane) {
                return wordsOfTerms<Lanes, loop, Geometry::planeLength, n>(
                    [&](int32_t at, int32_t k, int32_t v) {
                        return floatsAtColumn<Lanes>(taps[k / side * side] + at + v * Lanes::count, v * Lanes::count,
                                                     k % side);
                    },
                    i, quotient, words);
            }
        }
        wordsOfTapPlanes<Lanes, loop, Geometry::planeLength>(taps, i, quotient, words);
    }

    const SharedWeightTaps &shared;
    QuotientLanes<Lanes> quotient;
    const float *taps[n];
    bool rowsReadOnePlane;
};

// rowPatterns: each source row's sums under each distinct matrix row, made as it is converted, and
// one of them per window row.
template <class Lanes, QuotientLoop loop>
struct TapsOfRowPatterns {
    using Element = float;
    using Floats = typename Lanes::Floats;
    // Every source row's sums are written as it is converted and read back by five output rows: in
    // strips narrow enough to stay in about the first-level cache, which the widest strips' sums
    // overflow (their stores then wait on the second-level cache).
    using Geometry = Ring<Lanes, 2, Element, mostRowPatterns, 48 * 1024>;
    static constexpr int32_t side = 5;
    // Its sums are made for whole steps, in every slot.
    static constexpr bool convertsAlong = false, convertsStepsInLine = false, writesWholeSteps = true;

    explicit TapsOfRowPatterns(const ConvolutionPlan &plan) : rows(plan.taps.rowPatterns), quotient(quotientLanes<Lanes>(plan)) {}
    [[gnu::always_inline]] int32_t planeSetsUsed() const { return rows.count; }
    // The sums are taken up to the end of the strip's last step, from the converted row, which reaches
    // 2 radius further: read as zeros past the row's last index, rather than whatever the stack held.
    [[gnu::always_inline]] void convertRow(const uint32_t *row, const StripColumns &strip, typename Geometry::Slot &slot) {
        constexpr int32_t step = Geometry::step;
        const int32_t summedEnd = (strip.count + step - 1) / step * step;
        for (float *plane : channels)
            for (int32_t j = strip.indexEnd; j < summedEnd + side - 1; ++j) plane[j] = 0.0f;
        convertStripRow<Lanes, Geometry::planeLength>(row, strip, channels[0], nullptr, 0);
        // Locals, which the stores below cannot be taken to change.
        const int32_t patternCount = rows.count;
        Floats weightLanes[mostRowPatterns][side];
        for (int32_t p = 0; p < patternCount; ++p)
            for (int32_t j = 0; j < side; ++j) weightLanes[p][j] = Lanes::splatFloat(rows.weights[p][j]);
        // A line at a time, so that each vector's place in its line is known (floatsAtColumn).
        constexpr int32_t lineFloats = lineBytes / static_cast<int32_t>(sizeof(float));
        static_assert(step % lineFloats == 0 && lineFloats % Lanes::count == 0, "whole lines of whole vectors");
        for (int32_t c = 0; c < 3; ++c)
            for (int32_t line = 0; line < summedEnd; line += lineFloats)
#pragma GCC unroll 4
                for (int32_t offset = 0; offset < lineFloats; offset += Lanes::count) {
                    const int32_t x = line + offset;
                    Floats columns[side];
#pragma GCC unroll 5
                    for (int32_t j = 0; j < side; ++j) columns[j] = floatsAtColumn<Lanes>(channels[c] + x, offset, j);
                    for (int32_t p = 0; p < patternCount; ++p) {
                        Floats sum = Lanes::multiply(columns[0], weightLanes[p][0]);
#pragma GCC unroll 4
                        for (int32_t j = 1; j < side; ++j) {
                            // Every product and partial sum is exact (the rule's), so a fused
                            // multiply-add gives the same sums.
                            if constexpr (fusesMultiplyAdd<Lanes>) sum = Lanes::multipliedAdded(columns[j], weightLanes[p][j], sum);
                            else sum = Lanes::add(sum, Lanes::multiply(columns[j], weightLanes[p][j]));
                        }
                        Lanes::storeFloats(slot[p][c] + x, sum);
                    }
                }
    }
    [[gnu::always_inline]] void beginRow(const float *const (&windowRows)[side]) {
        for (int32_t d = 0; d < side; ++d) taps[d] = windowRows[d] + rows.patternOf[d] * 3 * Geometry::planeLength;
    }
    [[gnu::always_inline]] void words(int32_t i, typename Lanes::Ints (&words)[vectorsPerStep]) const {
        wordsOfTapPlanes<Lanes, loop, Geometry::planeLength>(taps, i, quotient, words);
    }

    const RowPatternTaps &rows;
    QuotientLanes<Lanes> quotient;
    const float *taps[side];
    alignas(64) float channels[3][Geometry::planeLength];
};

}  // namespace
}  // namespace KELM_LEVEL_NAMESPACE
}  // namespace kelm

#endif
