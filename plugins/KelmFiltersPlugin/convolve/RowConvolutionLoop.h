// SPDX-License-Identifier: MIT
// The loop behind every level of RowConvolution.h, written once over `Lanes` (simd/Lanes.h). The
// driver, convolveRowsWith, keeps a strip's ring of converted source rows, converts or fetches the
// next row ahead and stores each step's words; the taps of each tap source (ConvolutionPlan.h), a
// small step each, make those words from the ring. The plan, made before at the baseline level,
// says which taps and which quotient form a call runs, and only what its rules can choose is built.
//
// Included only by RowConvolutionLevel.cpp, which the build compiles for each level.
#ifndef KELM_CONVOLVE_ROWCONVOLUTIONLOOP_H
#define KELM_CONVOLVE_ROWCONVOLUTIONLOOP_H

#include <cstddef>
#include <cstdint>
#include <cstring>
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

// Vectors of pixels computed side by side.
constexpr int32_t vectorsPerStep = 4;

// The ring of a tap source whose converted rows hold `planeSets` sets of three planes of `Element`:
// how wide its strips are and how long each plane.
template <class Lanes, int32_t radius, class Element, int32_t planeSets>
struct Ring {
    static constexpr int32_t side = 2 * radius + 1;
    static constexpr int32_t step = vectorsPerStep * Lanes::count;
    static constexpr int32_t stripPixels =
        stripPixelsFor(side * planeSets * 3 * static_cast<int32_t>(sizeof(Element)));
    static_assert(stripPixels % step == 0, "a strip is a whole number of steps");
    // A conversion writes up to a vector past its words (two of floats' width for 16-bit numbers).
    static constexpr int32_t convertedPast = (sizeof(Element) == 2 ? 2 : 1) * Lanes::count;
    // The last step of a strip reads up to 2 radius values past it, its conversion convertedPast
    // more; rounded up so that every plane starts on a cache line.
    static constexpr int32_t lineElements = 64 / static_cast<int32_t>(sizeof(Element));
    static constexpr int32_t planeLength =
        (stripPixels + 2 * radius + convertedPast + lineElements - 1) / lineElements * lineElements;
    // Sets of three planes, one plane per channel, red first: what a source row becomes.
    using Slot = Element[planeSets][3][planeLength];
};

// The columns of one strip, the one statement of them that conversion, fetching ahead and the edge
// fill take: output columns x0 to x0 + count - 1, whose taps read plane indices 0 to
// indexEnd - 1. Index j holds source column x0 - radius + j: those from firstIndex to lastIndex lie
// inside the image (columns first to last), the others repeat the nearest edge column.
struct StripColumns {
    int32_t x0, count;
    int32_t first, last;
    int32_t firstIndex, lastIndex;
    int32_t indexEnd;
};

template <int32_t radius>
StripColumns stripColumnsOf(int32_t width, int32_t x0, int32_t count) {
    const int32_t first = x0 - radius < 0 ? 0 : x0 - radius;
    const int32_t last = x0 + count - 1 + radius > width - 1 ? width - 1 : x0 + count - 1 + radius;
    return {x0, count, first, last, first - (x0 - radius), last - (x0 - radius), count + 2 * radius};
}

template <class Element>
void fillEdges(Element *plane, const StripColumns &strip) {
    for (int32_t j = 0; j < strip.firstIndex; ++j) plane[j] = plane[strip.firstIndex];
    for (int32_t j = strip.lastIndex + 1; j < strip.indexEnd; ++j) plane[j] = plane[strip.lastIndex];
}

// The three channels of a vector of words as floats, the blue field 1 read as 0 as `blue` reads it.
template <class Lanes>
[[gnu::always_inline]] inline void channelsOf(typename Lanes::Ints pixels, typename Lanes::Floats (&channels)[3]) {
    channels[0] = Lanes::toFloats(Lanes::template byteOfWords<2>(pixels));
    channels[1] = Lanes::toFloats(Lanes::template byteOfWords<1>(pixels));
    channels[2] = Lanes::toFloats(Lanes::zeroWhereEqual(Lanes::template byteOfWords<0>(pixels), Lanes::splatWord(1)));
}

