// SPDX-License-Identifier: MIT
// The SSE2 level of the row convolutions, which both builds assume.
#include "../simd/Sse2Lanes.h"
#include "RowConvolution.h"
#include "RowConvolutionLoop.h"

namespace kelm {

template <int32_t radius>
void convolveRowsSse2(const uint32_t *sourceBitsPtr, uint32_t *destBitsPtr, int32_t width, int32_t height,
                      const ConvolutionPlan &plan) {
    convolveRows<Sse2Lanes, radius>(sourceBitsPtr, destBitsPtr, width, height, plan);
}

template void convolveRowsSse2<1>(const uint32_t *, uint32_t *, int32_t, int32_t, const ConvolutionPlan &);
template void convolveRowsSse2<2>(const uint32_t *, uint32_t *, int32_t, int32_t, const ConvolutionPlan &);

}  // namespace kelm
