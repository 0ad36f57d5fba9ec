// SPDX-License-Identifier: MIT
// The loop behind every level of RowConvolution.h, written once over `Lanes`: a type of static vector
// operations, one per instruction set (simd/Sse2Lanes.h and its siblings). It keeps the ring of
// converted source rows of a strip and the step over each output row; what the step sums and how it
// divides is the call's plan (ConvolutionPlan.h), made before at the baseline level, with a loop built
// for each tap source, tap shape and quotient form.
//
// Included only by those files, each compiled for its own instruction set.
#ifndef KELM_CONVOLVE_ROWCONVOLUTIONLOOP_H
#define KELM_CONVOLVE_ROWCONVOLUTIONLOOP_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <type_traits>
#include <utility>

#include "../simd/LevelNamespace.h"
#include "RowConvolution.h"

namespace kelm {
inline namespace KELM_LEVEL_NAMESPACE {
namespace {

// Output pixels per strip, for converted source rows of `bytesPerPixel` bytes in all: the widest
// that keeps them within 128 KB (in the second-level cache, and not too deep a stack). Rows of up to
// 2048 pixels are then one strip, read and written in order, which the processor fetches ahead by
// itself. A whole number of vectors at every level.
constexpr int32_t stripPixelsFor(int32_t bytesPerPixel) {
    int32_t pixels = 2048;
    while (pixels > 256 && pixels * bytesPerPixel > 128 * 1024) pixels /= 2;
    return pixels;
}

// Vectors computed side by side.
constexpr int32_t vectorsPerStep = 4;

// The three channels of `count` words as floats, the blue field 1 read as 0 as `blue` reads it, into
// the red, green and blue planes from `planes` on, each `planeLength` floats after the last; or, given
// factors, their products with each factor, three planes per factor in the factors' order. Up to a
// vector's worth of floats past `count` are written too.
template <class Lanes, int32_t planeLength>
void convertWords(const uint32_t *words, int32_t count, float *planes, const float *factors, int32_t factorCount) {
    using Floats = typename Lanes::Floats;
    using Ints = typename Lanes::Ints;
    constexpr int32_t lanes = Lanes::count;
    const Ints one = Lanes::splatWord(1);
    Floats factorLanes[mostSharedWeights];
    for (int32_t set = 0; set < factorCount; ++set) factorLanes[set] = Lanes::splatFloat(factors[set]);
    auto convert = [&](Ints pixels, int32_t at) {
        const Floats channels[3] = {Lanes::toFloats(Lanes::template byteOfWords<2>(pixels)),
                                    Lanes::toFloats(Lanes::template byteOfWords<1>(pixels)),
                                    Lanes::toFloats(Lanes::zeroWhereEqual(Lanes::template byteOfWords<0>(pixels), one))};
        if (factorCount == 0) {
            for (int32_t c = 0; c < 3; ++c) Lanes::storeFloats(planes + c * planeLength + at, channels[c]);
        } else {
            for (int32_t set = 0; set < factorCount; ++set)
                for (int32_t c = 0; c < 3; ++c)
                    Lanes::storeFloats(planes + (3 * set + c) * planeLength + at,
                                       Lanes::multiply(channels[c], factorLanes[set]));
        }
    };
    int32_t i = 0;
    for (; i + lanes <= count; i += lanes) convert(Lanes::loadWords(words + i), i);
    if (i < count) {
        uint32_t tail[lanes] = {};
        std::memcpy(tail, words + i, static_cast<size_t>(count - i) * sizeof(uint32_t));
        convert(Lanes::loadWords(tail), i);
    }
}

// The same as 16-bit whole numbers, two vectors of words at a time. Up to two vectors' worth of
// numbers past `count` are written too.
template <class Lanes, int32_t planeLength>
void convertWords(const uint32_t *words, int32_t count, int16_t *planes, const float *, int32_t) {
    using Ints = typename Lanes::Ints;
    constexpr int32_t lanes = Lanes::count;
    const Ints one = Lanes::splat16(1);
    auto convert = [&](Ints first, Ints second, int32_t at) {
        const Ints blues = Lanes::narrowed16(Lanes::template byteOfWords<0>(first), Lanes::template byteOfWords<0>(second));
        Lanes::store16(planes + at,
                       Lanes::narrowed16(Lanes::template byteOfWords<2>(first), Lanes::template byteOfWords<2>(second)));
        Lanes::store16(planes + planeLength + at,
                       Lanes::narrowed16(Lanes::template byteOfWords<1>(first), Lanes::template byteOfWords<1>(second)));
        Lanes::store16(planes + 2 * planeLength + at, Lanes::bothNot(blues, Lanes::allOnesWhereEqual16(blues, one)));
    };
    int32_t i = 0;
    for (; i + 2 * lanes <= count; i += 2 * lanes)
        convert(Lanes::loadWords(words + i), Lanes::loadWords(words + i + lanes), i);
    if (i < count) {
        uint32_t tail[2 * lanes] = {};
        std::memcpy(tail, words + i, static_cast<size_t>(count - i) * sizeof(uint32_t));
        convert(Lanes::loadWords(tail), Lanes::loadWords(tail + lanes), i);
    }
}

// One source row as the strip of `count` pixels from column `x0` reads it, into planes as
// convertWords writes them: index j holds column x0 - radius + j, a column outside the image being
// the nearest edge column.
template <class Lanes, int32_t radius, int32_t planeLength, class Element>
void convertStripRow(const uint32_t *row, int32_t width, int32_t x0, int32_t count, Element *planes,
                     const float *factors, int32_t factorCount) {
    const int32_t first = x0 - radius < 0 ? 0 : x0 - radius;
    const int32_t last = x0 + count - 1 + radius > width - 1 ? width - 1 : x0 + count - 1 + radius;
    const int32_t firstIndex = first - (x0 - radius);
    const int32_t lastIndex = last - (x0 - radius);
    convertWords<Lanes, planeLength>(row + first, last - first + 1, planes + firstIndex, factors, factorCount);
    const int32_t planeCount = 3 * (factorCount > 0 ? factorCount : 1);
    for (int32_t p = 0; p < planeCount; ++p) {
        Element *plane = planes + p * planeLength;
        for (int32_t j = 0; j < firstIndex; ++j) plane[j] = plane[firstIndex];
        for (int32_t j = lastIndex + 1; j < count + 2 * radius; ++j) plane[j] = plane[lastIndex];
    }
}

// Each row pattern's sums over one converted source row: sums[p][c][x] is the sum over j of
// channels[c][x + j] x weights[p][j], for x below `length` (a whole number of vectors).
template <class Lanes, int32_t side, int32_t planeLength>
void sumRowPatterns(const float (&channels)[3][planeLength], int32_t length, const ConvolutionPlan &plan,
                    float (*sums)[3][planeLength]) {
    using Floats = typename Lanes::Floats;
    Floats weightLanes[mostRowPatterns][side];
    for (int32_t p = 0; p < plan.patternCount; ++p)
        for (int32_t j = 0; j < side; ++j) weightLanes[p][j] = Lanes::splatFloat(plan.patternWeights[p][j]);
    for (int32_t c = 0; c < 3; ++c)
        for (int32_t x = 0; x < length; x += Lanes::count) {
            Floats columns[side];
#pragma GCC unroll 5
            for (int32_t j = 0; j < side; ++j) columns[j] = Lanes::loadFloats(channels[c] + x + j);
            for (int32_t p = 0; p < plan.patternCount; ++p) {
                Floats sum = Lanes::multiply(columns[0], weightLanes[p][0]);
#pragma GCC unroll 4
                for (int32_t j = 1; j < side; ++j) sum = Lanes::add(sum, Lanes::multiply(columns[j], weightLanes[p][j]));
                Lanes::storeFloats(sums[p][c] + x, sum);
            }
        }
}

template <class Lanes>
struct QuotientLanes {
    typename Lanes::Floats singleFactor, reciprocal, reciprocalOffset, stepMargin;
    typename Lanes::Doubles koef, bias;
};

template <class Lanes>
QuotientLanes<Lanes> quotientLanes(const ConvolutionPlan &q) {
    return {Lanes::splatFloat(q.singleFactor), Lanes::splatFloat(q.reciprocal), Lanes::splatFloat(q.reciprocalOffset),
            Lanes::splatFloat(q.nearness + 0x1p-16f), Lanes::splatDouble(q.koef), Lanes::splatDouble(q.bias)};
}

// The truncating conversions answer INT32_MIN for NaN, infinities and whatever leaves the 32-bit
// range, as truncatedToInt32 does.
template <class Lanes, QuotientForm form>
[[gnu::always_inline]] inline typename Lanes::Ints channelValues(typename Lanes::Floats sums, const QuotientLanes<Lanes> &q) {
    if constexpr (form == QuotientForm::singleFactor) {
        return Lanes::truncated(Lanes::multiply(sums, q.singleFactor));
    } else if constexpr (form == QuotientForm::reciprocal) {
        return Lanes::truncated(Lanes::add(Lanes::multiply(sums, q.reciprocal), q.reciprocalOffset));
    } else if constexpr (form == QuotientForm::checkedReciprocal) {
        const auto quotients = Lanes::add(Lanes::multiply(sums, q.reciprocal), q.reciprocalOffset);
        // A step n = 1..255 within the nearness of a lane's f makes f + margin and f - margin
        // truncate differently: f - margin rounds up to n only from within 2^-17 of it (half the
        // spacing of floats below 256), which the margin's excess over the nearness rules out. Where
        // no lane's differ, no step is that near, and both equal the truncation of f. Other whole
        // numbers trip it too (not 0, as both truncate towards zero), which only sends that vector
        // to the double quotient.
        const auto above = Lanes::truncated(Lanes::add(quotients, q.stepMargin));
        const auto below = Lanes::truncated(Lanes::subtract(quotients, q.stepMargin));
        if (!Lanes::anyDifferent(above, below)) return above;
        return channelValues<Lanes, QuotientForm::doubles>(sums, q);
    } else {
        const auto low = Lanes::truncated(Lanes::divide(Lanes::add(Lanes::lowHalfWidened(sums), q.bias), q.koef));
        const auto high = Lanes::truncated(Lanes::divide(Lanes::add(Lanes::highHalfWidened(sums), q.bias), q.koef));
        return Lanes::joined(low, high);
    }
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

template <class Lanes, int32_t radius, QuotientForm form, TapSource source, int32_t shape = 0>
void convolveRows(const uint32_t *sourceBitsPtr, uint32_t *destBitsPtr, int32_t width, int32_t height,
                  const ConvolutionPlan &plan) {
    using Floats = typename Lanes::Floats;
    using Ints = typename Lanes::Ints;
    constexpr int32_t side = 2 * radius + 1;
    constexpr int32_t n = side * side;
    constexpr int32_t lanes = Lanes::count;
    constexpr bool byShared = source == TapSource::sharedWeights;
    constexpr bool byRowPatterns = source == TapSource::rowPatterns;
    constexpr bool byWholeNumbers = source == TapSource::wholeNumbers;
    constexpr bool byGroups = source == TapSource::weightGroups || byWholeNumbers;
    using Element = std::conditional_t<byWholeNumbers, int16_t, float>;
    // Per source row: its three channels, their products with each shared weight, or its sums under
    // each row pattern.
    constexpr int32_t planeSets = byShared ? mostSharedWeights : (byRowPatterns ? mostRowPatterns : 1);
    const int32_t planeSetsUsed = byShared ? plan.sharedCount : (byRowPatterns ? plan.patternCount : 1);
    // The taps of each output sum.
    constexpr int32_t terms = byRowPatterns ? side : n;
    constexpr int32_t step = vectorsPerStep * lanes;
    constexpr int32_t stripPixels = stripPixelsFor(side * planeSets * 3 * static_cast<int32_t>(sizeof(Element)));
    static_assert(stripPixels % step == 0, "a strip is a whole number of steps");
    // The last step of a strip reads up to 2 radius values past it, its conversion a vector more (two
    // of floats' width for whole numbers); rounded up so that every plane starts on a cache line.
    constexpr int32_t convertedPast = byWholeNumbers ? 2 * lanes : lanes;
    constexpr int32_t lineElements = 64 / static_cast<int32_t>(sizeof(Element));
    constexpr int32_t planeLength =
        (stripPixels + 2 * radius + convertedPast + lineElements - 1) / lineElements * lineElements;

    // Which taps are multiplied by their weights, left out or subtracted.
    constexpr bool byTaps = source == TapSource::weighted || source == TapSource::shaped;
    constexpr bool byShape = source == TapSource::shaped;
    constexpr uint32_t zeroTaps = byShape ? tapShapes[shape].zeros : 0;
    constexpr uint32_t unmultipliedTaps = byShape ? tapShapes[shape].zeros | tapShapes[shape].ones | tapShapes[shape].minusOnes : 0;
    constexpr uint32_t minusOneTaps = byShape ? tapShapes[shape].minusOnes : 0;
    constexpr auto multiplies = [](int32_t k) { return byTaps && (unmultipliedTaps >> k & 1) == 0; };
    constexpr auto leavesOut = [](int32_t k) { return (zeroTaps >> k & 1) != 0; };
    constexpr auto subtracts = [](int32_t k) { return (minusOneTaps >> k & 1) != 0; };
    Floats weightLanes[byTaps ? n : 1];
    if constexpr (byTaps)
        for (int32_t k = 0; k < n; ++k) weightLanes[k] = Lanes::splatFloat(plan.weights[k]);
    Floats groupWeightLanes[byGroups ? n : 1];
    Ints groupUnitLanes[byWholeNumbers ? n : 1];
    if constexpr (byWholeNumbers)
        for (int32_t g = 0; g < plan.groupCount; ++g)
            groupUnitLanes[g] = Lanes::splat16(static_cast<int16_t>(plan.groupUnits[g]));
    else if constexpr (byGroups)
        for (int32_t g = 0; g < plan.groupCount; ++g) groupWeightLanes[g] = Lanes::splatFloat(plan.groupWeights[g]);
    const Ints biasUnits = Lanes::splat16(static_cast<int16_t>(plan.biasUnits));
    const QuotientLanes<Lanes> quotientLanesOfCall = quotientLanes<Lanes>(plan);

    // Ring of the converted source rows of a strip, one per window row; under row patterns, of their
    // sums, each row converted first into `channels`.
    // Under the plain taps and whole numbers the next source row is converted a step at a time as each
    // output row is filtered, so that its loads overlap the step's arithmetic, into a ring slot of its
    // own.
    constexpr bool convertsAlong = byTaps || byWholeNumbers;
    constexpr int32_t slots = side + (convertsAlong ? 1 : 0);
    alignas(64) Element planes[slots][planeSets][3][planeLength];
    alignas(64) float channels[byRowPatterns ? 3 : 1][byRowPatterns ? planeLength : 1];
    for (int32_t x0 = 0; x0 < width; x0 += stripPixels) {
        const int32_t count = width - x0 < stripPixels ? width - x0 : stripPixels;
        const bool fetchesAhead = count < width;
        // The lanes past the strip's last pixel, computed and then dropped, read zeros rather than
        // whatever the stack held. Only that far: on a small Form clearing whole planes would cost
        // more than the filtering.
        const int32_t converted = count + 2 * radius;
        const int32_t readEnd = (count + step - 1) / step * step + 2 * radius + convertedPast;
        const int32_t planeEnd = readEnd < planeLength ? readEnd : planeLength;
        // The row sums are taken up to the end of the last step, from converted rows that reach
        // 2 radius further.
        const int32_t summedEnd = (count + step - 1) / step * step;
        if constexpr (byRowPatterns) {
            for (float *plane : channels)
                for (int32_t j = converted; j < summedEnd + 2 * radius; ++j) plane[j] = 0.0f;
        } else {
            for (auto &slot : planes)
                for (int32_t set = 0; set < planeSetsUsed; ++set)
                    for (Element *plane : slot[set])
                        for (int32_t j = converted; j < planeEnd; ++j) plane[j] = Element{0};
        }
        auto sourceRow = [&](int32_t y) {
            const int32_t row = y < 0 ? 0 : (y > height - 1 ? height - 1 : y);
            return sourceBitsPtr + static_cast<ptrdiff_t>(row) * width;
        };
        auto convertRow = [&](int32_t slot, int32_t y) {
            if constexpr (byRowPatterns) {
                convertStripRow<Lanes, radius, planeLength>(sourceRow(y), width, x0, count, channels[0], nullptr, 0);
                sumRowPatterns<Lanes, side, planeLength>(channels, summedEnd, plan, planes[slot]);
            } else {
                convertStripRow<Lanes, radius, planeLength>(sourceRow(y), width, x0, count, planes[slot][0][0],
                                                            plan.sharedWeights, byShared ? plan.sharedCount : 0);
            }
            // A strip narrower than the image reads a short run of each row, in its own page, which
            // the processor does not fetch ahead by itself: ask for the next row while this one is
            // filtered. Whole rows run in order, and asking would only slow them.
            if (!fetchesAhead) return;
            const uint32_t *next = sourceRow(y + 1);
            const int32_t first = x0 - radius < 0 ? 0 : x0 - radius;
            const int32_t last = x0 + count + radius > width ? width : x0 + count + radius;
            for (int32_t column = first; column < last; column += 16) __builtin_prefetch(next + column);
            __builtin_prefetch(next + last - 1);
        };
        for (int32_t slot = 0; slot < side; ++slot) convertRow(slot, slot - radius);
        // The columns of a strip's converted row: plane index j holds column x0 - radius + j, those
        // from firstIndex to lastIndex inside the image.
        const int32_t firstColumn = x0 - radius < 0 ? 0 : x0 - radius;
        const int32_t lastColumn = x0 + count - 1 + radius > width - 1 ? width - 1 : x0 + count - 1 + radius;
        const int32_t firstIndex = firstColumn - (x0 - radius), lastIndex = lastColumn - (x0 - radius);
        // Plane indices from `from` to below `to` of `row` into `slot`, those inside the image.
        auto convertPart = [&](const uint32_t *row, int32_t slot, int32_t from, int32_t to) {
            from = from < firstIndex ? firstIndex : from;
            to = to > lastIndex + 1 ? lastIndex + 1 : to;
            if (from < to)
                convertWords<Lanes, planeLength>(row + x0 - radius + from, to - from, planes[slot][0][0] + from, nullptr, 0);
        };
        // Window row d of the current output row lives in slot (top + d) mod slots.
        int32_t top = 0;
        for (int32_t y = 0; y < height; ++y) {
            if (y > 0 && !convertsAlong) {
                convertRow(top, y + radius);
                top = (top + 1) % side;
            }
            const int32_t nextSlot = (top + side) % slots;
            const bool convertsNext = convertsAlong && y + 1 < height;
            const uint32_t *nextRow = sourceRow(y + radius + 1);
            // Where each tap reads: its row's red plane (or that of its weight's products) and its
            // column, or a window row's sums under its pattern; a channel's plane lies a constant
            // distance after the red one.
            const Element *taps[terms];
            const Element *rows[side];
            for (int32_t d = 0; d < side; ++d) rows[d] = planes[(top + d) % slots][0][0];
            if constexpr (byGroups) {
                for (int32_t t = 0; t < plan.groupStart[plan.groupCount]; ++t)
                    taps[t] = rows[plan.groupTaps[t] / side] + plan.groupTaps[t] % side;
            } else if constexpr (byRowPatterns) {
                for (int32_t d = 0; d < side; ++d) taps[d] = planes[(top + d) % side][plan.patternOf[d]][0];
            } else {
                for (int32_t k = 0; k < n; ++k)
                    taps[k] = planes[(top + k / side) % side][byShared ? plan.sharedIndexOf[k] : 0][0] + k % side;
            }
            uint32_t *destRow = destBitsPtr + static_cast<ptrdiff_t>(y) * width + x0;
            // The lines of the next output row are asked for a step at a time, ahead of its stores,
            // which would otherwise wait for them: the frame is seldom in the cache.
            uint32_t *const nextDestRow = y + 1 < height ? destRow + width : nullptr;
            for (int32_t i = 0; i < count; i += step) {
                if (convertsNext) convertPart(nextRow, nextSlot, i, i + step);
                if (nextDestRow)
                    for (int32_t column = i; column < i + step && column < count; column += 16)
                        __builtin_prefetch(nextDestRow + column, 1);
                Ints words[vectorsPerStep];
                if constexpr (byWholeNumbers) {
                    // As the float groups below, in 16-bit lanes: half as many vectors, each sum begun
                    // with the bias.
                    constexpr int32_t wholeVectors = vectorsPerStep / 2;
                    constexpr int32_t wholeLanes = 2 * lanes;
                    Ints values[3][wholeVectors];
                    for (int32_t c = 0; c < 3; ++c) {
                        Ints sums[wholeVectors];
                        for (Ints &sum : sums) sum = biasUnits;
                        for (int32_t g = 0; g < plan.groupCount; ++g) {
                            const int32_t first = plan.groupStart[g], end = plan.groupStart[g + 1];
                            Ints groupSums[wholeVectors];
#pragma GCC unroll 2
                            for (int32_t v = 0; v < wholeVectors; ++v)
                                groupSums[v] = Lanes::load16(taps[first] + c * planeLength + i + v * wholeLanes);
                            for (int32_t t = first + 1; t < end; ++t)
#pragma GCC unroll 2
                                for (int32_t v = 0; v < wholeVectors; ++v)
                                    groupSums[v] = Lanes::added16(
                                        groupSums[v], Lanes::load16(taps[t] + c * planeLength + i + v * wholeLanes));
                            const int32_t units = plan.groupUnits[g];
#pragma GCC unroll 2
                            for (int32_t v = 0; v < wholeVectors; ++v)
                                sums[v] = units == 1    ? Lanes::added16(sums[v], groupSums[v])
                                          : units == -1 ? Lanes::subtracted16(sums[v], groupSums[v])
                                                        : Lanes::added16(sums[v], Lanes::multiplied16(groupSums[v],
                                                                                                      groupUnitLanes[g]));
                        }
#pragma GCC unroll 2
                        for (int32_t v = 0; v < wholeVectors; ++v)
                            values[c][v] = Lanes::shiftedRight16(sums[v], plan.unitShift);
                    }
#pragma GCC unroll 2
                    for (int32_t v = 0; v < wholeVectors; ++v)
                        packWords16<Lanes>(values[0][v], values[1][v], values[2][v], words + 2 * v);
                } else {
                // One channel at a time, its vectors side by side so that their chains of dependent
                // additions overlap and share each weight; unrolled completely, so that the sums stay
                // in registers.
                Ints channels[3][vectorsPerStep];
                auto term = [&](int32_t k, int32_t c, int32_t v) {
                    const float *tap;
                    if constexpr (byRowPatterns || byShared) tap = taps[k];
                    else tap = rows[k / side] + k % side;
                    const Floats loaded = Lanes::loadFloats(tap + c * planeLength + i + v * lanes);
                    return multiplies(k) ? Lanes::multiply(loaded, weightLanes[k]) : loaded;
                };
                if constexpr (byGroups) {
                    // Each group's taps added up, then multiplied by its weight (left out for 1, a
                    // subtraction for -1), and the groups added up: any order gives the exact sums.
                    for (int32_t c = 0; c < 3; ++c) {
                        Floats sums[vectorsPerStep];
#pragma GCC unroll 4
                        for (int32_t v = 0; v < vectorsPerStep; ++v) sums[v] = Lanes::splatFloat(0.0f);
                        for (int32_t g = 0; g < plan.groupCount; ++g) {
                            const int32_t first = plan.groupStart[g], end = plan.groupStart[g + 1];
                            Floats groupSums[vectorsPerStep];
#pragma GCC unroll 4
                            for (int32_t v = 0; v < vectorsPerStep; ++v)
                                groupSums[v] = Lanes::loadFloats(taps[first] + c * planeLength + i + v * lanes);
                            for (int32_t t = first + 1; t < end; ++t)
#pragma GCC unroll 4
                                for (int32_t v = 0; v < vectorsPerStep; ++v)
                                    groupSums[v] = Lanes::add(
                                        groupSums[v], Lanes::loadFloats(taps[t] + c * planeLength + i + v * lanes));
                            const float weight = plan.groupWeights[g];
                            if (weight == 1.0f) {
#pragma GCC unroll 4
                                for (int32_t v = 0; v < vectorsPerStep; ++v) sums[v] = Lanes::add(sums[v], groupSums[v]);
                            } else if (weight == -1.0f) {
#pragma GCC unroll 4
                                for (int32_t v = 0; v < vectorsPerStep; ++v)
                                    sums[v] = Lanes::subtract(sums[v], groupSums[v]);
                            } else {
                                for (int32_t v = 0; v < vectorsPerStep; ++v)
                                    sums[v] = Lanes::add(sums[v], Lanes::multiply(groupSums[v], groupWeightLanes[g]));
                            }
                        }
                        for (int32_t v = 0; v < vectorsPerStep; ++v)
                            channels[c][v] = channelValues<Lanes, form>(sums[v], quotientLanesOfCall);
                    }
                } else {
#pragma GCC unroll 3
                for (int32_t c = 0; c < 3; ++c) {
                    Floats sums[vectorsPerStep];
                    // Decided as the loop is unrolled: whether a tap has begun the sums yet.
                    bool begun = false;
#pragma GCC unroll 25
                    for (int32_t k = 0; k < terms; ++k) {
                        if (leavesOut(k)) continue;
#pragma GCC unroll 4
                        for (int32_t v = 0; v < vectorsPerStep; ++v) {
                            const Floats value = term(k, c, v);
                            if (!begun) sums[v] = subtracts(k) ? Lanes::subtract(Lanes::splatFloat(0.0f), value) : value;
                            else sums[v] = subtracts(k) ? Lanes::subtract(sums[v], value) : Lanes::add(sums[v], value);
                        }
                        begun = true;
                    }
                    if (!begun)
                        for (Floats &sum : sums) sum = Lanes::splatFloat(0.0f);
#pragma GCC unroll 4
                    for (int32_t v = 0; v < vectorsPerStep; ++v)
                        channels[c][v] = channelValues<Lanes, form>(sums[v], quotientLanesOfCall);
                }
                }
#pragma GCC unroll 4
                for (int32_t v = 0; v < vectorsPerStep; ++v)
                    words[v] = packedWords<Lanes>(channels[0][v], channels[1][v], channels[2][v]);
                }
                if (i + step <= count) {
#pragma GCC unroll 4
                    for (int32_t v = 0; v < vectorsPerStep; ++v) Lanes::storeWords(destRow + i + v * lanes, words[v]);
                } else {
                    uint32_t tail[step];
                    for (int32_t v = 0; v < vectorsPerStep; ++v) Lanes::storeWords(tail + v * lanes, words[v]);
                    std::memcpy(destRow + i, tail, static_cast<size_t>(count - i) * sizeof(uint32_t));
                }
            }
            if (convertsNext) {
                // The columns past the last step, then the edge columns.
                convertPart(nextRow, nextSlot, (count + step - 1) / step * step, lastIndex + 1);
                for (Element *plane : planes[nextSlot][0]) {
                    for (int32_t j = 0; j < firstIndex; ++j) plane[j] = plane[firstIndex];
                    for (int32_t j = lastIndex + 1; j < count + 2 * radius; ++j) plane[j] = plane[lastIndex];
                }
            }
            if (convertsAlong) top = (top + 1) % slots;
        }
    }
}

// The loop of each quotient form, in the order of QuotientForm's enumerators; then those of each tap
// source, in TapSource's, and of each tap shape.
template <class Lanes, int32_t radius, TapSource source, int32_t shape = 0>
constexpr RowConvolution loopsOfSource[] = {
    convolveRows<Lanes, radius, QuotientForm::singleFactor, source, shape>,
    convolveRows<Lanes, radius, QuotientForm::reciprocal, source, shape>,
    convolveRows<Lanes, radius, QuotientForm::checkedReciprocal, source, shape>,
    convolveRows<Lanes, radius, QuotientForm::doubles, source, shape>,
};

template <class Lanes, int32_t radius>
constexpr const RowConvolution *loopsOfPlan[] = {
    loopsOfSource<Lanes, radius, TapSource::weighted>,
    nullptr,  // shaped: by loopsOfShape
    loopsOfSource<Lanes, radius, TapSource::sharedWeights>,
    loopsOfSource<Lanes, radius, TapSource::rowPatterns>,
    loopsOfSource<Lanes, radius, TapSource::weightGroups>,
    nullptr,  // wholeNumbers: its one loop
};

template <class Lanes, int32_t radius, size_t... shapes>
constexpr const RowConvolution *loopsOfShapes(std::index_sequence<shapes...>, int32_t shape) {
    constexpr const RowConvolution *loops[] = {loopsOfSource<Lanes, radius, TapSource::shaped, shapes>...};
    return loops[shape];
}

template <class Lanes, int32_t radius>
void convolveRows(const uint32_t *sourceBitsPtr, uint32_t *destBitsPtr, int32_t width, int32_t height,
                  const ConvolutionPlan &plan) {
    if (plan.tapSource == TapSource::wholeNumbers)
        return convolveRows<Lanes, radius, QuotientForm::shifted, TapSource::wholeNumbers>(sourceBitsPtr, destBitsPtr,
                                                                                           width, height, plan);
    const RowConvolution *loops =
        plan.tapSource == TapSource::shaped
            ? loopsOfShapes<Lanes, radius>(std::make_index_sequence<radius == 1 ? tapShapeCount : 1>(), plan.tapShape)
            : loopsOfPlan<Lanes, radius>[static_cast<int32_t>(plan.tapSource)];
    loops[static_cast<int32_t>(plan.quotientForm)](sourceBitsPtr, destBitsPtr, width, height, plan);
}

}  // namespace
}  // namespace KELM_LEVEL_NAMESPACE
}  // namespace kelm

#endif
