// SPDX-License-Identifier: MIT
// The convolutions into another array, row by row with one pixel per vector lane, by a plan that
// gives every word of the plain kernel (ConvolutionPlan.h). The destination is never the source:
// in place the primitives run the plain kernel (ConvolvePrimitives.cpp).
#ifndef KELM_CONVOLVE_ROWCONVOLUTION_H
#define KELM_CONVOLVE_ROWCONVOLUTION_H

#include <cstdint>

#include "ConvolutionPlan.h"

namespace kelm {

// One call's work, as the plan (ConvolutionPlan.h) made for it says.
using RowConvolution = void (*)(const uint32_t *sourceBitsPtr, uint32_t *destBitsPtr, int32_t width, int32_t height,
                                const ConvolutionPlan &plan);

// Plans the call for the side x side `matrix` and runs `loop` by the plan; an empty or negative
// extent does nothing.
void runRowConvolution(RowConvolution loop, const uint32_t *sourceBitsPtr, uint32_t *destBitsPtr, int32_t width,
                       int32_t height, int32_t side, const float *matrix, double koef, double bias);

}  // namespace kelm

// rowConvolutionLevels<radius>, radius 1 for the 3x3 matrix and 2 for the 5x5: a loop per level
// (RowConvolutionLevel.cpp, built for each by the build's table of levels); the primitives take
// machineLoop of it, the tests run each entry against the plain kernel.
#include "convolve/RowConvolutionLevels.h"

#endif
