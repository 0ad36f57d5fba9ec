// SPDX-License-Identifier: MIT
// The AVX2 lanes: what AVX2 does natively of the operations of Lanes.h. Included only by code built
// for the AVX2 level.
#ifndef KELM_SIMD_AVX2LANES_H
#define KELM_SIMD_AVX2LANES_H

#include <immintrin.h>

#include <cstdint>

#include "Lanes.h"
#include "LevelNamespace.h"

namespace kelm {
inline namespace KELM_LEVEL_NAMESPACE {
namespace {

// Eight pixels per vector. The packing instructions work within each 128-bit half, which holds four
// consecutive pixels.
struct Avx2Native {
    static constexpr int32_t count = 8;
    using Floats = __m256;
    using Doubles = __m256d;
    using Ints = __m256i;
    using HalfInts = __m128i;

    static Ints loadWords(const uint32_t *words) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(words));
    }
    // For a stream of unknown alignment: at this width a load across two cache lines costs little.
    static Ints loadWordsAnywhere(const uint32_t *words) { return loadWords(words); }
    static void storeWords(uint32_t *words, Ints v) { _mm256_storeu_si256(reinterpret_cast<__m256i *>(words), v); }
    // Written past the caches; `words` on a vector's alignment.
    static void streamWords(uint32_t *words, Ints v) { _mm256_stream_si256(reinterpret_cast<__m256i *>(words), v); }
    // From an address aligned to the vector.
    static Doubles loadDoubles(const double *doubles) { return _mm256_load_pd(doubles); }
    static Floats loadFloats(const float *floats) { return _mm256_loadu_ps(floats); }
    static void storeFloats(float *floats, Floats v) { _mm256_storeu_ps(floats, v); }
    static Ints load16(const int16_t *v16) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(v16)); }
    static void store16(int16_t *v16, Ints v) { _mm256_storeu_si256(reinterpret_cast<__m256i *>(v16), v); }
    static Floats splatFloat(float x) { return _mm256_set1_ps(x); }
    static Doubles splatDouble(double x) { return _mm256_set1_pd(x); }
    static Ints splatByte(uint8_t x) { return _mm256_set1_epi8(static_cast<char>(x)); }
    static Ints splat16(int16_t x) { return _mm256_set1_epi16(x); }
    static Ints splatWord(uint32_t x) { return _mm256_set1_epi32(static_cast<int32_t>(x)); }

    static Floats multiply(Floats a, Floats b) { return _mm256_mul_ps(a, b); }
    static Floats add(Floats a, Floats b) { return _mm256_add_ps(a, b); }
    static Floats subtract(Floats a, Floats b) { return _mm256_sub_ps(a, b); }
    static Doubles add(Doubles a, Doubles b) { return _mm256_add_pd(a, b); }
    static Doubles divide(Doubles a, Doubles b) { return _mm256_div_pd(a, b); }
    static Doubles multiply(Doubles a, Doubles b) { return _mm256_mul_pd(a, b); }
    // The second operand where either is NaN, and for two zeros.
    static Doubles minimum(Doubles a, Doubles b) { return _mm256_min_pd(a, b); }
    static Doubles maximum(Doubles a, Doubles b) { return _mm256_max_pd(a, b); }
    static Doubles lowHalfWidened(Floats v) { return _mm256_cvtps_pd(_mm256_castps256_ps128(v)); }
    static Doubles highHalfWidened(Floats v) { return _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1)); }
    static Ints truncated(Floats v) { return _mm256_cvttps_epi32(v); }
    static HalfInts truncated(Doubles v) { return _mm256_cvttpd_epi32(v); }
    static Ints joined(HalfInts low, HalfInts high) { return _mm256_set_m128i(high, low); }
    static Floats toFloats(Ints v) { return _mm256_cvtepi32_ps(v); }
    // The floats from `shift` (0 to 7) on of `low` followed by `high`: the middle halves and a byte
    // shift in each half.
    // Not at SSE2: the taps that would load across two cache lines ask for it where a level has it
    // (convolve/StripRing.h, takesFloatsAcross).
    template <int shift>
    static Floats floatsFrom(Floats low, Floats high) {
        if constexpr (shift == 0) return low;
        const __m256i middle = _mm256_castps_si256(_mm256_permute2f128_ps(low, high, 0x21));
        if constexpr (shift == 4) return _mm256_castsi256_ps(middle);
        if constexpr (shift < 4)
            return _mm256_castsi256_ps(_mm256_alignr_epi8(middle, _mm256_castps_si256(low), 4 * shift));
        else
            return _mm256_castsi256_ps(_mm256_alignr_epi8(_mm256_castps_si256(high), middle, 4 * (shift - 4)));
    }
    static bool anyDifferent(Ints a, Ints b) { return _mm256_movemask_epi8(_mm256_cmpeq_epi32(a, b)) != -1; }

    // Byte `index` of each word, as a word: one byte shuffle.
    template <int index>
    static Ints byteOfWords(Ints v) {
        return _mm256_shuffle_epi8(v, _mm256_broadcastsi128_si256(_mm_setr_epi32(
                                          static_cast<int32_t>(0x80808000u | index), static_cast<int32_t>(0x80808004u | index),
                                          static_cast<int32_t>(0x80808008u | index), static_cast<int32_t>(0x8080800Cu | index))));
    }
    template <int bits>
    static Ints shiftedRight(Ints v) { return _mm256_srli_epi32(v, bits); }
    static Ints both(Ints a, Ints b) { return _mm256_and_si256(a, b); }
    static Ints either(Ints a, Ints b) { return _mm256_or_si256(a, b); }
    // a without the bits of b.
    static Ints bothNot(Ints a, Ints b) { return _mm256_andnot_si256(b, a); }
    static Ints allOnesWhereEqual(Ints a, Ints b) { return _mm256_cmpeq_epi32(a, b); }
    static Ints allOnesWhereEqual16(Ints a, Ints b) { return _mm256_cmpeq_epi16(a, b); }
    static Ints allOnesWhereEqual8(Ints a, Ints b) { return _mm256_cmpeq_epi8(a, b); }
    static Ints allOnesWhereGreater(Ints a, Ints b) { return _mm256_cmpgt_epi32(a, b); }
    // Each byte of v, or 0 where it equals that byte of value.
    static Ints zeroWhereEqual8(Ints v, Ints value) { return _mm256_andnot_si256(_mm256_cmpeq_epi8(v, value), v); }
    // Each word of v where that word of a is greater than b's, 0 elsewhere.
    static Ints keptWhereGreater(Ints v, Ints a, Ints b) { return _mm256_and_si256(v, _mm256_cmpgt_epi32(a, b)); }
    static Ints added32(Ints a, Ints b) { return _mm256_add_epi32(a, b); }
    static Ints subtracted32(Ints a, Ints b) { return _mm256_sub_epi32(a, b); }
    static Ints bytesAddedSaturating(Ints a, Ints b) { return _mm256_adds_epu8(a, b); }
    static Ints bytesSubtractedSaturating(Ints a, Ints b) { return _mm256_subs_epu8(a, b); }
    // 16-bit lanes, two per pixel lane, for sums of whole numbers.
    static Ints added16(Ints a, Ints b) { return _mm256_add_epi16(a, b); }
    static Ints subtracted16(Ints a, Ints b) { return _mm256_sub_epi16(a, b); }
    static Ints multiplied16(Ints a, Ints b) { return _mm256_mullo_epi16(a, b); }
    // The high 16 bits of each pair of lanes' unsigned product, and the larger of each signed pair.
    static Ints unsignedProductHighs16(Ints a, Ints b) { return _mm256_mulhi_epu16(a, b); }
    static Ints largerOf16(Ints a, Ints b) { return _mm256_max_epi16(a, b); }
    // Arithmetic: the sign fills the vacated bits.
    static Ints shiftedRight16(Ints v, int32_t bits) { return _mm256_sra_epi16(v, _mm_cvtsi32_si128(bits)); }
    // Each word the sum of its two 16-bit halves times the halves of `weights`.
    static Ints halvesWeightedAndSummed(Ints v, Ints weights) { return _mm256_madd_epi16(v, weights); }
    // Each word's low half the sum of its two low bytes, its high half its third byte: a byte
    // multiply-add pairs them.
    static Ints lowThreeBytesPaired(Ints v) { return _mm256_maddubs_epi16(v, _mm256_set1_epi32(0x00010101)); }

    static Ints packedSigned16(Ints a, Ints b) { return _mm256_packs_epi32(a, b); }
    static Ints packedUnsigned8(Ints a, Ints b) { return _mm256_packus_epi16(a, b); }
    static Ints interleavedLow8(Ints a, Ints b) { return _mm256_unpacklo_epi8(a, b); }
    static Ints interleavedHigh8(Ints a, Ints b) { return _mm256_unpackhi_epi8(a, b); }
    static Ints interleavedLow16(Ints a, Ints b) { return _mm256_unpacklo_epi16(a, b); }
    static Ints interleavedHigh16(Ints a, Ints b) { return _mm256_unpackhi_epi16(a, b); }
    static Ints upperHalvesOfLanes(Ints v) { return _mm256_bsrli_epi128(v, 8); }
    // a's then b's 32-bit values as 16-bit ones, saturated, in order (the packing works per 128-bit
    // half).
    static Ints narrowed16(Ints a, Ints b) { return _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xD8); }
    // The words of interleavedLow16 and interleavedHigh16 of the same pairs, in pixel order: each
    // holds four pixels of each half.
    static Ints firstOfInterleaved(Ints low, Ints high) { return _mm256_permute2x128_si256(low, high, 0x20); }
    static Ints secondOfInterleaved(Ints low, Ints high) { return _mm256_permute2x128_si256(low, high, 0x31); }
    // Before SSE code runs again, in the plugin or in the VM: dirty upper halves slow every SSE
    // instruction, and the compiler leaves them dirty before a tail call.
    static void cleanUpperHalves() { _mm256_zeroupper(); }
};

using Avx2Lanes = Lanes<Avx2Native>;

}  // namespace
}  // namespace KELM_LEVEL_NAMESPACE
}  // namespace kelm

#endif
