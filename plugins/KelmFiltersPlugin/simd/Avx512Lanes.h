// SPDX-License-Identifier: MIT
// The AVX-512 lanes (F, BW, DQ, VL), for the loops written once over a `Lanes` type. Included only by
// files compiled for AVX-512 (the …Avx512.cpp files).
#ifndef KELM_SIMD_AVX512LANES_H
#define KELM_SIMD_AVX512LANES_H

// GCC 12 warns about the deliberately undefined registers inside its own AVX-512 intrinsics
// (GCC bug 105593); nothing of the including file is concerned.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include <cstdint>

#include "LevelNamespace.h"

namespace kelm {
inline namespace KELM_LEVEL_NAMESPACE {
namespace {

// Sixteen pixels per vector. The packing instructions work within each 128-bit quarter, which holds
// four consecutive pixels.
struct Avx512Lanes {
    static constexpr int32_t count = 16;
    using Floats = __m512;
    using Doubles = __m512d;
    using Ints = __m512i;
    using HalfInts = __m256i;

    static Ints loadWords(const uint32_t *words) { return _mm512_loadu_si512(words); }
    static void storeWords(uint32_t *words, Ints v) { _mm512_storeu_si512(words, v); }
    static Floats loadFloats(const float *floats) { return _mm512_loadu_ps(floats); }
    static void storeFloats(float *floats, Floats v) { _mm512_storeu_ps(floats, v); }
    static Floats splatFloat(float x) { return _mm512_set1_ps(x); }
    static Doubles splatDouble(double x) { return _mm512_set1_pd(x); }
    static Ints splatWord(uint32_t x) { return _mm512_set1_epi32(static_cast<int32_t>(x)); }

    static Floats multiply(Floats a, Floats b) { return _mm512_mul_ps(a, b); }
    static Floats add(Floats a, Floats b) { return _mm512_add_ps(a, b); }
    static Floats subtract(Floats a, Floats b) { return _mm512_sub_ps(a, b); }
    static Doubles add(Doubles a, Doubles b) { return _mm512_add_pd(a, b); }
    static Doubles divide(Doubles a, Doubles b) { return _mm512_div_pd(a, b); }
    static Doubles lowHalfWidened(Floats v) { return _mm512_cvtps_pd(_mm512_castps512_ps256(v)); }
    static Doubles highHalfWidened(Floats v) { return _mm512_cvtps_pd(_mm512_extractf32x8_ps(v, 1)); }
    static Ints truncated(Floats v) { return _mm512_cvttps_epi32(v); }
    static bool anyDifferent(Ints a, Ints b) { return _mm512_cmpneq_epi32_mask(a, b) != 0; }
    static HalfInts truncated(Doubles v) { return _mm512_cvttpd_epi32(v); }
    static Ints joined(HalfInts low, HalfInts high) {
        return _mm512_inserti64x4(_mm512_castsi256_si512(low), high, 1);
    }
    static Floats toFloats(Ints v) { return _mm512_cvtepi32_ps(v); }

    template <int bits>
    static Ints shiftedRight(Ints v) { return _mm512_srli_epi32(v, bits); }
    static Ints both(Ints a, Ints b) { return _mm512_and_si512(a, b); }
    static Ints zeroWhereEqual(Ints v, Ints value) { return _mm512_maskz_mov_epi32(_mm512_cmpneq_epi32_mask(v, value), v); }
    static Ints incrementWhereEqual(Ints v, Ints value) {
        return _mm512_mask_add_epi32(v, _mm512_cmpeq_epi32_mask(v, value), v, _mm512_set1_epi32(1));
    }
    static Ints packedSigned16(Ints a, Ints b) { return _mm512_packs_epi32(a, b); }
    static Ints packedUnsigned8(Ints a, Ints b) { return _mm512_packus_epi16(a, b); }
    static Ints interleavedLow16(Ints a, Ints b) { return _mm512_unpacklo_epi16(a, b); }
    static Ints interleavedHigh16(Ints a, Ints b) { return _mm512_unpackhi_epi16(a, b); }
    static Ints upperHalvesOfLanes(Ints v) { return _mm512_bsrli_epi128(v, 8); }

    static Ints either(Ints a, Ints b) { return _mm512_or_si512(a, b); }
    // a without the bits of b.
    static Ints bothNot(Ints a, Ints b) { return _mm512_andnot_si512(b, a); }
    static Ints allOnesWhereEqual(Ints a, Ints b) { return _mm512_movm_epi32(_mm512_cmpeq_epi32_mask(a, b)); }
    static Ints allOnesWhereGreater(Ints a, Ints b) { return _mm512_movm_epi32(_mm512_cmpgt_epi32_mask(a, b)); }
    static Ints bytesSubtractedSaturating(Ints a, Ints b) { return _mm512_subs_epu8(a, b); }
    static Ints added16(Ints a, Ints b) { return _mm512_add_epi16(a, b); }
    // Each word the sum of its two 16-bit halves.
    static Ints halvesSummed(Ints v) { return _mm512_madd_epi16(v, _mm512_set1_epi16(1)); }
    // Written past the caches; `words` on a vector's alignment.
    static void streamWords(uint32_t *words, Ints v) { _mm512_stream_si512(reinterpret_cast<__m512i *>(words), v); }
    // Before SSE code runs again, in the plugin or in the VM: dirty upper halves slow every SSE
    // instruction, and the compiler leaves them dirty before a tail call.
    static void cleanUpperHalves() { _mm256_zeroupper(); }
};

}  // namespace
}  // namespace KELM_LEVEL_NAMESPACE
}  // namespace kelm

#endif
