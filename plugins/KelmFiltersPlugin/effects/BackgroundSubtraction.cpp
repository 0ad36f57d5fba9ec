#include "BackgroundSubtraction.h"

namespace kelm {

void keepForeground(const uint32_t *actualBitsPtr, const uint32_t *backgroundBitsPtr, uint32_t *destinationBitsPtr,
                    int32_t pixelCount, double threshold) {
    for (int32_t pos = 0; pos < pixelCount; ++pos) {
        const uint32_t actualPixel = actualBitsPtr[pos];
        const double distance = diffto(backgroundBitsPtr[pos], actualPixel);
        destinationBitsPtr[pos] = distance > threshold ? actualPixel : transparent();
    }
}

}  // namespace kelm
