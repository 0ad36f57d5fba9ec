// SPDX-License-Identifier: MIT
// A convolution row's compute floor: the operations its path makes per pixel (tap loads,
// multiplications and additions), over the lanes a vector level holds and the pipes the processor
// runs them on, in cycles per pixel; and the core's clock, to set the measured time beside it.
//
// The floor leaves out the conversion of the source rows, the packing and the stores, which every
// path adds; it is the time below which no loop of that path can go on that processor.
#ifndef KELM_BENCH_COMPUTEFLOOR_H
#define KELM_BENCH_COMPUTEFLOOR_H

#include <cstdint>

#include "convolve/ConvolutionPlan.h"
#include "simd/SimdLevel.h"

namespace kelmbench {

// The processor, written out once: how many vector operations of each kind start a cycle, each at
// most `pipeBits` wide; a wider operation takes a pipe once for each `pipeBits` of it. Loads, the
// floating-point and 16-bit multiplications, and their additions and subtractions run on pipes of
// their own, so the busiest kind bounds the path. The figures are AMD's Zen 4 (two loads, two
// multiply and two add pipes of 256 bits, a 512-bit operation as two halves); --pipe-bits=512
// gives processors that run 512-bit operations whole (Zen 5 among them), and the other counts are
// changed here.
struct PipeModel {
    int32_t loadsPerCycle = 2;
    int32_t multipliesPerCycle = 2;
    int32_t addsPerCycle = 2;
    int32_t pipeBits = 256;
};

// Vector operations per pixel, counted in lanes: each figure is a number of lanes of `laneBits`,
// three channels' worth, so that dividing by the lanes an operation holds gives operations.
struct LaneOperations {
    double loads = 0, multiplies = 0, adds = 0;
};
struct PixelOperations {
    LaneOperations in16Bits, in32Bits;
};

// What the path `plan` chose makes per pixel, by its tap source and quotient loop (ConvolutionPlan.h),
// from the parameters of that source as the plan holds them: the taps it leaves out, those it takes
// without a product, its distinct weights, rows or groups; at `level`, which at 512 bits takes the
// weight groups' sums in element order.
PixelOperations operationsPerPixel(const kelm::ConvolutionPlan &plan, kelm::SimdLevel level);

// The floor in cycles per pixel of `operations` at `level` on `model`.
double floorCyclesPerPixel(const PixelOperations &operations, kelm::SimdLevel level, const PipeModel &model);

// The core's clock in GHz, timed over a chain of dependent additions (each waits one cycle for the
// one before on every x86 core), since the time-stamp counter of a virtual machine ticks at its
// nominal rate, not at the rate the core runs. About 50 ms.
double measuredClockGHz();

}  // namespace kelmbench

#endif
