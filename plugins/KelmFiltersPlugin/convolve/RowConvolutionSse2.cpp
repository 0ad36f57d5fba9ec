// The SSE2 level of the row convolutions, which both builds assume, and the choice of level.
#include <emmintrin.h>

#include "../simd/SimdLevel.h"
#include "RowConvolution.h"
#include "RowConvolutionLoop.h"

namespace kelm {

namespace {

// Four pixels per vector.
struct Sse2Lanes {
    static constexpr int32_t count = 4;
    using Floats = __m128;
    using Doubles = __m128d;
    using Ints = __m128i;
    using HalfInts = __m128i;  // two 32-bit values in the low half

    static Ints loadWords(const uint32_t *words) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(words)); }
    static void storeWords(uint32_t *words, Ints v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(words), v); }
    static Floats loadFloats(const float *floats) { return _mm_loadu_ps(floats); }
    static void storeFloats(float *floats, Floats v) { _mm_storeu_ps(floats, v); }
    static Floats splatFloat(float x) { return _mm_set1_ps(x); }
    static Doubles splatDouble(double x) { return _mm_set1_pd(x); }
    static Ints splatWord(uint32_t x) { return _mm_set1_epi32(static_cast<int32_t>(x)); }

    static Floats multiply(Floats a, Floats b) { return _mm_mul_ps(a, b); }
    static Floats add(Floats a, Floats b) { return _mm_add_ps(a, b); }
    static Floats subtract(Floats a, Floats b) { return _mm_sub_ps(a, b); }
    static Doubles add(Doubles a, Doubles b) { return _mm_add_pd(a, b); }
    static Doubles divide(Doubles a, Doubles b) { return _mm_div_pd(a, b); }
    static Doubles lowHalfWidened(Floats v) { return _mm_cvtps_pd(v); }
    static Doubles highHalfWidened(Floats v) { return _mm_cvtps_pd(_mm_movehl_ps(v, v)); }
    static Ints truncated(Floats v) { return _mm_cvttps_epi32(v); }
    static HalfInts truncated(Doubles v) { return _mm_cvttpd_epi32(v); }
    static Ints joined(HalfInts low, HalfInts high) { return _mm_unpacklo_epi64(low, high); }
    static Floats toFloats(Ints v) { return _mm_cvtepi32_ps(v); }

    template <int bits>
    static Ints shiftedRight(Ints v) { return _mm_srli_epi32(v, bits); }
    static Ints both(Ints a, Ints b) { return _mm_and_si128(a, b); }
    // The comparison's all-ones lanes are -1.
    static Ints decrementedWhereBelow(Ints v, Floats a, Floats b) { return _mm_add_epi32(v, _mm_castps_si128(_mm_cmplt_ps(a, b))); }
    static Ints zeroWhereEqual(Ints v, Ints value) { return _mm_andnot_si128(_mm_cmpeq_epi32(v, value), v); }
    // The comparison's all-ones lanes are -1.
    static Ints incrementWhereEqual(Ints v, Ints value) { return _mm_sub_epi32(v, _mm_cmpeq_epi32(v, value)); }
    static Ints packedSigned16(Ints a, Ints b) { return _mm_packs_epi32(a, b); }
    static Ints packedUnsigned8(Ints a, Ints b) { return _mm_packus_epi16(a, b); }
    static Ints interleavedLow16(Ints a, Ints b) { return _mm_unpacklo_epi16(a, b); }
    static Ints interleavedHigh16(Ints a, Ints b) { return _mm_unpackhi_epi16(a, b); }
    static Ints upperHalvesOfLanes(Ints v) { return _mm_srli_si128(v, 8); }
};

}  // namespace

template <int32_t radius>
void convolveRowsSse2(const uint32_t *sourceBitsPtr, uint32_t *destBitsPtr, int32_t width, int32_t height,
                      const float *matrix, double koef, double bias) {
    convolveRows<Sse2Lanes, radius>(sourceBitsPtr, destBitsPtr, width, height, matrix, koef, bias);
}

template void convolveRowsSse2<1>(const uint32_t *, uint32_t *, int32_t, int32_t, const float *, double, double);
template void convolveRowsSse2<2>(const uint32_t *, uint32_t *, int32_t, int32_t, const float *, double, double);

template <int32_t radius>
RowConvolution machineRowConvolution() {
    switch (machineSimdLevel()) {
        case SimdLevel::Sse2:
            return convolveRowsSse2<radius>;
        case SimdLevel::Avx2:
            return convolveRowsAvx2<radius>;
        default:
            return convolveRowsAvx512<radius>;
    }
}

template RowConvolution machineRowConvolution<1>();
template RowConvolution machineRowConvolution<2>();

}  // namespace kelm
