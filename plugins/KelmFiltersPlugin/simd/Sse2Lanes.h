// SPDX-License-Identifier: MIT
// The SSE2 lanes, which both builds assume: what SSE2 does natively of the operations of Lanes.h.
#ifndef KELM_SIMD_SSE2LANES_H
#define KELM_SIMD_SSE2LANES_H

#include <emmintrin.h>

#include <cstdint>

#include "Lanes.h"
#include "LevelNamespace.h"

namespace kelm {
inline namespace KELM_LEVEL_NAMESPACE {
namespace {

// Four pixels per vector.
struct Sse2Native {
    static constexpr int32_t count = 4;
    using Floats = __m128;
    using Doubles = __m128d;
    using Ints = __m128i;
    using HalfInts = __m128i;  // two 32-bit values in the low half

    static Ints loadWords(const uint32_t *words) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(words)); }
    // For a stream of unknown alignment: at this width a load across two cache lines costs little.
    static Ints loadWordsAnywhere(const uint32_t *words) { return loadWords(words); }
    static void storeWords(uint32_t *words, Ints v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(words), v); }
    // Written past the caches; `words` on a vector's alignment.
    static void streamWords(uint32_t *words, Ints v) { _mm_stream_si128(reinterpret_cast<__m128i *>(words), v); }
    // From an address aligned to the vector.
    static Doubles loadDoubles(const double *doubles) { return _mm_load_pd(doubles); }
    static Floats loadFloats(const float *floats) { return _mm_loadu_ps(floats); }
    static void storeFloats(float *floats, Floats v) { _mm_storeu_ps(floats, v); }
    static Ints load16(const int16_t *v16) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(v16)); }
    static void store16(int16_t *v16, Ints v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(v16), v); }
    static Floats splatFloat(float x) { return _mm_set1_ps(x); }
    static Doubles splatDouble(double x) { return _mm_set1_pd(x); }
    static Ints splatByte(uint8_t x) { return _mm_set1_epi8(static_cast<char>(x)); }
    static Ints splat16(int16_t x) { return _mm_set1_epi16(x); }
    static Ints splatWord(uint32_t x) { return _mm_set1_epi32(static_cast<int32_t>(x)); }

    static Floats multiply(Floats a, Floats b) { return _mm_mul_ps(a, b); }
    static Floats add(Floats a, Floats b) { return _mm_add_ps(a, b); }
    static Floats subtract(Floats a, Floats b) { return _mm_sub_ps(a, b); }
    static Doubles add(Doubles a, Doubles b) { return _mm_add_pd(a, b); }
    static Doubles divide(Doubles a, Doubles b) { return _mm_div_pd(a, b); }
    static Doubles multiply(Doubles a, Doubles b) { return _mm_mul_pd(a, b); }
    // The second operand where either is NaN, and for two zeros.
    static Doubles minimum(Doubles a, Doubles b) { return _mm_min_pd(a, b); }
    static Doubles maximum(Doubles a, Doubles b) { return _mm_max_pd(a, b); }
    static Doubles lowHalfWidened(Floats v) { return _mm_cvtps_pd(v); }
    static Doubles highHalfWidened(Floats v) { return _mm_cvtps_pd(_mm_movehl_ps(v, v)); }
    static Ints truncated(Floats v) { return _mm_cvttps_epi32(v); }
    static HalfInts truncated(Doubles v) { return _mm_cvttpd_epi32(v); }
    static Ints joined(HalfInts low, HalfInts high) { return _mm_unpacklo_epi64(low, high); }
    static Floats toFloats(Ints v) { return _mm_cvtepi32_ps(v); }
    static bool anyDifferent(Ints a, Ints b) { return _mm_movemask_epi8(_mm_cmpeq_epi32(a, b)) != 0xFFFF; }

    // Byte `index` of each word, as a word.
    template <int index>
    static Ints byteOfWords(Ints v) { return _mm_and_si128(_mm_srli_epi32(v, 8 * index), _mm_set1_epi32(0xFF)); }
    template <int bits>
    static Ints shiftedRight(Ints v) { return _mm_srli_epi32(v, bits); }
    static Ints both(Ints a, Ints b) { return _mm_and_si128(a, b); }
    static Ints either(Ints a, Ints b) { return _mm_or_si128(a, b); }
    // a without the bits of b.
    static Ints bothNot(Ints a, Ints b) { return _mm_andnot_si128(b, a); }
    static Ints allOnesWhereEqual(Ints a, Ints b) { return _mm_cmpeq_epi32(a, b); }
    static Ints allOnesWhereEqual16(Ints a, Ints b) { return _mm_cmpeq_epi16(a, b); }
    static Ints allOnesWhereEqual8(Ints a, Ints b) { return _mm_cmpeq_epi8(a, b); }
    static Ints allOnesWhereGreater(Ints a, Ints b) { return _mm_cmpgt_epi32(a, b); }
    // Each byte of v, or 0 where it equals that byte of value.
    static Ints zeroWhereEqual8(Ints v, Ints value) { return _mm_andnot_si128(_mm_cmpeq_epi8(v, value), v); }
    // Each word of v where that word of a is greater than b's, 0 elsewhere.
    static Ints keptWhereGreater(Ints v, Ints a, Ints b) { return _mm_and_si128(v, _mm_cmpgt_epi32(a, b)); }
    static Ints added32(Ints a, Ints b) { return _mm_add_epi32(a, b); }
    static Ints subtracted32(Ints a, Ints b) { return _mm_sub_epi32(a, b); }
    static Ints bytesAddedSaturating(Ints a, Ints b) { return _mm_adds_epu8(a, b); }
    static Ints bytesSubtractedSaturating(Ints a, Ints b) { return _mm_subs_epu8(a, b); }
    // 16-bit lanes, two per pixel lane, for sums of whole numbers.
    static Ints added16(Ints a, Ints b) { return _mm_add_epi16(a, b); }
    static Ints subtracted16(Ints a, Ints b) { return _mm_sub_epi16(a, b); }
    static Ints multiplied16(Ints a, Ints b) { return _mm_mullo_epi16(a, b); }
    // The high 16 bits of each pair of lanes' unsigned product, and the larger of each signed pair.
    static Ints unsignedProductHighs16(Ints a, Ints b) { return _mm_mulhi_epu16(a, b); }
    static Ints largerOf16(Ints a, Ints b) { return _mm_max_epi16(a, b); }
    // Arithmetic: the sign fills the vacated bits.
    static Ints shiftedRight16(Ints v, int32_t bits) { return _mm_sra_epi16(v, _mm_cvtsi32_si128(bits)); }
    // Each word the sum of its two 16-bit halves times the halves of `weights`.
    static Ints halvesWeightedAndSummed(Ints v, Ints weights) { return _mm_madd_epi16(v, weights); }
    // Each word's low half the sum of its two low bytes, its high half its third byte (SSE2 has no
    // byte multiply-add: masks pair them).
    static Ints lowThreeBytesPaired(Ints v) {
        return _mm_add_epi16(_mm_and_si128(v, _mm_set1_epi32(0x00FF00FF)),
                             _mm_and_si128(_mm_srli_epi32(v, 8), _mm_set1_epi32(0xFF)));
    }

    static Ints packedSigned16(Ints a, Ints b) { return _mm_packs_epi32(a, b); }
    static Ints packedUnsigned8(Ints a, Ints b) { return _mm_packus_epi16(a, b); }
    static Ints interleavedLow8(Ints a, Ints b) { return _mm_unpacklo_epi8(a, b); }
    static Ints interleavedHigh8(Ints a, Ints b) { return _mm_unpackhi_epi8(a, b); }
    static Ints interleavedLow16(Ints a, Ints b) { return _mm_unpacklo_epi16(a, b); }
    static Ints interleavedHigh16(Ints a, Ints b) { return _mm_unpackhi_epi16(a, b); }
    static Ints upperHalvesOfLanes(Ints v) { return _mm_srli_si128(v, 8); }
    // a's then b's 32-bit values as 16-bit ones, saturated, in order.
    static Ints narrowed16(Ints a, Ints b) { return _mm_packs_epi32(a, b); }
    // The words of interleavedLow16 and interleavedHigh16 of the same pairs, in pixel order.
    static Ints firstOfInterleaved(Ints low, Ints) { return low; }
    static Ints secondOfInterleaved(Ints, Ints high) { return high; }
    // Nothing to clean at this width.
    static void cleanUpperHalves() {}
};

using Sse2Lanes = Lanes<Sse2Native>;

}  // namespace
}  // namespace KELM_LEVEL_NAMESPACE
}  // namespace kelm

#endif
