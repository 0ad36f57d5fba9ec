// SPDX-License-Identifier: MIT
#include "ComputeFloor.h"

#include <algorithm>
#include <chrono>

namespace kelmbench {

namespace {

using kelm::QuotientLoop;
using kelm::TapSource;

// One channel's operations; operationsPerPixel takes three of them.
struct ChannelOperations {
    double loads = 0, multiplies = 0, adds = 0;
};

int32_t tapsIn(uint32_t mask) { return __builtin_popcount(mask); }

// Each group's taps added, then multiplied once unless by 1 or -1 (sign 0).
ChannelOperations groupOperations(const kelm::WeightGroupTaps &groups) {
    const int32_t taps = groups.start[groups.count];
    int32_t multiplied = 0;
    for (int32_t g = 0; g < groups.count; ++g) multiplied += groups.signs[g] == 0 ? 1 : 0;
    return {double(taps), double(multiplied), double(taps)};
}

int32_t levelBits(kelm::SimdLevel level) {
    return level == kelm::SimdLevel::Sse2 ? 128 : level == kelm::SimdLevel::Avx2 ? 256 : 512;
}

// The taps of the source the plan chose, read from its parameters, each sum begun with its first
// term; at 512 bits the weight groups' sums are taken in element order, as the plugin takes them
// there.
ChannelOperations tapOperations(const kelm::ConvolutionPlan &plan, kelm::SimdLevel level) {
    const int32_t side = plan.side, n = side * side;
    const TapSource source =
        plan.tapSource == TapSource::weightGroups && levelBits(level) == 512 ? TapSource::weighted : plan.tapSource;
    switch (source) {
        case TapSource::weighted:  // every tap multiplied, in element order
            return {double(n), double(n), double(n - 1)};
        case TapSource::shaped: {  // the shape's zeros left out, its ones and minus ones unmultiplied
            const kelm::TapShape &shape = kelm::tapShapes[plan.taps.shaped.shape];
            const int32_t taken = n - tapsIn(shape.zeros);
            return {double(taken), double(taken - tapsIn(shape.ones | shape.minusOnes)), double(taken - 1)};
        }
        case TapSource::sharedWeights:  // each source pixel times each distinct weight, as it is converted
            return {double(n), double(plan.taps.sharedWeights.count), double(n - 1)};
        case TapSource::rowPatterns: {  // each source pixel's row sums (side taps each), then one per window row
            const int32_t rows = plan.taps.rowPatterns.count;
            return {double(2 * side), double(side * rows), double((side - 1) * rows + side - 1)};
        }
        case TapSource::weightGroups:
            return groupOperations(plan.taps.weightGroups);
        case TapSource::wholeNumbers:  // in units, the signs taken from them
            return groupOperations(plan.taps.wholeNumbers.groups);
    }
    return {};
}

// The quotient of a single-precision sum: a multiplication by the factor and an addition of the
// offset, and under the checked loop the margin added and subtracted.
ChannelOperations quotientOperations(QuotientLoop loop) {
    switch (loop) {
        case QuotientLoop::shifted: return {};
        case QuotientLoop::divided: return {0, 1, 1};  // in 16 bits: the product's high half, the negatives made 0
        case QuotientLoop::truncated: return {0, 1, 1};
        case QuotientLoop::checked: return {0, 1, 3};
    }
    return {};
}

LaneOperations timesThree(const ChannelOperations &c) { return {3 * c.loads, 3 * c.multiplies, 3 * c.adds}; }

}  // namespace

PixelOperations operationsPerPixel(const kelm::ConvolutionPlan &plan, kelm::SimdLevel level) {
    const ChannelOperations taps = tapOperations(plan, level);
    ChannelOperations quotient = quotientOperations(plan.quotientLoop);
    PixelOperations operations;
    if (plan.tapSource == TapSource::wholeNumbers) {
        operations.in16Bits = timesThree(taps);
        if (plan.quotientLoop == QuotientLoop::divided) {
            const LaneOperations q = timesThree(quotient);
            operations.in16Bits.multiplies += q.multiplies;
            operations.in16Bits.adds += q.adds;
            return operations;
        }
        // In single precision: each 16-bit sum widened by a multiply-add of its pair of lanes.
        if (plan.quotientLoop != QuotientLoop::shifted) quotient.multiplies += 1;
    } else {
        operations.in32Bits = timesThree(taps);
    }
    const LaneOperations q = timesThree(quotient);
    operations.in32Bits.loads += q.loads;
    operations.in32Bits.multiplies += q.multiplies;
    operations.in32Bits.adds += q.adds;
    return operations;
}

double floorCyclesPerPixel(const PixelOperations &operations, kelm::SimdLevel level, const PipeModel &model) {
    const int32_t bits = levelBits(level);
    // Pipe passes per lane of an operation at this level: a vector of `bits` takes a pipe once for
    // every pipeBits of it, at least once.
    const double passes = std::max(1, bits / model.pipeBits);
    const auto cycles = [&](double in16, double in32, int32_t perCycle) {
        return (in16 * passes / (bits / 16) + in32 * passes / (bits / 32)) / perCycle;
    };
    return std::max({cycles(operations.in16Bits.loads, operations.in32Bits.loads, model.loadsPerCycle),
                     cycles(operations.in16Bits.multiplies, operations.in32Bits.multiplies, model.multipliesPerCycle),
                     cycles(operations.in16Bits.adds, operations.in32Bits.adds, model.addsPerCycle)});
}

double measuredClockGHz() {
    constexpr int64_t iterations = 10'000'000;
    constexpr int32_t addsPerIteration = 16;
    uint32_t chain = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int64_t i = 0; i < iterations; ++i)
        __asm__ volatile(
            "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\t"
            "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\t"
            "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\t"
            "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0"
            : "+r"(chain));
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    return static_cast<double>(iterations) * addsPerIteration / ns;
}

}  // namespace kelmbench
