// Background subtraction: the pixels of an image that differ enough from a reference image of the
// empty scene are kept, all others become transparent.
#ifndef KELM_EFFECTS_BACKGROUNDSUBTRACTION_H
#define KELM_EFFECTS_BACKGROUNDSUBTRACTION_H

#include <cstdint>
#include <cstdlib>

#include "../pixel/PixelWord.h"

namespace kelm {

// The summed channel differences over 768, from 0 to 765 / 768. Alpha plays no part, and a blue
// field of 1 reads as 0.
inline double diffto(uint32_t pixel, uint32_t otherPixel) {
    const int32_t distance = std::abs(red(pixel) - red(otherPixel)) + std::abs(green(pixel) - green(otherPixel)) +
                             std::abs(blue(pixel) - blue(otherPixel));
    return static_cast<double>(distance) / 768.0;
}

// Each pixel farther than `threshold` from the background is copied unchanged, alpha included; the
// others become transparent, as does every pixel when `threshold` is NaN. Both inputs at a position
// are read before it is written, so the destination may be either input.
void keepForeground(const uint32_t *actualBitsPtr, const uint32_t *backgroundBitsPtr, uint32_t *destinationBitsPtr,
                    int32_t pixelCount, double threshold);

}  // namespace kelm

#endif
