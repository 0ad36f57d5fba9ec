// SPDX-License-Identifier: MIT
// The ring of a row convolution: how wide its strips are, which columns each reads, how a source row
// becomes the planes its taps read (each channel as floats or as 16-bit whole numbers, the edge
// columns repeated), and how a tap reads a column of a plane without loading across two lines,
// written once over `Lanes` (simd/Lanes.h).
//
// Included only through RowConvolutionDispatch.h by RowConvolutionLevel.cpp, which the build compiles
// for each level.
#ifndef KELM_CONVOLVE_STRIPRING_H
#define KELM_CONVOLVE_STRIPRING_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "../simd/LevelNamespace.h"
#include "ConvolutionPlan.h"

namespace kelm {
inline namespace KELM_LEVEL_NAMESPACE {
namespace {

// Output pixels per strip, for converted source rows of `bytesPerPixel` bytes in all: the widest
// that keeps them within `cacheBytes`, 128 KB by default (in the second-level cache, and not too deep
// a stack). Rows of up to 2048 pixels are then one strip, read and written in order, which the
// processor fetches ahead by itself. A whole number of vectors at every level.
constexpr int32_t secondLevelBytes = 128 * 1024;
constexpr int32_t stripPixelsFor(int32_t bytesPerPixel, int32_t cacheBytes = secondLevelBytes) {
    int32_t pixels = 2048;
    while (pixels > 256 && pixels * bytesPerPixel > cacheBytes) pixels /= 2;
    return pixels;
}

// Vectors of pixels computed side by side.
constexpr int32_t vectorsPerStep = 4;

// The bytes of a cache line, on which every plane starts.
constexpr int32_t lineBytes = 64;

// The ring of a tap source whose converted rows hold `planeSets` sets of three planes of `Element`,
// kept within `cacheBytes`: how wide its strips are and how long each plane.
template <class Lanes, int32_t radius, class Element, int32_t planeSets, int32_t cacheBytes = secondLevelBytes>
struct Ring {
    static constexpr int32_t side = 2 * radius + 1;
    static constexpr int32_t step = vectorsPerStep * Lanes::count;
    static constexpr int32_t stripPixels =
        stripPixelsFor(side * planeSets * 3 * static_cast<int32_t>(sizeof(Element)), cacheBytes);
    static_assert(stripPixels % step == 0, "a strip is a whole number of steps");
    // A conversion writes up to a vector past its words (two of floats' width for 16-bit numbers).
    static constexpr int32_t convertedPast = (sizeof(Element) == 2 ? 2 : 1) * Lanes::count;
    // The last step of a strip reads up to 2 radius values past it, its conversion convertedPast
    // more; rounded up so that every plane starts on a cache line.
    static constexpr int32_t lineElements = lineBytes / static_cast<int32_t>(sizeof(Element));
    static constexpr int32_t planeLength =
        (stripPixels + 2 * radius + convertedPast + lineElements - 1) / lineElements * lineElements;
    // Sets of three planes, one plane per channel, red first: what a source row becomes.
    using Slot = Element[planeSets][3][planeLength];
};

// Whether a level takes floats across two vectors (floatsFrom).
template <class Lanes, class = void>
constexpr bool takesFloatsAcross = false;
template <class Lanes>
constexpr bool takesFloatsAcross<
    Lanes, decltype(Lanes::template floatsFrom<1>(Lanes::splatFloat(0.0f), Lanes::splatFloat(0.0f)), void())> = true;

// Whether a vector of floats `offset` floats from a line's start crosses into the next line.
template <class Lanes>
constexpr bool crossesLine(int32_t offset) {
    constexpr int32_t lineFloats = lineBytes / static_cast<int32_t>(sizeof(float));
    return offset % lineFloats + Lanes::count > lineFloats;
}

// The floats at `vector + column` (column 0 to 4), `vector` at `offset` floats, a whole number of
// vectors, from a line's start: where that load would cross into the next line and the level takes
// floats across two vectors, from the vector at `vector` and the next, which the unrolled taps of a
// row load once for all its columns.
template <class Lanes>
[[gnu::always_inline]] inline typename Lanes::Floats floatsAtColumn(const float *vector, int32_t offset, int32_t column) {
    if constexpr (takesFloatsAcross<Lanes>) {
        if (crossesLine<Lanes>(offset + column)) {
            const typename Lanes::Floats low = Lanes::loadFloats(vector), high = Lanes::loadFloats(vector + Lanes::count);
            switch (column) {
                case 1: return Lanes::template floatsFrom<1>(low, high);
                case 2: return Lanes::template floatsFrom<2>(low, high);
                case 3: return Lanes::template floatsFrom<3>(low, high);
                case 4: return Lanes::template floatsFrom<4>(low, high);
                default: break;
            }
        }
    }
    return Lanes::loadFloats(vector + column);
}

// At 4 and 8 lanes the vectors of a step that start a vector short of a line's end (the last of each
// line at 4 lanes, every second at 8) would load a tap of columns 1 to 4 across two lines. The float
// taps in element order keep a second set of planes in each ring slot (planeSets 2) for them: each
// row's copy `shift` floats on, where those vectors start a line, in whole vectors. A row converted
// whole at a strip's start is copied then (ofRow); one converted along comes into the window as its
// newest row and is copied a step ahead of the taps (first, as its output row begins, then ahead).
template <class Lanes, class Geometry>
struct ShiftedCopies {
    static constexpr int32_t lineFloats = lineBytes / static_cast<int32_t>(sizeof(float));
    static constexpr int32_t shift = lineFloats - Lanes::count, step = Geometry::step;
    static_assert(shift > 0, "at 16 lanes every vector of a step starts a line");
    // From a tap's floats in the planes to the same floats in the copy.
    static constexpr int32_t offset = 3 * Geometry::planeLength - shift;
    // Whether vector v of a step reads the copy.
    static constexpr bool readBy(int32_t v) { return v * Lanes::count % lineFloats == shift; }

    // The copy of the three planes at `planes` (a ring slot's, which the driver hands the taps to
    // read), in the slot's second set: from index `from` to below `to`.
    [[gnu::always_inline]] static void make(const float *planes, int32_t from, int32_t to) {
        float *const copy = const_cast<float *>(planes) + 3 * Geometry::planeLength;
#pragma GCC unroll 3
        for (int32_t c = 0; c < 3; ++c)
#pragma GCC unroll 8
            for (int32_t j = from; j < to; j += Lanes::count)
                Lanes::storeFloats(copy + c * Geometry::planeLength + j,
                                   Lanes::loadFloats(planes + c * Geometry::planeLength + j + shift));
    }
    [[gnu::always_inline]] static void ofRow(const float *planes, int32_t stripCount) {
        make(planes, 0, (stripCount + step - 1) / step * step);
    }
    [[gnu::always_inline]] static void first(const float *newestRow) { make(newestRow, 0, step); }
    // Before the step at `i`: the next step's, where there is room for one.
    [[gnu::always_inline]] static void ahead(const float *newestRow, int32_t i) {
        if (i + 2 * step + shift <= Geometry::planeLength) make(newestRow, i + step, i + 2 * step);
    }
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
// floats after the last. The words start a radius before a strip's columns, off any alignment the
// Form has, so they are loaded as a stream of unknown alignment is.
template <class Lanes, int32_t planeLength>
[[gnu::always_inline]] inline void convertVector(const uint32_t *words, float *planes) {
    typename Lanes::Floats channels[3];
    channelsOf<Lanes>(Lanes::loadWordsAnywhere(words), channels);
    for (int32_t c = 0; c < 3; ++c) Lanes::storeFloats(planes + c * planeLength, channels[c]);
}

// Whether a level has its own form of the three channels of two vectors of words as 16-bit numbers.
template <class Lanes, class = void>
constexpr bool hasOwnChannels16 = false;
template <class Lanes>
constexpr bool hasOwnChannels16<
    Lanes, decltype(Lanes::channels16Of(Lanes::splatWord(0), Lanes::splatWord(0), std::declval<typename Lanes::Ints (&)[3]>()),
                    void())> = true;

// The same as 16-bit whole numbers, for twice as many words (the numbers' vector).
template <class Lanes, int32_t planeLength>
[[gnu::always_inline]] inline void convertVector(const uint32_t *words, int16_t *planes) {
    using Ints = typename Lanes::Ints;
    const Ints first = Lanes::loadWords(words), second = Lanes::loadWords(words + Lanes::count);
    const auto blueOf = [](Ints blues) { return Lanes::bothNot(blues, Lanes::allOnesWhereEqual16(blues, Lanes::splat16(1))); };
    if constexpr (hasOwnChannels16<Lanes>) {
        Ints channels[3];
        Lanes::channels16Of(first, second, channels);
        Lanes::store16(planes, channels[0]);
        Lanes::store16(planes + planeLength, channels[1]);
        Lanes::store16(planes + 2 * planeLength, blueOf(channels[2]));
    } else {
        const Ints blues = Lanes::narrowed16(Lanes::template byteOfWords<0>(first), Lanes::template byteOfWords<0>(second));
        Lanes::store16(planes, Lanes::narrowed16(Lanes::template byteOfWords<2>(first), Lanes::template byteOfWords<2>(second)));
        Lanes::store16(planes + planeLength,
                       Lanes::narrowed16(Lanes::template byteOfWords<1>(first), Lanes::template byteOfWords<1>(second)));
        Lanes::store16(planes + 2 * planeLength, blueOf(blues));
    }
}

// The words a vector of `Element` holds the channels of.
template <class Lanes, class Element>
constexpr int32_t wordsPerVector = (sizeof(Element) == 2 ? 2 : 1) * Lanes::count;

// `convert(from, at)` for each vector's worth of `count` words from `words`, the last from a copy of
// the words left, zeros after them.
template <int32_t lanes, class Convert>
[[gnu::always_inline]] inline void forEachVectorOf(const uint32_t *words, int32_t count, Convert convert) {
    int32_t i = 0;
    for (; i + lanes <= count; i += lanes) convert(words + i, i);
    if (i < count) {
        uint32_t tail[lanes] = {};
        std::memcpy(tail, words + i, static_cast<size_t>(count - i) * sizeof(uint32_t));
        convert(tail, i);
    }
}

// `count` words into planes as convertVector writes them, up to a vector's worth of values past
// `count` too. Out of line, as the products below: a whole row, or the few columns at a strip's
// ends, where a call costs nothing to speak of and a copy in every loop would.
template <class Lanes, int32_t planeLength, class Element>
[[gnu::noinline]] void convertWords(const uint32_t *words, int32_t count, Element *planes) {
    forEachVectorOf<wordsPerVector<Lanes, Element>>(
        words, count, [&](const uint32_t *from, int32_t at) { convertVector<Lanes, planeLength>(from, planes + at); });
}

// Their channels' products with each of `factorCount` factors instead, three planes per factor in
// the factors' order, the count known to the unrolled products.
template <class Lanes, int32_t planeLength, int32_t factorCount>
[[gnu::noinline]] void convertWordsTimes(const uint32_t *words, int32_t count, float *planes, const float *factors) {
    typename Lanes::Floats factorLanes[factorCount];
    for (int32_t set = 0; set < factorCount; ++set) factorLanes[set] = Lanes::splatFloat(factors[set]);
    forEachVectorOf<Lanes::count>(words, count, [&](const uint32_t *from, int32_t at) {
        typename Lanes::Floats channels[3];
        channelsOf<Lanes>(Lanes::loadWords(from), channels);
#pragma GCC unroll 4
        for (int32_t set = 0; set < factorCount; ++set)
#pragma GCC unroll 3
            for (int32_t c = 0; c < 3; ++c)
                Lanes::storeFloats(planes + (3 * set + c) * planeLength + at, Lanes::multiply(channels[c], factorLanes[set]));
    });
}

// That for the `factorCount` factors, 1 to mostFactors.
template <class Lanes, int32_t planeLength, int32_t mostFactors>
void convertWordsTimesAny(const uint32_t *words, int32_t count, float *planes, const float *factors, int32_t factorCount) {
    if (factorCount == mostFactors) return convertWordsTimes<Lanes, planeLength, mostFactors>(words, count, planes, factors);
    if constexpr (mostFactors > 1)
        convertWordsTimesAny<Lanes, planeLength, mostFactors - 1>(words, count, planes, factors, factorCount);
}

// One source row as the strip reads it, into planes as convertWords writes them, or given factors
// (floats only, at most mostSharedWeights) as convertWordsTimes does, the edge columns filled in.
template <class Lanes, int32_t planeLength, class Element>
void convertStripRow(const uint32_t *row, const StripColumns &strip, Element *planes, const float *factors,
                     int32_t factorCount) {
    const uint32_t *const words = row + strip.first;
    const int32_t count = strip.last - strip.first + 1;
    if (factorCount > 0) {
        if constexpr (sizeof(Element) == sizeof(float))
            convertWordsTimesAny<Lanes, planeLength, mostSharedWeights>(words, count, planes + strip.firstIndex, factors,
                                                                        factorCount);
    } else {
        convertWords<Lanes, planeLength>(words, count, planes + strip.firstIndex);
    }
    const int32_t planeCount = 3 * (factorCount > 0 ? factorCount : 1);
    for (int32_t p = 0; p < planeCount; ++p) fillEdges(planes + p * planeLength, strip);
}

}  // namespace
}  // namespace KELM_LEVEL_NAMESPACE
}  // namespace kelm

#endif
