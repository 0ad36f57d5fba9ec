// SPDX-License-Identifier: MIT
#include "Hsb.h"

#include <algorithm>
#include <cmath>

#include "PixelWord.h"

namespace kelm {

namespace {

// Hues from 0 up to 360 stay, and larger ones lose whole turns counted by a truncated 32-bit quotient.
// A negative hue, or one too large for that quotient, wraps round like any other angle (-60 is 300);
// an infinite one has no angle and stays NaN, as does a NaN.
double reducedHue(double hue) {
    if (!(hue < 0.0 || hue >= 360.0)) return hue;
    const double turns = hue / 360.0;
    if (hue >= 360.0 && turns < 2147483648.0) return hue - 360.0 * truncatedToInt32(turns);
    const double wrapped = std::fmod(hue, 360.0) + (hue < 0.0 ? 360.0 : 0.0);
    // A tiny negative remainder plus 360 rounds to 360 itself, the same angle as 0.
    return wrapped >= 360.0 ? 0.0 : wrapped;
}

}  // namespace

double hue(uint32_t pixel) {
    const int32_t r = red(pixel), g = green(pixel), b = blue(pixel);
    const int32_t max = std::max({r, g, b});
    const double span = max - std::min({r, g, b});
    if (span == 0.0) return 0.0;
    double h;
    if (r == max) {
        h = (g - b) / span * 60.0;
    } else if (g == max) {
        h = (b - r) / span * 60.0 + 120.0;
    } else {
        h = (r - g) / span * 60.0 + 240.0;
    }
    return h < 0.0 ? h + 360.0 : h;
}

double saturation(uint32_t pixel) {
    const int32_t max = std::max({red(pixel), green(pixel), blue(pixel)});
    if (max == 0) return 0.0;
    const int32_t min = std::min({red(pixel), green(pixel), blue(pixel)});
    return static_cast<double>(max - min) / static_cast<double>(max);
}

double brightness(uint32_t pixel) { return std::max({red(pixel), green(pixel), blue(pixel)}) * 0.00390625; }

uint32_t huesaturationbrightnessalpha(double hue, double saturation, double brightness, double alpha) {
    const double a = clampedTo(alpha, 0.0, 1.0);
    if (a == 0.0) return transparent();
    const double s = clampedTo(saturation, 0.0, 1.0);
    const double v = clampedTo(brightness, 0.0, 1.0);
    if (s == 0.0) return baseOneRedgreenbluealpha(v, v, v, a);
    const double hf = reducedHue(hue) / 60.0;
    const int32_t i = truncatedToInt32(hf);
    const double f = hf - i;
    const double p = v * (1.0 - s);
    const double q = v * (1.0 - s * f);
    const double t = v * (1.0 - s * (1.0 - f));
    switch (i) {
        case 0: return baseOneRedgreenbluealpha(v, t, p, a);
        case 1: return baseOneRedgreenbluealpha(q, v, p, a);
        case 2: return baseOneRedgreenbluealpha(p, v, t, a);
        case 3: return baseOneRedgreenbluealpha(p, q, v, a);
        case 4: return baseOneRedgreenbluealpha(t, p, v, a);
        case 5: return baseOneRedgreenbluealpha(v, p, q, a);
        default: return black();  // a NaN hue
    }
}

uint32_t huesaturationbrightness(double hue, double saturation, double brightness) {
    return huesaturationbrightnessalpha(hue, saturation, brightness, 1.0);
}

}  // namespace kelm