// Those of `Lanes::count` words into the red, green and blue planes at `planes`, each `planeLength`
// floats after the last.
template <class Lanes, int32_t planeLength>
[[gnu::always_inline]] inline void convertVector(const uint32_t *words, float *planes) {
    typename Lanes::Floats channels[3];
    channelsOf<Lanes>(Lanes::loadWords(words), channels);
    for (int32_t c = 0; c < 3; ++c) Lanes::storeFloats(planes + c * planeLength, channels[c]);
}

// The same as 16-bit whole numbers, for twice as many words (the numbers' vector).
template <class Lanes, int32_t planeLength>
[[gnu::always_inline]] inline void convertVector(const uint32_t *words, int16_t *planes) {
    using Ints = typename Lanes::Ints;
    const Ints first = Lanes::loadWords(words), second = Lanes::loadWords(words + Lanes::count);
    const Ints blues = Lanes::narrowed16(Lanes::template byteOfWords<0>(first), Lanes::template byteOfWords<0>(second));
    Lanes::store16(planes, Lanes::narrowed16(Lanes::template byteOfWords<2>(first), Lanes::template byteOfWords<2>(second)));
    Lanes::store16(planes + planeLength,
                   Lanes::narrowed16(Lanes::template byteOfWords<1>(first), Lanes::template byteOfWords<1>(second)));
    Lanes::store16(planes + 2 * planeLength, Lanes::bothNot(blues, Lanes::allOnesWhereEqual16(blues, Lanes::splat16(1))));
}

// The words a vector of `Element` holds the channels of.
template <class Lanes, class Element>
constexpr int32_t wordsPerVector = (sizeof(Element) == 2 ? 2 : 1) * Lanes::count;

// `count` words into planes as convertVector writes them; or, given factors (floats only), their
// channels' products with each factor, three planes per factor in the factors' order. Up to a
// vector's worth of values past `count` are written too. Out of line: a whole row, or the few
// columns at a strip's ends, where a call costs nothing to speak of and a copy in every loop would.
template <class Lanes, int32_t planeLength, class Element>
[[gnu::noinline]] void convertWords(const uint32_t *words, int32_t count, Element *planes, const float *factors,
                                    int32_t factorCount) {
    constexpr int32_t lanes = wordsPerVector<Lanes, Element>;
    auto convert = [&](const uint32_t *from, int32_t at) {
        if constexpr (sizeof(Element) == 2) {
            convertVector<Lanes, planeLength>(from, planes + at);
        } else if (factorCount == 0) {
            convertVector<Lanes, planeLength>(from, planes + at);
        } else {
            typename Lanes::Floats channels[3];
            channelsOf<Lanes>(Lanes::loadWords(from), channels);
            for (int32_t set = 0; set < factorCount; ++set) {
                const typename Lanes::Floats factor = Lanes::splatFloat(factors[set]);
                for (int32_t c = 0; c < 3; ++c)
                    Lanes::storeFloats(planes + (3 * set + c) * planeLength + at, Lanes::multiply(channels[c], factor));
            }
        }
    };
    int32_t i = 0;
    for (; i + lanes <= count; i += lanes) convert(words + i, i);
    if (i < count) {
        uint32_t tail[lanes] = {};
        std::memcpy(tail, words + i, static_cast<size_t>(count - i) * sizeof(uint32_t));
        convert(tail, i);
    }
}

// One source row as the strip reads it, into planes as convertWords writes them, the edge columns
// filled in.
template <class Lanes, int32_t planeLength, class Element>
void convertStripRow(const uint32_t *row, const StripColumns &strip, Element *planes, const float *factors,
                     int32_t factorCount) {
    convertWords<Lanes, planeLength>(row + strip.first, strip.last - strip.first + 1, planes + strip.firstIndex,
                                     factors, factorCount);
    const int32_t planeCount = 3 * (factorCount > 0 ? factorCount : 1);
    for (int32_t p = 0; p < planeCount; ++p) fillEdges(planes + p * planeLength, strip);
}

