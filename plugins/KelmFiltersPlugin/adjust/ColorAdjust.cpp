// SPDX-License-Identifier: MIT
#include "ColorAdjust.h"

namespace kelm {

// Turns brightness and contrast arguments into channel steps and factors, then hands each pixel
// word to the inline arithmetic of ColorAdjust.h. Array callers build a ColorAdjustment once, with
// uniformAdjustment or channelAdjustment, and adjustPixels applies it to each word. Only
// coloradjustBrightness clamps its argument here.
double channelContrastFactor(double contrast) {
    // (contrast + 1) squared as a product: glibc's pow(x, 2) is a rounding step off x * x for some x,
    // at different x on i386 and x86_64, and the builds must give the same words.
    return (contrast + 1.0) * (contrast + 1.0);
}

uint32_t basicColoradjustBrightness(int32_t pixel, double deltaBrightness) {
    const int32_t deltaBrightness256 = brightnessSteps(deltaBrightness);
    // Even a delta of 0 rebuilds the word, so its alpha becomes opaque.
    return shiftedBySteps(static_cast<uint32_t>(pixel), deltaBrightness256, deltaBrightness256, deltaBrightness256);
}

uint32_t basicColoradjustBrightnessRedgreenblue(uint32_t pixel, double deltaRedBrightness,
                                                double deltaGreenBrightness, double deltaBlueBrightness) {
    return shiftedBySteps(pixel, brightnessSteps(deltaRedBrightness), brightnessSteps(deltaGreenBrightness),
                          brightnessSteps(deltaBlueBrightness));
}

uint32_t basicColoradjustContrast(int32_t pixel, double contrast) {
    const double c = contrastFactor(contrast);
    // At contrast 1 the factor is 4, so a base-one channel of 0.6 becomes 0.1 * 4 + 0.5 = 0.9; at
    // -1 it is 0 and every channel lands on 0.5.
    return stretchedByFactors(static_cast<uint32_t>(pixel), c, c, c);
}

uint32_t basicColoradjustContrastRedgreenblue(uint32_t pixel, double redContrast, double greenContrast,
                                              double blueContrast) {
    return stretchedByFactors(pixel, channelContrastFactor(redContrast), channelContrastFactor(greenContrast),
                              channelContrastFactor(blueContrast));
}

uint32_t coloradjustBrightness(uint32_t pixel, double deltaBrightness) {
    // A NaN delta clamps to 1, which is 256 steps and gives white.
    return basicColoradjustBrightness(static_cast<int32_t>(pixel), clampedToUnitRange(deltaBrightness));
}

ColorAdjustment uniformAdjustment(double contrast, double deltaBrightness) {
    const double c = contrastFactor(contrast);
    const int32_t steps = brightnessSteps(deltaBrightness);
    return {c, c, c, steps, steps, steps};
}

ColorAdjustment channelAdjustment(double redContrast, double greenContrast, double blueContrast,
                                  double deltaRedBrightness, double deltaGreenBrightness, double deltaBlueBrightness) {
    return {channelContrastFactor(redContrast),  channelContrastFactor(greenContrast),
            channelContrastFactor(blueContrast), brightnessSteps(deltaRedBrightness),
            brightnessSteps(deltaGreenBrightness), brightnessSteps(deltaBlueBrightness)};
}

void adjustPixels(uint32_t *bitsPtr, int32_t pixelCount, const ColorAdjustment &adjustment) {
    // The contrast result is clamped to a byte before the steps are added: with factor 4 and -128
    // steps, channel 204 saturates at 255 and ends at 127. Merging the two stages would change
    // such words.
    for (int32_t i = 0; i < pixelCount; ++i) bitsPtr[i] = adjustedPixel(bitsPtr[i], adjustment);
}

}  // namespace kelm
