// SPDX-License-Identifier: MIT
// The loop behind every vector level of keepForegroundByCutOff, written once over `Lanes` (a type of
// static vector operations, simd/Lanes.h).
//
// Included only by BackgroundSubtractionLevel.cpp, which the build compiles for each level; the
// words before and after the vectors go to keepForegroundByCutOff, built with the base flags.
#ifndef KELM_EFFECTS_BACKGROUNDSUBTRACTIONLOOP_H
#define KELM_EFFECTS_BACKGROUNDSUBTRACTIONLOOP_H

#include <cstdint>

#include "../simd/LevelNamespace.h"
#include "BackgroundSubtraction.h"

namespace kelm {
inline namespace KELM_LEVEL_NAMESPACE {
namespace {

// Four megabytes of destination, about where three frames stop fitting in a core's share of cache.
constexpr int32_t kStreamedPixelCount = 1 << 20;

// As many words at once as a register holds: a blue field of 1 is cleared to 0 in both words, the
// bytes' absolute differences come from two saturating subtractions, and masks that leave out alpha
// pair blue with red and green with nothing in 16-bit halves, which one multiply-add sums into each
// word's channel-difference sum. Both inputs are read before the destination is written, so it may
// be either of them.
//
// At the widest level a destination larger than the caches is written past them, so that the
// two inputs stay cached (a webcam frame is read from memory anyway); a small one is better kept
// cached for the caller. That paid at AVX-512 where it was measured; at AVX2, on an AMD EPYC without
// AVX-512, it took 1.5 times as long as plain stores (plugin_bench backgroundSubstraction/1920x1080
// under KELM_SIMD_LEVEL=avx2): only the AVX-512 level streams.
template <class Lanes>
void keepForegroundByCutOffIn(const uint32_t *actualBitsPtr, const uint32_t *backgroundBitsPtr,
                              uint32_t *destinationBitsPtr, int32_t pixelCount, int32_t cutOff) {
    using Ints = typename Lanes::Ints;
    constexpr bool streamsLargeFrames = Lanes::count == 16;
    const Ints lowByte = Lanes::splatWord(0xFF), one = Lanes::splatWord(1);
    const Ints evenBytes = Lanes::splatWord(0x00FF00FF);
    const Ints belowCutOff = Lanes::splatWord(static_cast<uint32_t>(cutOff - 1));
    const auto blueOneReadAsZero = [&](Ints words) {
        return Lanes::bothNot(words, Lanes::both(Lanes::allOnesWhereEqual(Lanes::both(words, lowByte), one), one));
    };
    // Streamed stores start on a cache line.
    const bool streamed = streamsLargeFrames && pixelCount >= kStreamedPixelCount;
    int32_t pos = 0;
    while (streamed && (reinterpret_cast<uintptr_t>(destinationBitsPtr + pos) & 63) != 0) ++pos;
    keepForegroundByCutOff(actualBitsPtr, backgroundBitsPtr, destinationBitsPtr, pos, cutOff);
    for (; pos + Lanes::count <= pixelCount; pos += Lanes::count) {
        const Ints actual = Lanes::loadWords(actualBitsPtr + pos);
        const Ints a = blueOneReadAsZero(actual);
        const Ints b = blueOneReadAsZero(Lanes::loadWords(backgroundBitsPtr + pos));
        const Ints differences =
            Lanes::either(Lanes::bytesSubtractedSaturating(a, b), Lanes::bytesSubtractedSaturating(b, a));
        const Ints halves = Lanes::added16(Lanes::both(differences, evenBytes),
                                           Lanes::both(Lanes::template shiftedRight<8>(differences), lowByte));
        const Ints sums = Lanes::halvesSummed(halves);
        const Ints words = Lanes::both(actual, Lanes::allOnesWhereGreater(sums, belowCutOff));
        if constexpr (streamsLargeFrames) {
            if (streamed) {
                Lanes::streamWords(destinationBitsPtr + pos, words);
                continue;
            }
        }
        Lanes::storeWords(destinationBitsPtr + pos, words);
    }
    if (streamed) _mm_sfence();
    Lanes::cleanUpperHalves();
    keepForegroundByCutOff(actualBitsPtr + pos, backgroundBitsPtr + pos, destinationBitsPtr + pos, pixelCount - pos,
                           cutOff);
}

}  // namespace
}  // namespace KELM_LEVEL_NAMESPACE
}  // namespace kelm

#endif
