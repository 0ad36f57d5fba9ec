// SPDX-License-Identifier: MIT
// The AVX2 level of oldBWTV's pixel pass; built with the AVX2 flags of the plugin's CMake table.
#include "../simd/Avx2Lanes.h"
#include "Stochastic.h"
#include "StochasticLoop.h"

namespace kelm {

int32_t ditherPassAvx2(uint32_t *bitsPtr, const int32_t *blackSums, int32_t pixelCount) {
    return ditherPassIn<Avx2Lanes>(bitsPtr, blackSums, pixelCount);
}

}  // namespace kelm
