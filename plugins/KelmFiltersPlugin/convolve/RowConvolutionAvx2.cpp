// SPDX-License-Identifier: MIT
// The AVX2 level of the row convolutions; built with the AVX2 flags of the plugin's CMake table.
#include "../simd/Avx2Lanes.h"
#include "RowConvolution.h"
#include "RowConvolutionLoop.h"

namespace kelm {

template <int32_t radius>
void convolveRowsAvx2(const uint32_t *sourceBitsPtr, uint32_t *destBitsPtr, int32_t width, int32_t height,
                      const ConvolutionPlan &plan) {
    convolveRows<Avx2Lanes, radius>(sourceBitsPtr, destBitsPtr, width, height, plan);
}

template void convolveRowsAvx2<1>(const uint32_t *, uint32_t *, int32_t, int32_t, const ConvolutionPlan &);
template void convolveRowsAvx2<2>(const uint32_t *, uint32_t *, int32_t, int32_t, const ConvolutionPlan &);

}  // namespace kelm
