// SPDX-License-Identifier: MIT
// Convolution of one pixel array into another with a 3x3 or 5x5 matrix of single-precision weights,
// a bias and a divisor, with edge replication at the borders. Every result is opaque.
//
// These are the plain statement of the arithmetic: weights and channel sums in single precision, the
// terms added in matrix order, then (sum + bias) / koef in double, truncated and clamped.
#ifndef KELM_CONVOLVE_CONVOLUTION_H
#define KELM_CONVOLVE_CONVOLUTION_H

#include <cstdint>

namespace kelm {

// The shape of both kernels.
using Kernel = int32_t (*)(const uint32_t *sourceBitsPtr, uint32_t *destBitsPtr, int32_t width, int32_t height,
                           const float *matrix, double koef, double bias);

// Both arrays hold width x height words; they may be the same array, and the result then depends on
// the visiting order, columns outer and rows inner. `matrix` is row-major, element 0 weighing the
// upper-left neighbour. Always answer 1.
int32_t sourcedestwidthheightmatrix3X3koefbias(const uint32_t *sourceBitsPtr, uint32_t *destBitsPtr, int32_t width,
                                               int32_t height, const float *matrix, double koef, double bias);
int32_t sourcedestwidthheightmatrix5X5koefbias(const uint32_t *sourceBitsPtr, uint32_t *destBitsPtr, int32_t width,
                                               int32_t height, const float *matrix, double koef, double bias);

// The channel value of one channel sum: truncatedToInt32((sum + bias) / koef), the sum widened to
// double. The fast loops' quotients are proved against it.
int32_t plainChannelValue(float sum, double koef, double bias);

}  // namespace kelm

#endif
