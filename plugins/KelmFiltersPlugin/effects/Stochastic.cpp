#include "Stochastic.h"

namespace kelm {

void ditherAtRandom(uint32_t *bitsPtr, int32_t pixelCount) {
    for (int32_t pos = 0; pos < pixelCount; ++pos) {
        const double pixelLuminance = luminance(bitsPtr[pos]);
        bitsPtr[pos] = randomValue() < pixelLuminance ? white() : black();
    }
}

namespace {

// Drawn in red, green, blue order by the caller.
int32_t channelAtRandom(int32_t value) { return truncatedToInt32(randomValue() * 255.0) < value ? 255 : 0; }

}  // namespace

void switchChannelsAtRandom(uint32_t *bitsPtr, int32_t pixelCount) {
    for (int32_t pos = 0; pos < pixelCount; ++pos) {
        const uint32_t pixel = bitsPtr[pos];
        const int32_t r = channelAtRandom(red(pixel));
        const int32_t g = channelAtRandom(green(pixel));
        const int32_t b = channelAtRandom(blue(pixel));
        bitsPtr[pos] = redgreenbluealpha(r, g, b, 255);
    }
}

void meltPixels(uint32_t *bitsPtr, int32_t width, int32_t height, double intensity) {
    // With fewer than two rows, or a negative width and height, no pair of vertical neighbours lies
    // inside the pixel array: such a Form is left as it is.
    if (width < 1 || height < 2) return;
    const int32_t times = truncatedToInt32(width * intensity * height);
    if (times < 1) return;
    const int32_t lastPairStart = width * height - width - 1;
    for (int32_t i = 0; i < times; ++i) {
        const int32_t pos = static_cast<int32_t>(randomValue() * lastPairStart);
        const uint32_t pixel1 = bitsPtr[pos];
        const uint32_t pixel2 = bitsPtr[pos + width];
        if (luminance(pixel2) < luminance(pixel1)) {
            bitsPtr[pos] = pixel2;
            bitsPtr[pos + width] = pixel1;
        }
    }
}

}  // namespace kelm
