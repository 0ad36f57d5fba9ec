// SPDX-License-Identifier: MIT
// Brightness and contrast, per pixel word.
//
// Brightness adds a whole number of channel steps (a delta of 1 is 256 steps) to the integer
// channels; contrast scales each base-one channel's distance from mid-grey 0.5. Both write an opaque
// word, black as 0xFF000001. The operators expect deltas and contrasts in [-1, 1]; callers clamp.
//
// Each operator is stated once, over factors that depend only on its arguments, so that a loop over a
// Form can work those out once per call and still give exactly the operators' words.
#ifndef KELM_ADJUST_COLORADJUST_H
#define KELM_ADJUST_COLORADJUST_H

#include <cstdint>

#include "../pixel/PixelWord.h"
#include "../simd/LevelNamespace.h"

namespace kelm {
inline namespace KELM_LEVEL_NAMESPACE {

// Clamps a brightness or contrast argument; a NaN acts as 1.
inline double clampedToUnitRange(double value) { return clampedTo(value, -1.0, 1.0); }

// The delta in whole channel steps, truncated toward zero (-0.3 gives -76). Beyond one full unit
// every channel saturates anyway, so the steps are held to +-256 and the sums cannot overflow.
inline int32_t brightnessSteps(double deltaBrightness) {
    const int32_t steps = truncatedToInt32(deltaBrightness * 256.0);
    return steps < -256 ? -256 : (steps > 256 ? 256 : steps);
}

// (contrast + 1) squared: 0 for -1, 1 for 0, 4 for 1.
inline double contrastFactor(double contrast) { return (contrast + 1.0) * (contrast + 1.0); }

inline uint32_t shiftedBySteps(uint32_t pixel, int32_t redSteps, int32_t greenSteps, int32_t blueSteps) {
    return redgreenblue(red(pixel) + redSteps, green(pixel) + greenSteps, blue(pixel) + blueSteps);
}

inline double stretchedChannel(double channel, double factor) {
    return clampedTo((channel - 0.5) * factor + 0.5, 0.0, 1.0);
}

inline uint32_t stretchedByFactors(uint32_t pixel, double redFactor, double greenFactor, double blueFactor) {
    const double r = stretchedChannel(redBaseOne(pixel), redFactor);
    const double g = stretchedChannel(greenBaseOne(pixel), greenFactor);
    const double b = stretchedChannel(blueBaseOne(pixel), blueFactor);
    return baseOneRedgreenblue(r, g, b);
}

}  // namespace KELM_LEVEL_NAMESPACE

// The per-channel operator's factor, contrastFactor's square: a product, never pow (ColorAdjust.cpp
// says why).
double channelContrastFactor(double contrast);

// `pixel` is a pixel word whichever signedness it is declared with.
uint32_t basicColoradjustBrightness(int32_t pixel, double deltaBrightness);
uint32_t basicColoradjustBrightnessRedgreenblue(uint32_t pixel, double deltaRedBrightness,
                                                double deltaGreenBrightness, double deltaBlueBrightness);
uint32_t basicColoradjustContrast(int32_t pixel, double contrast);
uint32_t basicColoradjustContrastRedgreenblue(uint32_t pixel, double redContrast, double greenContrast,
                                              double blueContrast);
// basicColoradjustBrightness with the delta clamped to [-1, 1].
uint32_t coloradjustBrightness(uint32_t pixel, double deltaBrightness);

// What one call of a brightness-and-contrast primitive does to each word: the contrast, then the
// brightness.
struct ColorAdjustment {
    double redFactor, greenFactor, blueFactor;
    int32_t redSteps, greenSteps, blueSteps;
};

// From clamped arguments: one contrast and one brightness for all channels, or one of each per channel.
ColorAdjustment uniformAdjustment(double contrast, double deltaBrightness);
ColorAdjustment channelAdjustment(double redContrast, double greenContrast, double blueContrast,
                                  double deltaRedBrightness, double deltaGreenBrightness, double deltaBlueBrightness);

inline namespace KELM_LEVEL_NAMESPACE {

inline uint32_t adjustedPixel(uint32_t pixel, const ColorAdjustment &adjustment) {
    const uint32_t stretched =
        stretchedByFactors(pixel, adjustment.redFactor, adjustment.greenFactor, adjustment.blueFactor);
    return shiftedBySteps(stretched, adjustment.redSteps, adjustment.greenSteps, adjustment.blueSteps);
}

}  // namespace KELM_LEVEL_NAMESPACE

// Rewrites `pixelCount` words in place, each read and written once.
void adjustPixels(uint32_t *bitsPtr, int32_t pixelCount, const ColorAdjustment &adjustment);

}  // namespace kelm

#endif
