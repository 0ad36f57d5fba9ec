// SPDX-License-Identifier: MIT
#include "ComputeFloor.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace kelmbench {

namespace {

using kelm::QuotientLoop;
using kelm::TapSource;

struct Weights {
    int32_t taps = 0;           // side x side
    int32_t nonZero = 0;        // taps taken where zeros are left out
    int32_t multiplied = 0;     // non-zero taps whose weight is not 1 or -1
    int32_t groups = 0;         // distinct non-zero weights
    int32_t groupsMultiplied = 0;
    int32_t distinct = 0;       // distinct weights, zero included, by bit pattern
    int32_t distinctRows = 0;   // distinct rows, by bit pattern
};

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool unmultiplied(float w) { return w == 1.0f || w == -1.0f; }

Weights weightsOf(const kelm::ConvolutionPlan &plan) {
    Weights counts;
    const int32_t side = plan.side;
    counts.taps = side * side;
    for (int32_t k = 0; k < counts.taps; ++k) {
        const float w = plan.weights[k];
        bool seenBits = false, seenValue = false;
        for (int32_t j = 0; j < k; ++j) {
            seenBits = seenBits || sameBits(plan.weights[j], w);
            seenValue = seenValue || plan.weights[j] == w;
        }
        if (!seenBits) ++counts.distinct;
        if (w == 0.0f) continue;
        ++counts.nonZero;
        if (!unmultiplied(w)) ++counts.multiplied;
        if (!seenValue) {
            ++counts.groups;
            if (!unmultiplied(w)) ++counts.groupsMultiplied;
        }
    }
    for (int32_t r = 0; r < side; ++r) {
        bool seen = false;
        for (int32_t q = 0; q < r && !seen; ++q)
            seen = std::memcmp(plan.weights + r * side, plan.weights + q * side, sizeof(float) * side) == 0;
        if (!seen) ++counts.distinctRows;
    }
    return counts;
}

// One channel's operations; operationsPerPixel takes three of them.
struct ChannelOperations {
    double loads = 0, multiplies = 0, adds = 0;
};

// The taps of each source, each sum begun with its first term.
ChannelOperations tapOperations(TapSource source, const Weights &w, int32_t side) {
    switch (source) {
        case TapSource::weighted:  // every tap multiplied, in element order
            return {double(w.taps), double(w.taps), double(w.taps - 1)};
        case TapSource::shaped:  // zeros left out, ones and minus ones added or subtracted as they are
            return {double(w.nonZero), double(w.multiplied), double(w.nonZero - 1)};
        case TapSource::sharedWeights:  // each source pixel times each distinct weight, as it is converted
            return {double(w.taps), double(w.distinct), double(w.taps - 1)};
        case TapSource::rowPatterns:  // each source pixel's row sums (side taps each), then one per window row
            return {double(2 * side), double(side * w.distinctRows),
                    double((side - 1) * w.distinctRows + side - 1)};
        case TapSource::weightGroups:  // each group's taps added, then multiplied once unless by 1 or -1
        case TapSource::wholeNumbers:
            return {double(w.nonZero), double(w.groupsMultiplied), double(w.nonZero)};
    }
    return {};
}

// The quotient of a single-precision sum: a multiplication by the factor and an addition of the
// offset, and under the checked loop the margin added and subtracted.
ChannelOperations quotientOperations(QuotientLoop loop) {
    switch (loop) {
        case QuotientLoop::shifted: return {};
        case QuotientLoop::truncated: return {0, 1, 1};
        case QuotientLoop::checked: return {0, 1, 3};
    }
    return {};
}

LaneOperations timesThree(const ChannelOperations &c) { return {3 * c.loads, 3 * c.multiplies, 3 * c.adds}; }

int32_t levelBits(kelm::SimdLevel level) {
    return level == kelm::SimdLevel::Sse2 ? 128 : level == kelm::SimdLevel::Avx2 ? 256 : 512;
}

}  // namespace

PixelOperations operationsPerPixel(const kelm::ConvolutionPlan &plan) {
    const Weights w = weightsOf(plan);
    const ChannelOperations taps = tapOperations(plan.tapSource, w, plan.side);
    ChannelOperations quotient = quotientOperations(plan.quotientLoop);
    PixelOperations operations;
    if (plan.tapSource == TapSource::wholeNumbers) {
        operations.in16Bits = timesThree(taps);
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
