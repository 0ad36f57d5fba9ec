// SPDX-License-Identifier: MIT
// The SSE2 level of the cut-off pass, which both builds assume.
#include "../simd/Sse2Lanes.h"
#include "BackgroundSubtraction.h"
#include "BackgroundSubtractionLoop.h"

namespace kelm {

void keepForegroundByCutOffSse2(const uint32_t *actualBitsPtr, const uint32_t *backgroundBitsPtr,
                                uint32_t *destinationBitsPtr, int32_t pixelCount, int32_t cutOff) {
    keepForegroundByCutOffIn<Sse2Lanes, false>(actualBitsPtr, backgroundBitsPtr, destinationBitsPtr, pixelCount, cutOff);
}

}  // namespace kelm
