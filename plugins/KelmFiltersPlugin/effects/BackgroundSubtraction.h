// SPDX-License-Identifier: MIT
// Background subtraction: the pixels of an image that differ enough from a reference image of the
// empty scene are kept, all others become transparent.
#ifndef KELM_EFFECTS_BACKGROUNDSUBTRACTION_H
#define KELM_EFFECTS_BACKGROUNDSUBTRACTION_H

#include <cstdint>
#include <cstdlib>

#include "../pixel/PixelWord.h"
#include "../simd/LevelNamespace.h"

namespace kelm {
inline namespace KELM_LEVEL_NAMESPACE {

// The summed channel differences, from 0 to 765. Alpha plays no part, and a blue field of 1 reads
// as 0.
inline int32_t channelDifferenceSum(uint32_t pixel, uint32_t otherPixel) {
    return std::abs(red(pixel) - red(otherPixel)) + std::abs(green(pixel) - green(otherPixel)) +
           std::abs(blue(pixel) - blue(otherPixel));
}

inline double distanceOfSum(int32_t channelDifferenceSum) { return static_cast<double>(channelDifferenceSum) / 768.0; }

// The summed channel differences over 768, from 0 to 765 / 768.
inline double diffto(uint32_t pixel, uint32_t otherPixel) { return distanceOfSum(channelDifferenceSum(pixel, otherPixel)); }

}  // namespace KELM_LEVEL_NAMESPACE

// Each pixel farther than `threshold` from the background is copied unchanged, alpha included; the
// others become transparent, as does every pixel when `threshold` is NaN. Both inputs at a position
// are read before it is written, so the destination may be either input.
void keepForeground(const uint32_t *actualBitsPtr, const uint32_t *backgroundBitsPtr, uint32_t *destinationBitsPtr,
                    int32_t pixelCount, double threshold);

// --- The same rule, fast --------------------------------------------------------------------------

// The distance grows with the sum, so one integer answers the comparison with `threshold` for every
// sum: the smallest sum whose distance exceeds it, or 766 when none does (a NaN, say). Found with the
// rule's own comparison.
int32_t foregroundCutOff(double threshold);

// keepForeground given the cut-off: word by word, and at each vector level (cutOffPassLevels, below).
using CutOffPass = void (*)(const uint32_t *actualBitsPtr, const uint32_t *backgroundBitsPtr,
                            uint32_t *destinationBitsPtr, int32_t pixelCount, int32_t cutOff);
void keepForegroundByCutOff(const uint32_t *actualBitsPtr, const uint32_t *backgroundBitsPtr,
                            uint32_t *destinationBitsPtr, int32_t pixelCount, int32_t cutOff);

// keepForeground at the widest level the machine has.
void keepForegroundFast(const uint32_t *actualBitsPtr, const uint32_t *backgroundBitsPtr, uint32_t *destinationBitsPtr,
                        int32_t pixelCount, double threshold);

}  // namespace kelm

// cutOffPassLevels: the cut-off pass at each vector level (BackgroundSubtractionLevel.cpp, built for
// each by the build's table of levels); keepForegroundFast takes machineLoop of it, the tests run
// each against keepForeground.
#include "effects/CutOffPassLevels.h"

#endif
