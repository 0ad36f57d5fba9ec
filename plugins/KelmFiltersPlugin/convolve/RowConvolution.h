// SPDX-License-Identifier: MIT
// The convolutions into another array, row by row with one pixel per vector lane, by a plan that
// gives every word of the plain kernel (ConvolutionPlan.h). The destination is never the source:
// in place the primitives run the plain kernel (ConvolvePrimitives.cpp).
#ifndef KELM_CONVOLVE_ROWCONVOLUTION_H
#define KELM_CONVOLVE_ROWCONVOLUTION_H

#include <cstdint>

#include "../simd/LevelTable.h"
#include "ConvolutionPlan.h"

namespace kelm {

// One call's work, as the plan (ConvolutionPlan.h) made for it says.
using RowConvolution = void (*)(const uint32_t *sourceBitsPtr, uint32_t *destBitsPtr, int32_t width, int32_t height,
                                const ConvolutionPlan &plan);

// One loop per instruction set (RowConvolutionLevel.cpp, built for each).
template <int32_t radius>
void convolveRowsSse2(const uint32_t *sourceBitsPtr, uint32_t *destBitsPtr, int32_t width, int32_t height,
                      const ConvolutionPlan &plan);
template <int32_t radius>
void convolveRowsAvx2(const uint32_t *sourceBitsPtr, uint32_t *destBitsPtr, int32_t width, int32_t height,
                      const ConvolutionPlan &plan);
template <int32_t radius>
void convolveRowsAvx512(const uint32_t *sourceBitsPtr, uint32_t *destBitsPtr, int32_t width, int32_t height,
                        const ConvolutionPlan &plan);

// Plans the call for the side x side `matrix` and runs `loop` by the plan; an empty or negative
// extent does nothing.
void convolveRowsBy(RowConvolution loop, const uint32_t *sourceBitsPtr, uint32_t *destBitsPtr, int32_t width,
                    int32_t height, int32_t side, const float *matrix, double koef, double bias);

// Every level of the loops, narrowest first; radius 1 is the 3x3 matrix, 2 the 5x5. Each may run only
// where the machine has its level; the primitives take machineLoop of it.
template <int32_t radius>
inline constexpr LevelEntry<RowConvolution> rowConvolutionLevels[] = {
    {SimdLevel::Sse2, convolveRowsSse2<radius>},
    {SimdLevel::Avx2, convolveRowsAvx2<radius>},
    {SimdLevel::Avx512, convolveRowsAvx512<radius>},
};

}  // namespace kelm

#endif
