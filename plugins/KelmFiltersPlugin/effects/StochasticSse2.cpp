// SPDX-License-Identifier: MIT
// The SSE2 level of oldBWTV's pixel pass, which both builds assume.
#include "../simd/Sse2Lanes.h"
#include "Stochastic.h"
#include "StochasticLoop.h"

namespace kelm {

int32_t ditherPassSse2(uint32_t *bitsPtr, const int32_t *blackSums, int32_t pixelCount) {
    return ditherPassIn<Sse2Lanes>(bitsPtr, blackSums, pixelCount);
}

}  // namespace kelm
