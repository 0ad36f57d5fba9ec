// SPDX-License-Identifier: MIT
// The convolutions into another array, row by row with one pixel per vector lane. Each lane makes the
// plain kernel's single-precision products and sums in element order, never fused, and the same
// double quotient and truncation, so every word equals the plain kernel's.
//
// Only for a destination that is not the source: in place the plain kernel's visiting order is part
// of the result.
#ifndef KELM_CONVOLVE_ROWCONVOLUTION_H
#define KELM_CONVOLVE_ROWCONVOLUTION_H

#include <cstdint>

#include "../simd/LevelTable.h"

namespace kelm {

using RowConvolution = void (*)(const uint32_t *sourceBitsPtr, uint32_t *destBitsPtr, int32_t width, int32_t height,
                                const float *matrix, double koef, double bias);

// One loop per instruction set, each in a file of its own built for it (RowConvolutionAvx2.cpp, ...).
template <int32_t radius>
void convolveRowsSse2(const uint32_t *sourceBitsPtr, uint32_t *destBitsPtr, int32_t width, int32_t height,
                      const float *matrix, double koef, double bias);
template <int32_t radius>
void convolveRowsAvx2(const uint32_t *sourceBitsPtr, uint32_t *destBitsPtr, int32_t width, int32_t height,
                      const float *matrix, double koef, double bias);
template <int32_t radius>
void convolveRowsAvx512(const uint32_t *sourceBitsPtr, uint32_t *destBitsPtr, int32_t width, int32_t height,
                        const float *matrix, double koef, double bias);

// Whether, for every channel value n from 1 to 255, the plain quotient of a channel sum truncates to
// n or more exactly when the sum is at least n x koefSingle - biasSingle, computed in single
// precision. For a positive koef the plain quotient grows with the sum, so the single-precision
// number just below each threshold and the threshold itself decide it.
bool quotientThresholdsAreExact(double koef, double bias, float koefSingle, float biasSingle);

// Whether every product and partial sum the `weightCount` weights can make, in any order, is exact in
// single precision: each weight a whole multiple of the lowest bit among them, and no sum of
// magnitudes reaching 2^24 of those units. Such sums are then the same whatever order they are
// taken in.
bool channelSumsAreExact(const float *weights, int32_t weightCount);

// Whether every channel sum the `weightCount` weights can make is exact (channelSumsAreExact), and
// for every such sum the truncation of sum x reciprocal + offset, computed in single
// precision, gives the plain quotient's channel value (0..255 after the clamp). For a positive koef
// both grow with the sum, so the two sums on either side of each channel value's crossing decide it.
bool reciprocalQuotientIsExact(const float *weights, int32_t weightCount, double koef, double bias, float reciprocal,
                               float offset);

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
