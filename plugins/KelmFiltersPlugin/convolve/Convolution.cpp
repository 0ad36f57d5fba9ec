// SPDX-License-Identifier: MIT
#include "Convolution.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "../pixel/PixelWord.h"
#include "Neighborhood.h"
#include "RowConvolution.h"

namespace kelm {

namespace {

template <int32_t (*channel)(uint32_t), size_t n>
float weightedSum(const uint32_t (&pixels)[n], const float (&weights)[n]) {
    float sum = static_cast<float>(channel(pixels[0])) * weights[0];
    for (size_t k = 1; k < n; ++k) sum = sum + static_cast<float>(channel(pixels[k])) * weights[k];
    return sum;
}

int32_t channelValue(float sum, double koef, double bias) {
    return truncatedToInt32((static_cast<double>(sum) + bias) / koef);
}

template <int32_t radius>
void convolve(const uint32_t *sourceBitsPtr, uint32_t *destBitsPtr, int32_t width, int32_t height, const float *matrix,
              double koef, double bias) {
    // An empty image has no pixel to visit, however long its one non-zero side: without this the
    // loops below would count through up to 2^31 columns or rows of nothing.
    if (width <= 0 || height <= 0) return;
    constexpr size_t n = (2 * radius + 1) * (2 * radius + 1);
    // Copied once: the VM holds the weights as words, and a matrix that shares memory with the
    // destination still filters with the weights it had when the call began.
    float weights[n];
    std::memcpy(weights, matrix, sizeof weights);
    auto filterPixel = [&](int32_t x, int32_t y) {
        uint32_t pixels[n];
        gatherNeighborhood<radius>(pixels, sourceBitsPtr, x, y, width, height);
        const int32_t r = channelValue(weightedSum<red>(pixels, weights), koef, bias);
        const int32_t g = channelValue(weightedSum<green>(pixels, weights), koef, bias);
        const int32_t b = channelValue(weightedSum<blue>(pixels, weights), koef, bias);
        destBitsPtr[x + y * width] = redgreenblue(r, g, b);
    };
    if (sourceBitsPtr == destBitsPtr) {
        // In place, a pixel reads the filtered values of the neighbours visited before it, so the
        // order is part of the result.
        for (int32_t x = 0; x < width; ++x)
            for (int32_t y = 0; y < height; ++y) filterPixel(x, y);
    } else {
        // Into another array the order cannot be seen: row by row follows the memory.
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) filterPixel(x, y);
    }
}

}  // namespace

bool quotientThresholdsAreExact(double koef, double bias, float koefSingle, float biasSingle) {
    if (!(koef > 0.0)) return false;
    for (int32_t n = 1; n < 256; ++n) {
        const float threshold = static_cast<float>(n) * koefSingle - biasSingle;
        if (!(channelValue(threshold, koef, bias) >= n)) return false;
        if (!(channelValue(std::nextafter(threshold, -HUGE_VALF), koef, bias) < n)) return false;
    }
    return true;
}

namespace {

// Every sum a kernel can make, when each is exact: lowest + i x spacing for i from 0 to points - 1.
struct SumGrid {
    double lowest, spacing;
    int64_t points;
};

bool exactSumGrid(const float *weights, int32_t weightCount, SumGrid *grid) {
    int32_t lowestBit = INT_MAX;
    double negatives = 0.0, positives = 0.0;
    for (int32_t k = 0; k < weightCount; ++k) {
        const float weight = weights[k];
        if (!std::isfinite(weight)) return false;
        if (weight == 0.0f) continue;
        int32_t exponent;
        const float mantissa = std::frexp(std::fabs(weight), &exponent);  // in [0.5, 1)
        const uint32_t significand = static_cast<uint32_t>(mantissa * 0x1p24f);
        lowestBit = std::min(lowestBit, exponent - 24 + __builtin_ctz(significand));
        // Exact in double whenever the bound below holds.
        (weight < 0.0f ? negatives : positives) += weight;
    }
    if (lowestBit == INT_MAX) {
        *grid = {0.0, 1.0, 1};
        return true;
    }
    const double spacing = std::ldexp(1.0, lowestBit);
    const double units = 255.0 * (positives - negatives) / spacing;
    // Channel values are whole numbers 0..255, so every product and partial sum is a whole number of
    // units no larger than this; below 2^24 units single precision holds each of them exactly. (Past
    // the largest float a sum becomes infinite or NaN, which both quotients turn into 0 alike.)
    if (!(units < 0x1p24)) return false;
    *grid = {255.0 * negatives, spacing, static_cast<int64_t>(units) + 1};
    return true;
}

}  // namespace

bool channelSumsAreExact(const float *weights, int32_t weightCount) {
    SumGrid grid;
    return exactSumGrid(weights, weightCount, &grid);
}

bool reciprocalQuotientIsExact(const float *weights, int32_t weightCount, double koef, double bias, float reciprocal,
                               float offset) {
    SumGrid grid;
    if (!(koef > 0.0 && koef < HUGE_VAL && std::isfinite(bias) && reciprocal > 0.0f && std::isfinite(reciprocal) &&
          std::isfinite(offset) && exactSumGrid(weights, weightCount, &grid)))
        return false;
    // Far from the 32-bit range, so that both quotients stay monotone in the sum.
    const double highest = grid.lowest + static_cast<double>(grid.points - 1) * grid.spacing;
    const double largestSum = std::max(std::fabs(grid.lowest), std::fabs(highest));
    if (!((largestSum + std::fabs(bias)) / koef + std::fabs(offset) + 1.0 <= 0x1p20)) return false;
    const auto sumAt = [&](int64_t i) { return static_cast<float>(grid.lowest + static_cast<double>(i) * grid.spacing); };
    const auto plainAt = [&](int64_t i) { return clampedToByte(channelValue(sumAt(i), koef, bias)); };
    const auto fastAt = [&](int64_t i) {
        const float quotient = sumAt(i) * reciprocal + offset;
        return clampedToByte(truncatedToInt32(quotient));
    };
    for (int32_t n = 1; n < 256; ++n) {
        // The first sum whose plain value is n or more: estimated, then found by stepping.
        const double estimate = std::ceil((n * koef - bias - grid.lowest) / grid.spacing);
        int64_t first = estimate < 0.0 ? 0 : (estimate > static_cast<double>(grid.points) ? grid.points : static_cast<int64_t>(estimate));
        for (int32_t steps = 0; first > 0 && plainAt(first - 1) >= n; --first)
            if (++steps > 8) return false;
        for (int32_t steps = 0; first < grid.points && plainAt(first) < n; ++first)
            if (++steps > 8) return false;
        if (first > 0 && fastAt(first - 1) >= n) return false;
        if (first < grid.points && fastAt(first) < n) return false;
    }
    return true;
}

int32_t sourcedestwidthheightmatrix3X3koefbias(const uint32_t *sourceBitsPtr, uint32_t *destBitsPtr, int32_t width,
                                               int32_t height, const float *matrix, double koef, double bias) {
    convolve<1>(sourceBitsPtr, destBitsPtr, width, height, matrix, koef, bias);
    return 1;
}

int32_t sourcedestwidthheightmatrix5X5koefbias(const uint32_t *sourceBitsPtr, uint32_t *destBitsPtr, int32_t width,
                                               int32_t height, const float *matrix, double koef, double bias) {
    convolve<2>(sourceBitsPtr, destBitsPtr, width, height, matrix, koef, bias);
    return 1;
}

}  // namespace kelm
