// SPDX-License-Identifier: MIT
#include "BackgroundSubtraction.h"

namespace kelm {

// Copies the pixels that differ from the background by more than a threshold and makes the rest
// transparent. keepForeground measures a floating-point distance for each pixel, while the fast
// path turns the threshold into an integer cut-off once and then compares channel sums. A distance
// equal to the threshold counts as background.
void keepForeground(const uint32_t *actualBitsPtr, const uint32_t *backgroundBitsPtr, uint32_t *destinationBitsPtr,
                    int32_t pixelCount, double threshold) {
    for (int32_t pos = 0; pos < pixelCount; ++pos) {
        const uint32_t actualPixel = actualBitsPtr[pos];
        const double distance = diffto(backgroundBitsPtr[pos], actualPixel);
        destinationBitsPtr[pos] = distance > threshold ? actualPixel : transparent();
    }
}

// --- Fast -----------------------------------------------------------------------------------------

int32_t foregroundCutOff(double threshold) {
    // Finds the smallest passing sum, which stands for the threshold only if distanceOfSum never
    // falls as the sum grows. The negated test also keeps a NaN threshold counting up.
    int32_t sum = 0;
    while (sum <= 765 && !(distanceOfSum(sum) > threshold)) ++sum;
    // Gives 766 when no sum up to 765 (3 * 255) passes, so every pixel becomes transparent.
    return sum;
}

void keepForegroundByCutOff(const uint32_t *actualBitsPtr, const uint32_t *backgroundBitsPtr,
                            uint32_t *destinationBitsPtr, int32_t pixelCount, int32_t cutOff) {
    for (int32_t pos = 0; pos < pixelCount; ++pos) {
        const uint32_t actualPixel = actualBitsPtr[pos];
        // Uses >= because cutOff is itself the first sum that passes.
        destinationBitsPtr[pos] =
            channelDifferenceSum(backgroundBitsPtr[pos], actualPixel) >= cutOff ? actualPixel : transparent();
    }
}

void keepForegroundFast(const uint32_t *actualBitsPtr, const uint32_t *backgroundBitsPtr, uint32_t *destinationBitsPtr,
                        int32_t pixelCount, double threshold) {
    const int32_t cutOff = foregroundCutOff(threshold);
    machineLoop(cutOffPassLevels)(actualBitsPtr, backgroundBitsPtr, destinationBitsPtr, pixelCount, cutOff);
}

}  // namespace kelm
