// SPDX-License-Identifier: MIT
// The row convolutions at one vector level: the build compiles this file once for each level of
// rowConvolutionLevels, with that level's flags (its table of levels).
#include "../simd/LevelEntry.h"
#include KELM_LEVEL_LANES_HEADER
#include "RowConvolution.h"
#include "RowConvolutionDispatch.h"

namespace kelm {

template <int32_t radius>
void KELM_LEVEL_ENTRY(convolveRows)(const uint32_t *sourceBitsPtr, uint32_t *destBitsPtr, int32_t width,
                                    int32_t height, const ConvolutionPlan &plan) {
    dispatchByTapSource<KELM_LEVEL_LANES, radius>(sourceBitsPtr, destBitsPtr, width, height, plan);
}

template void KELM_LEVEL_ENTRY(convolveRows)<1>(const uint32_t *, uint32_t *, int32_t, int32_t, const ConvolutionPlan &);
template void KELM_LEVEL_ENTRY(convolveRows)<2>(const uint32_t *, uint32_t *, int32_t, int32_t, const ConvolutionPlan &);

}  // namespace kelm
