// SPDX-License-Identifier: MIT
// The cut-off pass at one vector level: the build compiles this file once for each level of
// cutOffPassLevels, with that level's flags (its table of levels).
#include "../simd/LevelEntry.h"
#include KELM_LEVEL_LANES_HEADER
#include "BackgroundSubtraction.h"
#include "BackgroundSubtractionLoop.h"

namespace kelm {

void KELM_LEVEL_ENTRY(keepForegroundByCutOff)(const uint32_t *actualBitsPtr, const uint32_t *backgroundBitsPtr,
                                              uint32_t *destinationBitsPtr, int32_t pixelCount, int32_t cutOff) {
    keepForegroundByCutOffIn<KELM_LEVEL_LANES>(actualBitsPtr, backgroundBitsPtr, destinationBitsPtr, pixelCount, cutOff);
}

}  // namespace kelm
