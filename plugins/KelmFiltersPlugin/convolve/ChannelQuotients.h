// SPDX-License-Identifier: MIT
// From channel sums to words: each quotient loop's channel values (ConvolutionPlan.h, QuotientLoop),
// the words packed from them, and a step's words from its sums channel by channel.
//
// Included only through RowConvolutionDispatch.h by RowConvolutionLevel.cpp, which the build compiles
// for each level.
#ifndef KELM_CONVOLVE_CHANNELQUOTIENTS_H
#define KELM_CONVOLVE_CHANNELQUOTIENTS_H

#include <cstdint>

#include "../simd/LevelNamespace.h"
#include "ConvolutionPlan.h"
#include "StripRing.h"

namespace kelm {
inline namespace KELM_LEVEL_NAMESPACE {
namespace {

template <class Lanes>
struct QuotientLanes {
    typename Lanes::Floats factor, offset, margin;
    typename Lanes::Doubles koef, bias;
    bool doublesOnly;
};

template <class Lanes>
QuotientLanes<Lanes> quotientLanes(const ConvolutionPlan &plan) {
    const QuotientConstants &q = plan.quotient;
    return {Lanes::splatFloat(q.factor), Lanes::splatFloat(q.offset), Lanes::splatFloat(q.margin),
            Lanes::splatDouble(plan.koef), Lanes::splatDouble(plan.bias), q.doublesOnly};
}

// The channel values of single-precision sums by the truncated or the checked loop's quotient. The
// truncating conversions answer INT32_MIN for NaN, infinities and whatever leaves the 32-bit range,
// as truncatedToInt32 does.
template <class Lanes, QuotientLoop loop>
[[gnu::always_inline]] inline typename Lanes::Ints channelValues(typename Lanes::Floats sums, const QuotientLanes<Lanes> &q) {
    static_assert(loop != QuotientLoop::shifted && loop != QuotientLoop::divided,
                  "the shifted and divided quotients are the whole numbers' own");
    if (loop == QuotientLoop::truncated || !q.doublesOnly) {
        const auto quotients = Lanes::add(Lanes::multiply(sums, q.factor), q.offset);
        if constexpr (loop == QuotientLoop::truncated) return Lanes::truncated(quotients);
        const auto above = Lanes::truncated(Lanes::add(quotients, q.margin));
        const auto below = Lanes::truncated(Lanes::subtract(quotients, q.margin));
        if (!Lanes::anyDifferent(above, below)) return above;
    }
    const auto low = Lanes::truncated(Lanes::divide(Lanes::add(Lanes::lowHalfWidened(sums), q.bias), q.koef));
    const auto high = Lanes::truncated(Lanes::divide(Lanes::add(Lanes::highHalfWidened(sums), q.bias), q.koef));
    return Lanes::joined(low, high);
}

// redgreenblue in every lane: each channel clamped to 0..255 by saturation (INT32_MIN gives 0),
// alpha 255, and a colour that is all zero written as black.
template <class Lanes>
typename Lanes::Ints packedWords(typename Lanes::Ints reds, typename Lanes::Ints greens, typename Lanes::Ints blues) {
    // Within each 128-bit lane, four pixels: 16-bit [b0..b3 r0..r3] and [g0..g3 a0..a3], then bytes
    // [b0 g0 b1 g1 b2 g2 b3 g3 r0 a0 r1 a1 r2 a2 r3 a3], then the pairs interleaved into words.
    const auto blueRed = Lanes::packedSigned16(blues, reds);
    const auto greenAlpha = Lanes::packedSigned16(greens, Lanes::splatWord(255));
    const auto bytes = Lanes::packedUnsigned8(Lanes::interleavedLow16(blueRed, greenAlpha),
                                              Lanes::interleavedHigh16(blueRed, greenAlpha));
    const auto words = Lanes::interleavedLow16(bytes, Lanes::upperHalvesOfLanes(bytes));
    return Lanes::incrementWhereEqual(words, Lanes::splatWord(0xFF000000u));
}

// The same for 16-bit channel values, two vectors of words from each vector of them.
template <class Lanes>
void packWords16(typename Lanes::Ints reds, typename Lanes::Ints greens, typename Lanes::Ints blues,
                 typename Lanes::Ints *words) {
    // Within each 128-bit lane, eight pixels: bytes [b0..b7 r0..r7] and [g0..g7 a0..a7], then
    // [b0 g0 .. b7 g7] and [r0 a0 .. r7 a7], then their pairs interleaved into words, four pixels
    // of each lane in each.
    const auto blueRed = Lanes::packedUnsigned8(blues, reds);
    const auto greenAlpha = Lanes::packedUnsigned8(greens, Lanes::splat16(255));
    const auto blueGreen = Lanes::interleavedLow8(blueRed, greenAlpha);
    const auto redAlpha = Lanes::interleavedHigh8(blueRed, greenAlpha);
    const auto low = Lanes::interleavedLow16(blueGreen, redAlpha);
    const auto high = Lanes::interleavedHigh16(blueGreen, redAlpha);
    const auto black = Lanes::splatWord(0xFF000000u);
    words[0] = Lanes::incrementWhereEqual(Lanes::firstOfInterleaved(low, high), black);
    words[1] = Lanes::incrementWhereEqual(Lanes::secondOfInterleaved(low, high), black);
}

// A step's words from single-precision sums: `sumsOf(c, sums)` makes channel c's sums of the step's
// vectors, one channel at a time so that a vector's chains of dependent additions overlap with the
// others' and share each weight, and the quotient form makes their channel values. The channels are
// unrolled unless `channelsInALoop`: where each takes many products, the loop over them costs
// nothing measurable and leaves out two thirds of the code.
template <class Lanes, QuotientLoop loop, bool channelsInALoop = false, class SumsOf>
[[gnu::always_inline]] inline void wordsOfSums(SumsOf sumsOf, const QuotientLanes<Lanes> &q,
                                               typename Lanes::Ints (&words)[vectorsPerStep]) {
    typename Lanes::Ints channels[3][vectorsPerStep];
    const auto channel = [&](int32_t c) {
        typename Lanes::Floats sums[vectorsPerStep];
        sumsOf(c, sums);
#pragma GCC unroll 4
        for (int32_t v = 0; v < vectorsPerStep; ++v) channels[c][v] = channelValues<Lanes, loop>(sums[v], q);
    };
    if constexpr (channelsInALoop) {
#pragma GCC unroll 1
        for (int32_t c = 0; c < 3; ++c) channel(c);
    } else {
#pragma GCC unroll 3
        for (int32_t c = 0; c < 3; ++c) channel(c);
    }
#pragma GCC unroll 4
    for (int32_t v = 0; v < vectorsPerStep; ++v) words[v] = packedWords<Lanes>(channels[0][v], channels[1][v], channels[2][v]);
}

}  // namespace
}  // namespace KELM_LEVEL_NAMESPACE
}  // namespace kelm

#endif
