// SPDX-License-Identifier: MIT
// The 32-bit pixel word: alpha in bits 24-31, red 16-23, green 8-15, blue 0-7.
//
// The word 0 is transparent. An opaque colour whose channels are all 0 is written with a blue field of
// 1 (black is 0xFF000001), so a blue field of 1 always reads as 0. Base-one values read a channel as
// channel / 256 but are written back with a factor of 255.
#ifndef KELM_PIXEL_PIXELWORD_H
#define KELM_PIXEL_PIXELWORD_H

#include <cstdint>

#include "../simd/LevelNamespace.h"
#include "Numbers.h"

namespace kelm {
inline namespace KELM_LEVEL_NAMESPACE {

inline int32_t alpha(uint32_t pixel) { return static_cast<int32_t>(pixel >> 24); }
inline int32_t red(uint32_t pixel) { return static_cast<int32_t>((pixel >> 16) & 0xFF); }
inline int32_t green(uint32_t pixel) { return static_cast<int32_t>((pixel >> 8) & 0xFF); }
inline int32_t blue(uint32_t pixel) {
    const int32_t field = static_cast<int32_t>(pixel & 0xFF);
    return field == 1 ? 0 : field;
}

// Exact: every channel times 2^-8 is representable.
inline double baseOneValue(int32_t channel) { return channel * 0.00390625; }
inline double alphaBaseOne(uint32_t pixel) { return baseOneValue(alpha(pixel)); }
inline double redBaseOne(uint32_t pixel) { return baseOneValue(red(pixel)); }
inline double greenBaseOne(uint32_t pixel) { return baseOneValue(green(pixel)); }
inline double blueBaseOne(uint32_t pixel) { return baseOneValue(blue(pixel)); }

constexpr uint32_t black() { return 0xFF000001u; }
constexpr uint32_t white() { return 0xFFFFFFFFu; }
constexpr uint32_t transparent() { return 0u; }

// The packers below that do not clamp by rule are only ever given values in 0..255 (or 0..1). For
// any other value they clamp each field into 0..255 all the same, so that nothing spills into the
// neighbouring field.
inline uint32_t fieldsWord(int32_t a, int32_t r, int32_t g, int32_t b) {
    return static_cast<uint32_t>(clampedToByte(a)) << 24 | static_cast<uint32_t>(clampedToByte(r)) << 16 |
           static_cast<uint32_t>(clampedToByte(g)) << 8 | static_cast<uint32_t>(clampedToByte(b));
}

// The packer of the filters: clamps, always opaque, and writes all-zero colour as black.
inline uint32_t redgreenblue(int32_t r, int32_t g, int32_t b) {
    r = clampedToByte(r);
    g = clampedToByte(g);
    b = clampedToByte(b);
    if ((r | g | b) == 0) return black();
    return 0xFF000000u | static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b);
}

inline uint32_t redgreenbluealpha(int32_t r, int32_t g, int32_t b, int32_t a) {
    if (a == 0) return transparent();
    if (r == 0 && g == 0 && b == 0) return fieldsWord(a, 0, 0, 1);
    return fieldsWord(a, r, g, b);
}

inline uint32_t basicRedgreenbluealpha(int32_t r, int32_t g, int32_t b, int32_t a) { return fieldsWord(a, r, g, b); }
inline uint32_t basicRedgreenblue(int32_t r, int32_t g, int32_t b) { return fieldsWord(255, r, g, b); }

// Colour channels round (value x 255 + 0.5, truncated); alpha only truncates.
inline int32_t baseOneColorField(double value) { return truncatedToInt32(value * 255.0 + 0.5); }

inline uint32_t baseOneRedgreenbluealpha(double r, double g, double b, double a) {
    const int32_t alphaField = truncatedToInt32(a * 255.0);
    if (alphaField == 0) return transparent();
    const int32_t redField = baseOneColorField(r);
    const int32_t greenField = baseOneColorField(g);
    const int32_t blueField = baseOneColorField(b);
    if (redField == 0 && greenField == 0 && blueField == 0) return fieldsWord(alphaField, 0, 0, 1);
    return fieldsWord(alphaField, redField, greenField, blueField);
}

inline uint32_t baseOneRedgreenblue(double r, double g, double b) { return baseOneRedgreenbluealpha(r, g, b, 1.0); }

}  // namespace KELM_LEVEL_NAMESPACE
}  // namespace kelm

#endif
