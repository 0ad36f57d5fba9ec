// SPDX-License-Identifier: MIT
// The vector operations that the loops written once over a `Lanes` type use (the convolve/ loop files,
// effects/BackgroundSubtractionLoop.h, effects/StochasticLoop.h, adjust/ChannelTableFill.h). Each
// level writes only the operations its instruction set does natively (Sse2Lanes.h, Avx2Lanes.h,
// Avx512Lanes.h), every level the same ones but for the few that only one level's own form of a loop
// uses, which say so; the operations built from them are written here, once.
#ifndef KELM_SIMD_LANES_H
#define KELM_SIMD_LANES_H

#include <cstdint>

#include "LevelNamespace.h"

namespace kelm {
inline namespace KELM_LEVEL_NAMESPACE {
namespace {

template <class Native>
struct Lanes : Native {
    using typename Native::Doubles;
    using typename Native::Ints;

    static Ints zeroWhereEqual(Ints v, Ints value) { return Native::bothNot(v, Native::allOnesWhereEqual(v, value)); }
    // The comparison's all-ones lanes are -1.
    static Ints incrementWhereEqual(Ints v, Ints value) {
        return Native::subtracted32(v, Native::allOnesWhereEqual(v, value));
    }
    // Each word the sum of its two 16-bit halves.
    static Ints halvesSummed(Ints v) { return Native::halvesWeightedAndSummed(v, Native::splat16(1)); }
    // Each word the sum of its three low bytes.
    static Ints lowThreeBytesSummed(Ints v) { return halvesSummed(Native::lowThreeBytesPaired(v)); }
    // clampedTo(v, 0, 1): minimum answers its second operand where either is NaN, and maximum its second
    // for two zeros (a -0 that clampedTo keeps comes out +0, which no field tells apart).
    static Doubles clampedToUnitInterval(Doubles v) {
        return Native::maximum(Native::minimum(v, Native::splatDouble(1.0)), Native::splatDouble(0.0));
    }
};

}  // namespace
}  // namespace KELM_LEVEL_NAMESPACE
}  // namespace kelm

#endif
