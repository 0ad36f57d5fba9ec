// SPDX-License-Identifier: MIT
#include "RowConvolution.h"

namespace kelm {

// Builds one plan on the stack and lends it to the loop by reference, so it lives only until the
// call returns.
void runRowConvolution(RowConvolution loop, const uint32_t *sourceBitsPtr, uint32_t *destBitsPtr, int32_t width,
                       int32_t height, int32_t side, const float *matrix, double koef, double bias) {
    if (width < 1 || height < 1) return;
    // Widened before multiplying, since 65536 x 32768 pixels is 2^31, one past the int32_t
    // maximum.
    const ConvolutionPlan plan = convolutionPlanOf(side, matrix, koef, bias, static_cast<int64_t>(width) * height);
    loop(sourceBitsPtr, destBitsPtr, width, height, plan);
}

}  // namespace kelm
