// SPDX-License-Identifier: MIT
// The plugin's two numeric conversions, shared by every filter.
#ifndef KELM_PIXEL_NUMBERS_H
#define KELM_PIXEL_NUMBERS_H

#include <cstdint>

#include "../simd/LevelNamespace.h"

namespace kelm {
inline namespace KELM_LEVEL_NAMESPACE {

// Truncates toward zero. NaN, infinities and values whose truncation leaves the 32-bit range all
// answer INT32_MIN; the range is tested before the cast so that no conversion is undefined.
inline int32_t truncatedToInt32(double value) {
    if (!(value > -2147483649.0 && value < 2147483648.0)) return INT32_MIN;
    return static_cast<int32_t>(value);
}

// Below `low` gives `low`, below `high` stays, anything else (NaN included) gives `high`.
inline double clampedTo(double value, double low, double high) {
    if (value < low) return low;
    if (value < high) return value;
    return high;
}

inline int32_t clampedToByte(int32_t value) {
    return value < 0 ? 0 : (value > 255 ? 255 : value);
}

}  // namespace KELM_LEVEL_NAMESPACE
}  // namespace kelm

#endif