// --- Channel values and words ------------------------------------------------------------------------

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
    static_assert(loop != QuotientLoop::shifted, "the shifted quotient is the whole numbers' own");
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

// --- The taps of each source ------------------------------------------------------------------------
//
// Each tap source's taps say what a source row becomes in its ring slot (convertRow), where the
// taps of an output row read (beginRow) and how a step of that row becomes words (words).

// An empty instruction that takes every sum of a step and gives it back, after each of a 5x5 matrix's
// taps: so that the compiler keeps the vectors' chains of dependent additions side by side, where it
// would take each vector's chain from its first tap to its last before the next, and the processor
// then waits on each of the 25 additions in turn (the 5x5 random weights a fifth quicker so at
// AVX2). Nine additions the processor overlaps by itself, and there it measured slower.
template <class Floats>
[[gnu::always_inline]] inline void keepSideBySide(Floats (&sums)[vectorsPerStep]) {
    static_assert(vectorsPerStep == 4, "one operand for each vector of a step");
    __asm__("" : "+x"(sums[0]), "+x"(sums[1]), "+x"(sums[2]), "+x"(sums[3]));
}

// The sums of `terms` taps in element order, `termOf(k, v)` the value of tap k for vector v: the
// taps in `leftOut` not taken at all, those in `subtracted` subtracted, the others added; unrolled
// completely, so that the sums stay in registers and which taps begin them is known.
template <class Lanes, int32_t terms, uint32_t leftOut, uint32_t subtracted, class TermOf>
[[gnu::always_inline]] inline void sumInElementOrder(TermOf termOf, typename Lanes::Floats (&sums)[vectorsPerStep]) {
    bool begun = false;
#pragma GCC unroll 25
    for (int32_t k = 0; k < terms; ++k) {
        if (leftOut >> k & 1) continue;
        const bool subtracts = (subtracted >> k & 1) != 0;
#pragma GCC unroll 4
        for (int32_t v = 0; v < vectorsPerStep; ++v) {
            const typename Lanes::Floats value = termOf(k, v);
            if (!begun) sums[v] = subtracts ? Lanes::subtract(Lanes::splatFloat(0.0f), value) : value;
            else sums[v] = subtracts ? Lanes::subtract(sums[v], value) : Lanes::add(sums[v], value);
        }
        if constexpr (terms == 25) keepSideBySide(sums);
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
    using Geometry = Ring<Lanes, radius, Element, 1>;
    static constexpr int32_t side = 2 * radius + 1, n = side * side;
    static constexpr bool convertsAlong = true, convertsStepsInLine = true, writesWholeSteps = false;
    // Which taps are left out, subtracted, and added without their product.
    static constexpr TapShape taken = shape >= 0 ? tapShapes[shape] : TapShape{0, 0, 0};
    static constexpr uint32_t unmultiplied = taken.zeros | taken.ones | taken.minusOnes;
    static constexpr bool channelsInALoop = n == 25 && unmultiplied == 0;

    explicit TapsInElementOrder(const ConvolutionPlan &plan) : quotient(quotientLanes<Lanes>(plan)) {
        for (int32_t k = 0; k < n; ++k) weightLanes[k] = Lanes::splatFloat(plan.weights[k]);
    }
    [[gnu::always_inline]] int32_t planeSetsUsed() const { return 1; }
    [[gnu::always_inline]] void convertRow(const uint32_t *row, const StripColumns &strip, typename Geometry::Slot &slot) const {
        convertStripRow<Lanes, Geometry::planeLength>(row, strip, slot[0][0], nullptr, 0);
    }
    [[gnu::always_inline]] void beginRow(const float *const (&windowRows)[side]) { std::memcpy(rows, windowRows, sizeof rows); }
    [[gnu::always_inline]] void words(int32_t i, typename Lanes::Ints (&words)[vectorsPerStep]) const {
        wordsOfSums<Lanes, loop, channelsInALoop>(
            [&](int32_t c, Floats(&sums)[vectorsPerStep]) {
                const int32_t at = c * Geometry::planeLength + i;
                sumInElementOrder<Lanes, n, taken.zeros, taken.minusOnes>(
                    [&](int32_t k, int32_t v) {
                        const Floats loaded = Lanes::loadFloats(rows[k / side] + k % side + at + v * Lanes::count);
                        return (unmultiplied >> k & 1) != 0 ? loaded : Lanes::multiply(loaded, weightLanes[k]);
                    },
                    sums);
            },
            quotient, words);
    }

    QuotientLanes<Lanes> quotient;
    Floats weightLanes[n];
    const float *rows[side];
};

// A step's words from taps that each read a plane of their own values (a weight's products, or a
// row pattern's sums), added in element order.
template <class Lanes, QuotientLoop loop, int32_t planeLength, int32_t terms>
[[gnu::always_inline]] inline void wordsOfTapPlanes(const float *const (&taps)[terms], int32_t i,
                                                    const QuotientLanes<Lanes> &q,
                                                    typename Lanes::Ints (&words)[vectorsPerStep]) {
    wordsOfSums<Lanes, loop>(
        [&](int32_t c, typename Lanes::Floats(&sums)[vectorsPerStep]) {
            const int32_t at = c * planeLength + i;
            sumInElementOrder<Lanes, terms, 0, 0>(
                [&](int32_t k, int32_t v) { return Lanes::loadFloats(taps[k] + at + v * Lanes::count); }, sums);
        },
        q, words);
}

// sharedWeights: each source row's products with each distinct weight, added in element order.
template <class Lanes, QuotientLoop loop>
struct TapsOfSharedWeights {
    using Element = float;
    using Floats = typename Lanes::Floats;
    using Geometry = Ring<Lanes, 2, Element, mostSharedWeights>;
    static constexpr int32_t side = 5, n = 25;
    static constexpr bool convertsAlong = false, convertsStepsInLine = false, writesWholeSteps = false;

    explicit TapsOfSharedWeights(const ConvolutionPlan &plan)
        : shared(plan.taps.sharedWeights), quotient(quotientLanes<Lanes>(plan)) {}
    [[gnu::always_inline]] int32_t planeSetsUsed() const { return shared.count; }
    [[gnu::always_inline]] void convertRow(const uint32_t *row, const StripColumns &strip, typename Geometry::Slot &slot) const {
        convertStripRow<Lanes, Geometry::planeLength>(row, strip, slot[0][0], shared.weights, shared.count);
    }
    [[gnu::always_inline]] void beginRow(const float *const (&windowRows)[side]) {
        for (int32_t k = 0; k < n; ++k)
            taps[k] = windowRows[k / side] + shared.indexOf[k] * 3 * Geometry::planeLength + k % side;
    }
    [[gnu::always_inline]] void words(int32_t i, typename Lanes::Ints (&words)[vectorsPerStep]) const {
        wordsOfTapPlanes<Lanes, loop, Geometry::planeLength>(taps, i, quotient, words);
    }

    const SharedWeightTaps &shared;
    QuotientLanes<Lanes> quotient;
    const float *taps[n];
};

// rowPatterns: each source row's sums under each distinct matrix row, made as it is converted, and
// one of them per window row.
template <class Lanes, QuotientLoop loop>
struct TapsOfRowPatterns {
    using Element = float;
    using Floats = typename Lanes::Floats;
    using Geometry = Ring<Lanes, 2, Element, mostRowPatterns>;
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
        for (int32_t c = 0; c < 3; ++c)
            for (int32_t x = 0; x < summedEnd; x += Lanes::count) {
                Floats columns[side];
#pragma GCC unroll 5
                for (int32_t j = 0; j < side; ++j) columns[j] = Lanes::loadFloats(channels[c] + x + j);
                for (int32_t p = 0; p < patternCount; ++p) {
                    Floats sum = Lanes::multiply(columns[0], weightLanes[p][0]);
#pragma GCC unroll 4
                    for (int32_t j = 1; j < side; ++j) sum = Lanes::add(sum, Lanes::multiply(columns[j], weightLanes[p][j]));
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
// and the groups added up to `start`: for sums that are exact in any order.
template <class Sums>
[[gnu::always_inline]] inline void sumByWeightGroups(const WeightGroups<Sums> &groups, int32_t at,
                                                     typename Sums::Vector start,
                                                     typename Sums::Vector (&sums)[Sums::vectors]) {
    using Vector = typename Sums::Vector;
    const auto *const taps = groups.taps;
    for (Vector &sum : sums) sum = start;
    for (int32_t g = 0; g < groups.count; ++g) {
        const int32_t first = groups.start[g], end = groups.start[g + 1];
        Vector groupSums[Sums::vectors];
#pragma GCC unroll 4
        for (int32_t v = 0; v < Sums::vectors; ++v) groupSums[v] = Sums::load(taps[first] + at + v * Sums::lanes);
        for (int32_t t = first + 1; t < end; ++t)
#pragma GCC unroll 4
            for (int32_t v = 0; v < Sums::vectors; ++v)
                groupSums[v] = Sums::add(groupSums[v], Sums::load(taps[t] + at + v * Sums::lanes));
        const int32_t sign = groups.signs[g];
        if (sign == 1) {
#pragma GCC unroll 4
            for (int32_t v = 0; v < Sums::vectors; ++v) sums[v] = Sums::add(sums[v], groupSums[v]);
        } else if (sign == -1) {
#pragma GCC unroll 4
            for (int32_t v = 0; v < Sums::vectors; ++v) sums[v] = Sums::subtract(sums[v], groupSums[v]);
        } else {
#pragma GCC unroll 4
            for (int32_t v = 0; v < Sums::vectors; ++v)
                sums[v] = Sums::add(sums[v], Sums::multiply(groupSums[v], groups.factors[g]));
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
    // The 5x5 whole numbers' step holds too many registers to convert in line: a call measured
    // quicker there, and slower everywhere else.
    static constexpr bool convertsAlong = true, convertsStepsInLine = !(byWholeNumbers && radius == 2),
                          writesWholeSteps = false;

    static const WeightGroupTaps &plannedGroups(const ConvolutionPlan &plan) {
        if constexpr (byWholeNumbers) return plan.taps.wholeNumbers.groups;
        else return plan.taps.weightGroups;
    }
    explicit TapsOfWeightGroups(const ConvolutionPlan &plan)
        : planned(plannedGroups(plan)), quotient(quotientLanes<Lanes>(plan)), biasUnits(Lanes::splat16(0)), unitShift(0) {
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
            // Each sum begun with the bias, in units, and shifted down to its channel value; or the sum
            // as two vectors of single precision, of the even pixels and of the odd (each 16-bit sum
            // times 1 plus its neighbour times 0), whose channel values are narrowed again, which
            // saturates, and put back in order.
            Vector values[3][Sums::vectors];
#pragma GCC unroll 3
            for (int32_t c = 0; c < 3; ++c) {
                Vector sums[Sums::vectors];
                sumByWeightGroups<Sums>(groups, c * Geometry::planeLength + i, biasUnits, sums);
#pragma GCC unroll 2
                for (int32_t v = 0; v < Sums::vectors; ++v) {
                    if constexpr (loop == QuotientLoop::shifted) {
                        values[c][v] = Lanes::shiftedRight16(sums[v], unitShift);
                    } else {
                        const auto evens = Lanes::toFloats(Lanes::halvesWeightedAndSummed(sums[v], Lanes::splatWord(1)));
                        const auto odds = Lanes::toFloats(Lanes::halvesWeightedAndSummed(sums[v], Lanes::splatWord(0x10000)));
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
            wordsOfSums<Lanes, loop>(
                [&](int32_t c, Vector(&sums)[vectorsPerStep]) {
                    sumByWeightGroups<Sums>(groups, c * Geometry::planeLength + i, Lanes::splatFloat(0.0f), sums);
                },
                quotient, words);
        }
    }

    const WeightGroupTaps &planned;
    QuotientLanes<Lanes> quotient;
    typename Lanes::Ints biasUnits;
    int32_t unitShift;
    WeightGroups<Sums> groups;
};

// The taps of each source, and of each tap shape under shaped.
template <class Lanes, int32_t radius, TapSource source, QuotientLoop loop, int32_t shape>
struct TapsOf;
template <class Lanes, int32_t radius, QuotientLoop loop, int32_t shape>
struct TapsOf<Lanes, radius, TapSource::weighted, loop, shape> {
    using Taps = TapsInElementOrder<Lanes, radius, loop, -1>;
};
template <class Lanes, int32_t radius, QuotientLoop loop, int32_t shape>
struct TapsOf<Lanes, radius, TapSource::shaped, loop, shape> {
    using Taps = TapsInElementOrder<Lanes, radius, loop, shape>;
};
template <class Lanes, int32_t radius, QuotientLoop loop, int32_t shape>
struct TapsOf<Lanes, radius, TapSource::sharedWeights, loop, shape> {
    using Taps = TapsOfSharedWeights<Lanes, loop>;
};
template <class Lanes, int32_t radius, QuotientLoop loop, int32_t shape>
struct TapsOf<Lanes, radius, TapSource::rowPatterns, loop, shape> {
    using Taps = TapsOfRowPatterns<Lanes, loop>;
};
template <class Lanes, int32_t radius, QuotientLoop loop, int32_t shape>
struct TapsOf<Lanes, radius, TapSource::weightGroups, loop, shape> {
    using Taps = TapsOfWeightGroups<Lanes, radius, FloatSums<Lanes>, loop>;
};
template <class Lanes, int32_t radius, QuotientLoop loop, int32_t shape>
struct TapsOf<Lanes, radius, TapSource::wholeNumbers, loop, shape> {
    using Taps = TapsOfWeightGroups<Lanes, radius, WholeNumberSums<Lanes>, loop>;
};

// --- The driver -------------------------------------------------------------------------------------

template <class Lanes, int32_t radius, class Taps>
void convolveRowsWith(const uint32_t *sourceBitsPtr, uint32_t *destBitsPtr, int32_t width, int32_t height,
                      const ConvolutionPlan &plan) {
    using Element = typename Taps::Element;
    using Geometry = typename Taps::Geometry;
    using Ints = typename Lanes::Ints;
    constexpr int32_t side = 2 * radius + 1;
    constexpr int32_t step = Geometry::step;
    constexpr int32_t planeLength = Geometry::planeLength;
    // The ring of converted source rows of a strip, one per window row. Where the taps read the
    // converted rows themselves, the next source row is converted a step at a time as each output
    // row is filtered, so that its loads overlap the step's arithmetic, into a ring slot of its own.
    constexpr bool convertsAlong = Taps::convertsAlong;
    constexpr int32_t slots = side + (convertsAlong ? 1 : 0);
    alignas(64) typename Geometry::Slot planes[slots];
    alignas(64) Taps taps(plan);
    const int32_t planeSetsUsed = taps.planeSetsUsed();
    for (int32_t x0 = 0; x0 < width; x0 += Geometry::stripPixels) {
        const int32_t count = width - x0 < Geometry::stripPixels ? width - x0 : Geometry::stripPixels;
        const StripColumns strip = stripColumnsOf<radius>(width, x0, count);
        const bool fetchesAhead = count < width;
        const int32_t stepsEnd = (count + step - 1) / step * step;
        // The lanes past the strip's last pixel, computed and then dropped, read zeros rather than
        // whatever the stack held. Only that far: on a small Form clearing whole planes would cost
        // more than the filtering.
        if constexpr (!Taps::writesWholeSteps) {
            const int32_t readEnd = stepsEnd + 2 * radius + Geometry::convertedPast;
            const int32_t planeEnd = readEnd < planeLength ? readEnd : planeLength;
            for (auto &slot : planes)
                for (int32_t set = 0; set < planeSetsUsed; ++set)
                    for (Element *plane : slot[set])
                        for (int32_t j = strip.indexEnd; j < planeEnd; ++j) plane[j] = Element{0};
        }
        auto sourceRow = [&](int32_t y) {
            const int32_t row = y < 0 ? 0 : (y > height - 1 ? height - 1 : y);
            return sourceBitsPtr + static_cast<ptrdiff_t>(row) * width;
        };
        auto convertRow = [&](int32_t slot, int32_t y) {
            taps.convertRow(sourceRow(y), strip, planes[slot]);
            // A strip narrower than the image reads a short run of each row, in its own page, which
            // the processor does not fetch ahead by itself: ask for the next row while this one is
            // filtered. Whole rows run in order, and asking would only slow them.
            if (!fetchesAhead) return;
            const uint32_t *next = sourceRow(y + 1);
            for (int32_t column = strip.first; column <= strip.last; column += 16) __builtin_prefetch(next + column);
            __builtin_prefetch(next + strip.last);
        };
        // Plane indices from `from` to below `to` of `row` into `slot`, those inside the image.
        auto convertColumns = [&](const uint32_t *row, int32_t slot, int32_t from, int32_t to) {
            from = from < strip.firstIndex ? strip.firstIndex : from;
            to = to > strip.lastIndex + 1 ? strip.lastIndex + 1 : to;
            if (from < to)
                convertWords<Lanes, planeLength>(row + strip.x0 - radius + from, to - from, planes[slot][0][0] + from,
                                                 nullptr, 0);
        };
        // Those of a step: in line where they all lie inside the image, as most do.
        auto convertStep = [&](const uint32_t *row, int32_t slot, int32_t from) {
            if (!Taps::convertsStepsInLine || !(from >= strip.firstIndex && from + step <= strip.lastIndex + 1))
                return convertColumns(row, slot, from, from + step);
            constexpr int32_t lanes = wordsPerVector<Lanes, Element>;
#pragma GCC unroll 4
            for (int32_t j = 0; j < step; j += lanes)
                convertVector<Lanes, planeLength>(row + strip.x0 - radius + from + j, planes[slot][0][0] + from + j);
        };
        for (int32_t slot = 0; slot < side; ++slot) convertRow(slot, slot - radius);
        // Window row d of the current output row lives in slot (top + d) mod slots.
        int32_t top = 0;
        for (int32_t y = 0; y < height; ++y) {
            if (y > 0 && !convertsAlong) {
                convertRow(top, y + radius);
                top = (top + 1) % slots;
            }
            const int32_t nextSlot = (top + side) % slots;
            const bool convertsNext = convertsAlong && y + 1 < height;
            const uint32_t *nextRow = sourceRow(y + radius + 1);
            const Element *windowRows[side];
            for (int32_t d = 0; d < side; ++d) windowRows[d] = planes[(top + d) % slots][0][0];
            taps.beginRow(windowRows);
            uint32_t *destRow = destBitsPtr + static_cast<ptrdiff_t>(y) * width + x0;
            // The lines of the next output row are asked for a step at a time, ahead of its stores,
            // which would otherwise wait for them: the frame is seldom in the cache.
            uint32_t *const nextDestRow = y + 1 < height ? destRow + width : nullptr;
            for (int32_t i = 0; i < count; i += step) {
                if (convertsNext) convertStep(nextRow, nextSlot, i);
                if (nextDestRow)
                    for (int32_t column = i; column < i + step && column < count; column += 16)
                        __builtin_prefetch(nextDestRow + column, 1);
                Ints words[vectorsPerStep];
                taps.words(i, words);
                if (i + step <= count) {
#pragma GCC unroll 4
                    for (int32_t v = 0; v < vectorsPerStep; ++v) Lanes::storeWords(destRow + i + v * Lanes::count, words[v]);
                } else {
                    uint32_t tail[step];
                    for (int32_t v = 0; v < vectorsPerStep; ++v) Lanes::storeWords(tail + v * Lanes::count, words[v]);
                    std::memcpy(destRow + i, tail, static_cast<size_t>(count - i) * sizeof(uint32_t));
                }
            }
            if (convertsNext) {
                // The columns past the last step, then the edge columns.
                convertColumns(nextRow, nextSlot, stepsEnd, strip.lastIndex + 1);
                for (Element *plane : planes[nextSlot][0]) fillEdges(plane, strip);
            }
            if (convertsAlong) top = (top + 1) % slots;
        }
    }
}

// --- What a plan runs -------------------------------------------------------------------------------

template <class Lanes, int32_t radius, TapSource source, QuotientLoop loop, int32_t shape>
void convolveRowsAs(const uint32_t *sourceBitsPtr, uint32_t *destBitsPtr, int32_t width, int32_t height,
                    const ConvolutionPlan &plan) {
    // Built only for what the rules can choose, which is all a plan holds.
    if constexpr (planCanChoose(source, loop, 2 * radius + 1))
        convolveRowsWith<Lanes, radius, typename TapsOf<Lanes, radius, source, loop, shape>::Taps>(
            sourceBitsPtr, destBitsPtr, width, height, plan);
}

template <class Lanes, int32_t radius, TapSource source, int32_t shape = -1>
void convolveRowsBy(const uint32_t *sourceBitsPtr, uint32_t *destBitsPtr, int32_t width, int32_t height,
                    const ConvolutionPlan &plan) {
    switch (plan.quotientLoop) {
        case QuotientLoop::shifted:
            return convolveRowsAs<Lanes, radius, source, QuotientLoop::shifted, shape>(sourceBitsPtr, destBitsPtr,
                                                                                       width, height, plan);
        case QuotientLoop::truncated:
            return convolveRowsAs<Lanes, radius, source, QuotientLoop::truncated, shape>(sourceBitsPtr, destBitsPtr,
                                                                                         width, height, plan);
        case QuotientLoop::checked:
            return convolveRowsAs<Lanes, radius, source, QuotientLoop::checked, shape>(sourceBitsPtr, destBitsPtr,
                                                                                       width, height, plan);
    }
}

template <class Lanes, int32_t radius, size_t... shapes>
void convolveRowsByShape(std::index_sequence<shapes...>, const uint32_t *sourceBitsPtr, uint32_t *destBitsPtr,
                         int32_t width, int32_t height, const ConvolutionPlan &plan) {
    ((plan.taps.shaped.shape == static_cast<int32_t>(shapes)
          ? convolveRowsBy<Lanes, radius, TapSource::shaped, static_cast<int32_t>(shapes)>(sourceBitsPtr, destBitsPtr,
                                                                                          width, height, plan)
          : void()),
     ...);
}

template <class Lanes, int32_t radius>
void convolveRows(const uint32_t *sourceBitsPtr, uint32_t *destBitsPtr, int32_t width, int32_t height,
                  const ConvolutionPlan &plan) {
    switch (plan.tapSource) {
        case TapSource::wholeNumbers:
            return convolveRowsBy<Lanes, radius, TapSource::wholeNumbers>(sourceBitsPtr, destBitsPtr, width, height,
                                                                          plan);
        case TapSource::rowPatterns:
            return convolveRowsBy<Lanes, radius, TapSource::rowPatterns>(sourceBitsPtr, destBitsPtr, width, height, plan);
        case TapSource::weightGroups:
            return convolveRowsBy<Lanes, radius, TapSource::weightGroups>(sourceBitsPtr, destBitsPtr, width, height,
                                                                          plan);
        case TapSource::sharedWeights:
            return convolveRowsBy<Lanes, radius, TapSource::sharedWeights>(sourceBitsPtr, destBitsPtr, width, height,
                                                                           plan);
        case TapSource::shaped:
            return convolveRowsByShape<Lanes, radius>(std::make_index_sequence<tapShapeCount>(), sourceBitsPtr,
                                                      destBitsPtr, width, height, plan);
        case TapSource::weighted:
            return convolveRowsBy<Lanes, radius, TapSource::weighted>(sourceBitsPtr, destBitsPtr, width, height, plan);
    }
}

}  // namespace
}  // namespace KELM_LEVEL_NAMESPACE
}  // namespace kelm

#endif
