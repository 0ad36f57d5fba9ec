// SPDX-License-Identifier: MIT
// The AVX-512 lanes (F, BW, DQ, VL): what AVX-512 does natively of the operations of Lanes.h.
// Included only by code built for the AVX-512 levels.
#ifndef KELM_SIMD_AVX512LANES_H
#define KELM_SIMD_AVX512LANES_H

// GCC 12 warns about the deliberately undefined registers inside its own AVX-512 intrinsics
// (GCC bug 105593); nothing of the including file is concerned.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>

#include <cstdint>

#include "Lanes.h"
#include "LevelNamespace.h"

namespace kelm {
inline namespace KELM_LEVEL_NAMESPACE {
namespace {

// Sixteen pixels per vector. The packing instructions work within each 128-bit quarter, which holds
// four consecutive pixels.
struct Avx512Native {
    static constexpr int32_t count = 16;
    using Floats = __m512;
    using Doubles = __m512d;
    using Ints = __m512i;
    using HalfInts = __m256i;

    static Ints loadWords(const uint32_t *words) { return _mm512_loadu_si512(words); }
    // For a stream of unknown alignment: a 64-byte load across two cache lines costs more than the
    // two 32-byte loads that make it up, of which one crosses a line at most.
    static Ints loadWordsAnywhere(const uint32_t *words) {
        const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(words));
        const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(words + 8));
        return _mm512_inserti64x4(_mm512_castsi256_si512(low), high, 1);
    }
    static void storeWords(uint32_t *words, Ints v) { _mm512_storeu_si512(words, v); }
    // Written past the caches; `words` on a vector's alignment.
    static void streamWords(uint32_t *words, Ints v) { _mm512_stream_si512(reinterpret_cast<__m512i *>(words), v); }
    // From an address aligned to the vector.
    static Doubles loadDoubles(const double *doubles) { return _mm512_load_pd(doubles); }
    static Floats loadFloats(const float *floats) { return _mm512_loadu_ps(floats); }
    static void storeFloats(float *floats, Floats v) { _mm512_storeu_ps(floats, v); }
    static Ints load16(const int16_t *v16) { return _mm512_loadu_si512(v16); }
    static void store16(int16_t *v16, Ints v) { _mm512_storeu_si512(v16, v); }
    static Floats splatFloat(float x) { return _mm512_set1_ps(x); }
    static Doubles splatDouble(double x) { return _mm512_set1_pd(x); }
    static Ints splatByte(uint8_t x) { return _mm512_set1_epi8(static_cast<char>(x)); }
    static Ints splat16(int16_t x) { return _mm512_set1_epi16(x); }
    static Ints splatWord(uint32_t x) { return _mm512_set1_epi32(static_cast<int32_t>(x)); }

    static Floats multiply(Floats a, Floats b) { return _mm512_mul_ps(a, b); }
    static Floats add(Floats a, Floats b) { return _mm512_add_ps(a, b); }
    static Floats subtract(Floats a, Floats b) { return _mm512_sub_ps(a, b); }
    // a b + c rounded once: only where a b is exact does it give multiply then add's sum.
    // This level's own: the row patterns ask for it where a level has it (convolve/TapsOfPlanes.h).
    static Floats multipliedAdded(Floats a, Floats b, Floats c) { return _mm512_fmadd_ps(a, b, c); }
    static Doubles add(Doubles a, Doubles b) { return _mm512_add_pd(a, b); }
    static Doubles divide(Doubles a, Doubles b) { return _mm512_div_pd(a, b); }
    static Doubles multiply(Doubles a, Doubles b) { return _mm512_mul_pd(a, b); }
    // The second operand where either is NaN, and for two zeros.
    static Doubles minimum(Doubles a, Doubles b) { return _mm512_min_pd(a, b); }
    static Doubles maximum(Doubles a, Doubles b) { return _mm512_max_pd(a, b); }
    static Doubles lowHalfWidened(Floats v) { return _mm512_cvtps_pd(_mm512_castps512_ps256(v)); }
    static Doubles highHalfWidened(Floats v) { return _mm512_cvtps_pd(_mm512_extractf32x8_ps(v, 1)); }
    static Ints truncated(Floats v) { return _mm512_cvttps_epi32(v); }
    static HalfInts truncated(Doubles v) { return _mm512_cvttpd_epi32(v); }
    static Ints joined(HalfInts low, HalfInts high) {
        return _mm512_inserti64x4(_mm512_castsi256_si512(low), high, 1);
    }
    static Floats toFloats(Ints v) { return _mm512_cvtepi32_ps(v); }
    // The floats from `shift` (0 to 15) on of `low` followed by `high`: one shift across both.
    // Not at SSE2: the taps that would load across two cache lines ask for it where a level has it
    // (convolve/StripRing.h, takesFloatsAcross).
    template <int shift>
    static Floats floatsFrom(Floats low, Floats high) {
        return _mm512_castsi512_ps(_mm512_alignr_epi32(_mm512_castps_si512(high), _mm512_castps_si512(low), shift));
    }
    static bool anyDifferent(Ints a, Ints b) { return _mm512_cmpneq_epi32_mask(a, b) != 0; }

    // Byte `index` of each word, as a word: one byte shuffle.
    template <int index>
    static Ints byteOfWords(Ints v) {
        return _mm512_shuffle_epi8(v, _mm512_broadcast_i32x4(_mm_setr_epi32(
                                          static_cast<int32_t>(0x80808000u | index), static_cast<int32_t>(0x80808004u | index),
                                          static_cast<int32_t>(0x80808008u | index), static_cast<int32_t>(0x8080800Cu | index))));
    }
    template <int bits>
    static Ints shiftedRight(Ints v) { return _mm512_srli_epi32(v, bits); }
    static Ints both(Ints a, Ints b) { return _mm512_and_si512(a, b); }
    static Ints either(Ints a, Ints b) { return _mm512_or_si512(a, b); }
    // a without the bits of b.
    static Ints bothNot(Ints a, Ints b) { return _mm512_andnot_si512(b, a); }
    static Ints allOnesWhereEqual(Ints a, Ints b) { return _mm512_movm_epi32(_mm512_cmpeq_epi32_mask(a, b)); }
    static Ints allOnesWhereEqual16(Ints a, Ints b) { return _mm512_movm_epi16(_mm512_cmpeq_epi16_mask(a, b)); }
    static Ints allOnesWhereEqual8(Ints a, Ints b) { return _mm512_movm_epi8(_mm512_cmpeq_epi8_mask(a, b)); }
    static Ints allOnesWhereGreater(Ints a, Ints b) { return _mm512_movm_epi32(_mm512_cmpgt_epi32_mask(a, b)); }
    // These two select by the comparison's mask itself: one instruction, where turning the mask into
    // a vector and combining with it takes two.
    // Each byte of v, or 0 where it equals that byte of value.
    static Ints zeroWhereEqual8(Ints v, Ints value) {
        return _mm512_maskz_mov_epi8(_mm512_cmpneq_epi8_mask(v, value), v);
    }
    // Each word of v where that word of a is greater than b's, 0 elsewhere.
    static Ints keptWhereGreater(Ints v, Ints a, Ints b) {
        return _mm512_maskz_mov_epi32(_mm512_cmpgt_epi32_mask(a, b), v);
    }
    static Ints added32(Ints a, Ints b) { return _mm512_add_epi32(a, b); }
    static Ints subtracted32(Ints a, Ints b) { return _mm512_sub_epi32(a, b); }
    static Ints bytesAddedSaturating(Ints a, Ints b) { return _mm512_adds_epu8(a, b); }
    static Ints bytesSubtractedSaturating(Ints a, Ints b) { return _mm512_subs_epu8(a, b); }
    // 16-bit lanes, two per pixel lane, for sums of whole numbers.
    static Ints added16(Ints a, Ints b) { return _mm512_add_epi16(a, b); }
    static Ints subtracted16(Ints a, Ints b) { return _mm512_sub_epi16(a, b); }
    static Ints multiplied16(Ints a, Ints b) { return _mm512_mullo_epi16(a, b); }
    // The high 16 bits of each pair of lanes' unsigned product, and the larger of each signed pair.
    static Ints unsignedProductHighs16(Ints a, Ints b) { return _mm512_mulhi_epu16(a, b); }
    static Ints largerOf16(Ints a, Ints b) { return _mm512_max_epi16(a, b); }
    // Arithmetic: the sign fills the vacated bits.
    static Ints shiftedRight16(Ints v, int32_t bits) { return _mm512_sra_epi16(v, _mm_cvtsi32_si128(bits)); }
    // Each word the sum of its two 16-bit halves times the halves of `weights`.
    static Ints halvesWeightedAndSummed(Ints v, Ints weights) { return _mm512_madd_epi16(v, weights); }
    // Each word's low half the sum of its two low bytes, its high half its third byte: a byte
    // multiply-add pairs them.
    static Ints lowThreeBytesPaired(Ints v) { return _mm512_maddubs_epi16(v, _mm512_set1_epi32(0x00010101)); }

    static Ints packedSigned16(Ints a, Ints b) { return _mm512_packs_epi32(a, b); }
    static Ints packedUnsigned8(Ints a, Ints b) { return _mm512_packus_epi16(a, b); }
    static Ints interleavedLow8(Ints a, Ints b) { return _mm512_unpacklo_epi8(a, b); }
    static Ints interleavedHigh8(Ints a, Ints b) { return _mm512_unpackhi_epi8(a, b); }
    static Ints interleavedLow16(Ints a, Ints b) { return _mm512_unpacklo_epi16(a, b); }
    static Ints interleavedHigh16(Ints a, Ints b) { return _mm512_unpackhi_epi16(a, b); }
    static Ints upperHalvesOfLanes(Ints v) { return _mm512_bsrli_epi128(v, 8); }
    // a's then b's 32-bit values as 16-bit ones, saturated, in order (the packing works per 128-bit
    // quarter).
    static Ints narrowed16(Ints a, Ints b) {
        return _mm512_permutexvar_epi64(_mm512_set_epi64(7, 5, 3, 1, 6, 4, 2, 0), _mm512_packs_epi32(a, b));
    }
    // The red, green and blue bytes of two vectors of words as 16-bit numbers, in pixel order: two
    // permutes across both take each word's halves, where packing would take a byte shuffle for
    // every channel of each and a permute for each channel to undo its quarters.
    // This level's own: the conversion asks for it where a level has it (convolve/StripRing.h).
    static void channels16Of(Ints first, Ints second, Ints (&channels)[3]) {
        const Ints evenHalves = _mm512_set_epi16(62, 60, 58, 56, 54, 52, 50, 48, 46, 44, 42, 40, 38, 36, 34, 32, 30, 28,
                                                 26, 24, 22, 20, 18, 16, 14, 12, 10, 8, 6, 4, 2, 0);
        const Ints lowHalves = _mm512_permutex2var_epi16(first, evenHalves, second);
        const Ints highHalves = _mm512_permutex2var_epi16(first, _mm512_add_epi16(evenHalves, _mm512_set1_epi16(1)), second);
        const Ints lowBytes = _mm512_set1_epi16(0xFF);
        channels[0] = _mm512_and_si512(highHalves, lowBytes);
        channels[1] = _mm512_srli_epi16(lowHalves, 8);
        channels[2] = _mm512_and_si512(lowHalves, lowBytes);
    }
    // The words of interleavedLow16 and interleavedHigh16 of the same pairs, in pixel order: each
    // holds four pixels of each quarter.
    static Ints firstOfInterleaved(Ints low, Ints high) {
        return _mm512_permutex2var_epi64(low, _mm512_set_epi64(11, 10, 3, 2, 9, 8, 1, 0), high);
    }
    static Ints secondOfInterleaved(Ints low, Ints high) {
        return _mm512_permutex2var_epi64(low, _mm512_set_epi64(15, 14, 7, 6, 13, 12, 5, 4), high);
    }
    // Before SSE code runs again, in the plugin or in the VM: dirty upper halves slow every SSE
    // instruction, and the compiler leaves them dirty before a tail call.
    static void cleanUpperHalves() { _mm256_zeroupper(); }
};

using Avx512Lanes = Lanes<Avx512Native>;

}  // namespace
}  // namespace KELM_LEVEL_NAMESPACE
}  // namespace kelm

#endif
