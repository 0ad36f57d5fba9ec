// SPDX-License-Identifier: MIT
// The AVX-512 level of the cut-off pass; built with the AVX-512 flags of the plugin's CMake table.
#include "../simd/Avx512Lanes.h"
#include "BackgroundSubtraction.h"
#include "BackgroundSubtractionLoop.h"

namespace kelm {

void keepForegroundByCutOffAvx512(const uint32_t *actualBitsPtr, const uint32_t *backgroundBitsPtr,
                                uint32_t *destinationBitsPtr, int32_t pixelCount, int32_t cutOff) {
    keepForegroundByCutOffIn<Avx512Lanes, true>(actualBitsPtr, backgroundBitsPtr, destinationBitsPtr, pixelCount, cutOff);
}

}  // namespace kelm
