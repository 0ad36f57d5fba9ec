// SPDX-License-Identifier: MIT
#include "Convolution.h"

#include <cstring>

#include "../pixel/PixelWord.h"
#include "Neighborhood.h"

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

int32_t plainChannelValue(float sum, double koef, double bias) { return channelValue(sum, koef, bias); }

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
