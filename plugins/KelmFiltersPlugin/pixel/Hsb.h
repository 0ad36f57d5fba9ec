// SPDX-License-Identifier: MIT
// Hue, saturation and brightness of a pixel word, and pixel words from them.
//
// Hue is in degrees from 0 up to 360, saturation and brightness are fractions. The readers see a blue
// field of 1 as 0 and read a channel as channel / 256, while the packers write value x 255, so a
// colour read and packed again may come back one step lower in its largest channel.
#ifndef KELM_PIXEL_HSB_H
#define KELM_PIXEL_HSB_H

#include <cstdint>

namespace kelm {

// 0 for every grey.
double hue(uint32_t pixel);
double saturation(uint32_t pixel);
// The largest channel / 256: at most 0.99609375.
double brightness(uint32_t pixel);

// Saturation, brightness and alpha are clamped to 0..1, a NaN acting as 1. Any hue is taken as an
// angle; a NaN hue gives black unless the saturation is 0.
uint32_t huesaturationbrightnessalpha(double hue, double saturation, double brightness, double alpha);
uint32_t huesaturationbrightness(double hue, double saturation, double brightness);

}  // namespace kelm

#endif
