// SPDX-License-Identifier: MIT
// The taps of weightGroups and wholeNumbers (ConvolutionPlan.h): each group's taps added up and
// multiplied once, in single precision or in 16-bit whole numbers (TapsInElementOrder.h says how taps
// are asked).
//
// Included only through RowConvolutionDispatch.h by RowConvolutionLevel.cpp, which the build compiles
// for each level.
#ifndef KELM_CONVOLVE_TAPSOFWEIGHTGROUPS_H
#define KELM_CONVOLVE_TAPSOFWEIGHTGROUPS_H

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "../simd/LevelNamespace.h"
#include "ChannelQuotients.h"
#include "ConvolutionPlan.h"
#include "StripRing.h"

namespace kelm {
inline namespace KELM_LEVEL_NAMESPACE {
namespace {

// The vectors that weight groups add up in: single-precision sums, or sums of 16-bit whole numbers,
// twice as many lanes to a vector and half as many vectors to a step.
template <class Lanes>
struct FloatSums {
    using Element = float;
    using Vector = typename Lanes::Floats;
    static constexpr int32_t lanes = Lanes::count, vectors = vectorsPerStep;
    static Vector load(const float *at) { return Lanes::loadFloats(at); }
    static Vector add(Vector a, Vector b) { return Lanes::add(a, b); }
    static Vector subtract(Vector a, Vector b) { return Lanes::subtract(a, b); }
    static Vector multiply(Vector a, Vector b) { return Lanes::multiply(a, b); }
};

template <class Lanes>
struct WholeNumberSums {
    using Element = int16_t;
    using Vector = typename Lanes::Ints;
    static constexpr int32_t lanes = 2 * Lanes::count, vectors = vectorsPerStep / 2;
    static Vector load(const int16_t *at) { return Lanes::load16(at); }
    static Vector add(Vector a, Vector b) { return Lanes::added16(a, b); }
    static Vector subtract(Vector a, Vector b) { return Lanes::subtracted16(a, b); }
    static Vector multiply(Vector a, Vector b) { return Lanes::multiplied16(a, b); }
};

// The weight groups of a plan, each with the vector of the factor its taps' sum is multiplied by
// and where each tap reads.
template <class Sums>
struct WeightGroups {
    int32_t count;
    int32_t start[26];
    int32_t signs[25];
    typename Sums::Vector factors[25];
    const typename Sums::Element *taps[25];
};

// Each group's taps added up, then multiplied by its factor (left out for 1, a subtraction for -1),
// and the groups added up to `start`: for sums that are exact in any order. `channels` channels, each
// `channelStride` values after the one before, into sums[0] to sums[channels - 1] together: each
// tap's pointer read once for all of them, and their vectors' chains of additions side by side.
template <class Sums, int32_t channelStride, int32_t channels, bool pinsTapPointers>
[[gnu::always_inline]] inline void sumByWeightGroups(const WeightGroups<Sums> &groups, int32_t at,
                                                     typename Sums::Vector start,
                                                     typename Sums::Vector (*sums)[Sums::vectors]) {
    using Vector = typename Sums::Vector;
    constexpr int32_t vectors = Sums::vectors;
    // Where `pinsTapPointers`, each tap's loads at constant offsets from its own pointer; left to
    // itself the compiler keeps every vector's offset from `at` in a register of its own, which at
    // 3x3 measured slower and at 5x5 quicker.
    const auto tapAt = [&](int32_t t) {
        const typename Sums::Element *tap = groups.taps[t] + at;
        if constexpr (pinsTapPointers) __asm__("" : "+r"(tap));
        return tap;
    };
    const auto load = [](const typename Sums::Element *tap, int32_t c, int32_t v) {
        return Sums::load(tap + c * channelStride + v * Sums::lanes);
    };
#pragma GCC unroll 3
    for (int32_t c = 0; c < channels; ++c)
#pragma GCC unroll 4
        for (int32_t v = 0; v < vectors; ++v) sums[c][v] = start;
    for (int32_t g = 0; g < groups.count; ++g) {
        const int32_t first = groups.start[g], end = groups.start[g + 1];
        Vector groupSums[channels][vectors];
        const typename Sums::Element *const firstTap = tapAt(first);
#pragma GCC unroll 3
        for (int32_t c = 0; c < channels; ++c)
#pragma GCC unroll 4
            for (int32_t v = 0; v < vectors; ++v) groupSums[c][v] = load(firstTap, c, v);
        for (int32_t t = first + 1; t < end; ++t) {
            const typename Sums::Element *const tap = tapAt(t);
#pragma GCC unroll 3
            for (int32_t c = 0; c < channels; ++c)
#pragma GCC unroll 4
                for (int32_t v = 0; v < vectors; ++v) groupSums[c][v] = Sums::add(groupSums[c][v], load(tap, c, v));
        }
        const int32_t sign = groups.signs[g];
#pragma GCC unroll 3
        for (int32_t c = 0; c < channels; ++c)
#pragma GCC unroll 4
            for (int32_t v = 0; v < vectors; ++v) {
                if (sign == 1) sums[c][v] = Sums::add(sums[c][v], groupSums[c][v]);
                else if (sign == -1) sums[c][v] = Sums::subtract(sums[c][v], groupSums[c][v]);
                else sums[c][v] = Sums::add(sums[c][v], Sums::multiply(groupSums[c][v], groups.factors[g]));
            }
    }
}

// weightGroups and wholeNumbers: each group's taps of the converted rows.
template <class Lanes, int32_t radius, class Sums, QuotientLoop loop>
struct TapsOfWeightGroups {
    using Element = typename Sums::Element;
    using Vector = typename Sums::Vector;
    using Geometry = Ring<Lanes, radius, Element, 1>;
    static constexpr int32_t side = 2 * radius + 1;
    static constexpr bool byWholeNumbers = std::is_same_v<Element, int16_t>;
    // The 5x5 whole numbers' step holds too many registers to convert in line at 4 and 16 lanes: a
    // call measured quicker there, and slower at 8 lanes and everywhere else.
    static constexpr bool convertsAlong = true,
                          convertsStepsInLine = !(byWholeNumbers && radius == 2) || Lanes::count == 8,
                          writesWholeSteps = false;

    static const WeightGroupTaps &plannedGroups(const ConvolutionPlan &plan) {
        if constexpr (byWholeNumbers) return plan.taps.wholeNumbers.groups;
        else return plan.taps.weightGroups;
    }
    explicit TapsOfWeightGroups(const ConvolutionPlan &plan)
        : planned(plannedGroups(plan)), quotient(quotientLanes<Lanes>(plan)), biasUnits(Lanes::splat16(0)), unitShift(0),
          divisionFactor(Lanes::splat16(static_cast<int16_t>(plan.quotient.division.factor))),
          divisionShift(plan.quotient.division.shift) {
        groups.count = planned.count;
        std::memcpy(groups.start, planned.start, sizeof groups.start);
        std::memcpy(groups.signs, planned.signs, sizeof groups.signs);
        if constexpr (byWholeNumbers) {
            const WholeNumberTaps &whole = plan.taps.wholeNumbers;
            for (int32_t g = 0; g < planned.count; ++g) groups.factors[g] = Lanes::splat16(static_cast<int16_t>(whole.units[g]));
            biasUnits = Lanes::splat16(static_cast<int16_t>(whole.biasUnits));
            unitShift = whole.unitShift;
        } else {
            for (int32_t g = 0; g < planned.count; ++g) groups.factors[g] = Lanes::splatFloat(planned.weights[g]);
        }
    }
    [[gnu::always_inline]] int32_t planeSetsUsed() const { return 1; }
    [[gnu::always_inline]] void convertRow(const uint32_t *row, const StripColumns &strip, typename Geometry::Slot &slot) const {
        convertStripRow<Lanes, Geometry::planeLength>(row, strip, slot[0][0], nullptr, 0);
    }
    [[gnu::always_inline]] void beginRow(const Element *const (&windowRows)[side]) {
        for (int32_t t = 0; t < planned.start[planned.count]; ++t)
            groups.taps[t] = windowRows[planned.taps[t] / side] + planned.taps[t] % side;
    }
    [[gnu::always_inline]] void words(int32_t i, typename Lanes::Ints (&words)[vectorsPerStep]) const {
        if constexpr (byWholeNumbers) {
            // Each sum begun with the bias, in units, and shifted down to its channel value, or taken
            // as 0 where negative and divided by its multiplication (QuotientForm::divided); or the sum
            // as two vectors of single precision, of the even pixels and of the odd (each 16-bit sum
            // times 1 plus its neighbour times 0), whose channel values are narrowed again, which
            // saturates, and put back in order.
            Vector sums[3][Sums::vectors];
            sumByWeightGroups<Sums, Geometry::planeLength, 3, radius == 1>(groups, i, biasUnits, sums);
            Vector values[3][Sums::vectors];
#pragma GCC unroll 3
            for (int32_t c = 0; c < 3; ++c) {
#pragma GCC unroll 2
                for (int32_t v = 0; v < Sums::vectors; ++v) {
                    if constexpr (loop == QuotientLoop::shifted) {
                        values[c][v] = Lanes::shiftedRight16(sums[c][v], unitShift);
                    } else if constexpr (loop == QuotientLoop::divided) {
                        const auto dividend = Lanes::largerOf16(sums[c][v], Lanes::splat16(0));
                        values[c][v] = Lanes::shiftedRight16(Lanes::unsignedProductHighs16(dividend, divisionFactor),
                                                             divisionShift);
                    } else {
                        const auto evens = Lanes::toFloats(Lanes::halvesWeightedAndSummed(sums[c][v], Lanes::splatWord(1)));
                        const auto odds = Lanes::toFloats(Lanes::halvesWeightedAndSummed(sums[c][v], Lanes::splatWord(0x10000)));
                        const auto narrowed = Lanes::packedSigned16(channelValues<Lanes, loop>(evens, quotient),
                                                                    channelValues<Lanes, loop>(odds, quotient));
                        values[c][v] = Lanes::interleavedLow16(narrowed, Lanes::upperHalvesOfLanes(narrowed));
                    }
                }
            }
#pragma GCC unroll 2
            for (int32_t v = 0; v < Sums::vectors; ++v)
                packWords16<Lanes>(values[0][v], values[1][v], values[2][v], words + 2 * v);
        } else {
            // One channel at a time: at 4 and 8 lanes three channels' chains spilled (the 16-lane
            // levels take these sums in element order, RowConvolutionDispatch.h).
            wordsOfSums<Lanes, loop>(
                [&](int32_t c, Vector(&channelSums)[vectorsPerStep]) {
                    sumByWeightGroups<Sums, Geometry::planeLength, 1, radius == 1>(
                        groups, c * Geometry::planeLength + i, Lanes::splatFloat(0.0f), &channelSums);
                },
                quotient, words);
        }
    }

    const WeightGroupTaps &planned;
    QuotientLanes<Lanes> quotient;
    typename Lanes::Ints biasUnits;
    int32_t unitShift;
    typename Lanes::Ints divisionFactor;
    int32_t divisionShift;
    WeightGroups<Sums> groups;
};

}  // namespace
}  // namespace KELM_LEVEL_NAMESPACE
}  // namespace kelm

#endif
