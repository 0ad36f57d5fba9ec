// SPDX-License-Identifier: MIT
// The vector work of the random effects, written once over `Lanes` (a type of static vector
// operations, simd/Lanes.h).
//
// Included only by StochasticLevel.cpp, which the build compiles for each level, and by
// Stochastic.cpp, which is built with the base flags and uses the SSE2 lanes.
#ifndef KELM_EFFECTS_STOCHASTICLOOP_H
#define KELM_EFFECTS_STOCHASTICLOOP_H

#include <cstdint>

#include "../simd/LevelNamespace.h"
#include "Stochastic.h"

namespace kelm {
inline namespace KELM_LEVEL_NAMESPACE {
namespace {

// The luminance sums of a vector of pixels. Each word as two 16-bit halves, blue and red, then green
// and alpha, which one multiply-add each weighs and sums. A blue field of 1 becomes 0: the halves are
// at most 255, so red never matches the 0x7FFF beside the 1, and the comparison's -1 lands on blue.
template <class Lanes>
typename Lanes::Ints luminanceSumsIn(typename Lanes::Ints pixels) {
    using Ints = typename Lanes::Ints;
    Ints blueRed = Lanes::both(pixels, Lanes::splatWord(0x00FF00FF));
    blueRed = Lanes::added16(blueRed, Lanes::allOnesWhereEqual16(blueRed, Lanes::splatWord(0x7FFF0001)));
    const Ints green = Lanes::both(Lanes::template shiftedRight<8>(pixels), Lanes::splatWord(0xFF));
    return Lanes::added32(Lanes::halvesWeightedAndSummed(blueRed, Lanes::splatWord(114 | 299 << 16)),
                          Lanes::halvesWeightedAndSummed(green, Lanes::splatWord(587)));
}

// The whole vectors at the front of `pixelCount` pixels, each pixel white where its luminance sum is
// above its draw's brightestBlackSum, else black. Answers how many pixels it rewrote.
template <class Lanes>
int32_t ditherPassIn(uint32_t *bitsPtr, const int32_t *blackSums, int32_t pixelCount) {
    using Ints = typename Lanes::Ints;
    constexpr uint32_t blackWord = black(), whiteBitsWord = white() ^ black();
    const Ints blackWords = Lanes::splatWord(blackWord), whiteBits = Lanes::splatWord(whiteBitsWord);
    int32_t done = 0;
    for (; done + Lanes::count <= pixelCount; done += Lanes::count) {
        const Ints sums = luminanceSumsIn<Lanes>(Lanes::loadWords(bitsPtr + done));
        const Ints white = Lanes::allOnesWhereGreater(sums, Lanes::loadWords(reinterpret_cast<const uint32_t *>(blackSums + done)));
        Lanes::storeWords(bitsPtr + done, Lanes::either(blackWords, Lanes::both(whiteBits, white)));
    }
    Lanes::cleanUpperHalves();
    return done;
}

}  // namespace
}  // namespace KELM_LEVEL_NAMESPACE
}  // namespace kelm

#endif
