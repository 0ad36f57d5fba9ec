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

// Half a megabyte of destination: three such frames (1.5 MB) outgrow a core's own cache (1 MB on a
// recent AMD EPYC), so each plain store would first fetch its line from farther out.
constexpr int32_t kStreamedPixelCount = 1 << 17;

// As many words at once as a register holds: a blue field of 1 becomes 0 in both words (a byte
// comparison with the word 1 finds it, and the other bytes it finds are zeros already), the bytes'
// absolute differences come from two saturating subtractions, and each word's three low bytes
// summed are its channel-difference sum. Both inputs are read before the destination is written, so
// it may be either of them.
//
// At the widest level a destination larger than a core's own cache is written past the caches,
// which spares the fetch of each of its lines and keeps the two inputs cached (a webcam frame is
// read from memory anyway); a small one is better kept cached for the caller. Streaming at AVX2 was
// slower on a processor without AVX-512, which is what runs AVX2, so only the AVX-512 level streams
// (docs/performance.md has the figures). The inputs are loaded as the level loads a stream of
// unknown alignment.
template <class Lanes>
void keepForegroundByCutOffIn(const uint32_t *actualBitsPtr, const uint32_t *backgroundBitsPtr,
                              uint32_t *destinationBitsPtr, int32_t pixelCount, int32_t cutOff) {
    using Ints = typename Lanes::Ints;
    constexpr bool streamsLargeFrames = Lanes::count == 16;
    const Ints blueOne = Lanes::splatWord(1);
    const Ints belowCutOff = Lanes::splatWord(static_cast<uint32_t>(cutOff - 1));
    const auto blueOneReadAsZero = [&](Ints words) { return Lanes::zeroWhereEqual8(words, blueOne); };
    // Streamed stores start on a cache line.
    const bool streamed = streamsLargeFrames && pixelCount >= kStreamedPixelCount;
    int32_t pos = 0;
    while (streamed && (reinterpret_cast<uintptr_t>(destinationBitsPtr + pos) & 63) != 0) ++pos;
    keepForegroundByCutOff(actualBitsPtr, backgroundBitsPtr, destinationBitsPtr, pos, cutOff);
    const auto foregroundAt = [&](int32_t at) {
        const Ints actual = Lanes::loadWordsAnywhere(actualBitsPtr + at);
        const Ints a = blueOneReadAsZero(actual);
        const Ints b = blueOneReadAsZero(Lanes::loadWordsAnywhere(backgroundBitsPtr + at));
        const Ints differences =
            Lanes::either(Lanes::bytesSubtractedSaturating(a, b), Lanes::bytesSubtractedSaturating(b, a));
        return Lanes::keptWhereGreater(actual, Lanes::lowThreeBytesSummed(differences), belowCutOff);
    };
    if (streamed)
        for (; pos + Lanes::count <= pixelCount; pos += Lanes::count)
            Lanes::streamWords(destinationBitsPtr + pos, foregroundAt(pos));
    else
        for (; pos + Lanes::count <= pixelCount; pos += Lanes::count)
            Lanes::storeWords(destinationBitsPtr + pos, foregroundAt(pos));
    if (streamed) _mm_sfence();
    Lanes::cleanUpperHalves();
    keepForegroundByCutOff(actualBitsPtr + pos, backgroundBitsPtr + pos, destinationBitsPtr + pos, pixelCount - pos,
                           cutOff);
}

}  // namespace
}  // namespace KELM_LEVEL_NAMESPACE
}  // namespace kelm

#endif
