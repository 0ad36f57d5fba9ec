// SPDX-License-Identifier: MIT
// The AVX2 level of the cut-off pass; built with the AVX2 flags of the plugin's CMake table.
#include "../simd/Avx2Lanes.h"
#include "BackgroundSubtraction.h"
#include "BackgroundSubtractionLoop.h"

namespace kelm {

void keepForegroundByCutOffAvx2(const uint32_t *actualBitsPtr, const uint32_t *backgroundBitsPtr,
                                uint32_t *destinationBitsPtr, int32_t pixelCount, int32_t cutOff) {
    keepForegroundByCutOffIn<Avx2Lanes, false>(actualBitsPtr, backgroundBitsPtr, destinationBitsPtr, pixelCount, cutOff);
}

}  // namespace kelm
