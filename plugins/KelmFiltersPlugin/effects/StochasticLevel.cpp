// SPDX-License-Identifier: MIT
// oldBWTV's pixel pass at one vector level: the build compiles this file once for each level of
// ditherPassLevels, with that level's flags (its table of levels).
#include "../simd/LevelEntry.h"
#include KELM_LEVEL_LANES_HEADER
#include "Stochastic.h"
#include "StochasticLoop.h"

namespace kelm {

int32_t KELM_LEVEL_ENTRY(ditherPass)(uint32_t *bitsPtr, const int32_t *blackSums, int32_t pixelCount) {
    return ditherPassIn<KELM_LEVEL_LANES>(bitsPtr, blackSums, pixelCount);
}

}  // namespace kelm
