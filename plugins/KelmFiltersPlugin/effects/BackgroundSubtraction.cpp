#include "BackgroundSubtraction.h"

#include <immintrin.h>

#include "../simd/SimdLevel.h"

namespace kelm {

void keepForeground(const uint32_t *actualBitsPtr, const uint32_t *backgroundBitsPtr, uint32_t *destinationBitsPtr,
                    int32_t pixelCount, double threshold) {
    for (int32_t pos = 0; pos < pixelCount; ++pos) {
        const uint32_t actualPixel = actualBitsPtr[pos];
        const double distance = diffto(backgroundBitsPtr[pos], actualPixel);
        destinationBitsPtr[pos] = distance > threshold ? actualPixel : transparent();
    }
}

// --- Fast -----------------------------------------------------------------------------------------

int32_t foregroundCutOff(double threshold) {
    int32_t sum = 0;
    while (sum <= 765 && !(distanceOfSum(sum) > threshold)) ++sum;
    return sum;
}

namespace {

// Four megabytes of destination, about where three frames stop fitting in a core's share of cache.
constexpr int32_t kStreamedPixelCount = 1 << 20;

inline uint32_t foregroundWord(uint32_t actualPixel, uint32_t backgroundPixel, int32_t cutOff) {
    return channelDifferenceSum(backgroundPixel, actualPixel) >= cutOff ? actualPixel : transparent();
}

void keepForegroundTail(const uint32_t *actualBitsPtr, const uint32_t *backgroundBitsPtr, uint32_t *destinationBitsPtr,
                        int32_t from, int32_t pixelCount, int32_t cutOff) {
    for (int32_t pos = from; pos < pixelCount; ++pos)
        destinationBitsPtr[pos] = foregroundWord(actualBitsPtr[pos], backgroundBitsPtr[pos], cutOff);
}

}  // namespace

void keepForegroundByCutOff(const uint32_t *actualBitsPtr, const uint32_t *backgroundBitsPtr,
                            uint32_t *destinationBitsPtr, int32_t pixelCount, int32_t cutOff) {
    keepForegroundTail(actualBitsPtr, backgroundBitsPtr, destinationBitsPtr, 0, pixelCount, cutOff);
}

// Each level below works the same way on as many words as a register holds: a blue field of 1 is
// cleared to 0 in both words, the bytes' absolute differences come from two saturating subtractions,
// and masks that leave out alpha pair blue with red and green with nothing in 16-bit halves, which one
// multiply-add sums into each word's channel-difference sum. Both inputs are read before the destination is written, so it may be
// either of them.

void keepForegroundByCutOffSse2(const uint32_t *actualBitsPtr, const uint32_t *backgroundBitsPtr,
                                uint32_t *destinationBitsPtr, int32_t pixelCount, int32_t cutOff) {
    const __m128i lowByte = _mm_set1_epi32(0xFF), one = _mm_set1_epi32(1);
    const __m128i evenBytes = _mm_set1_epi32(0x00FF00FF), ones16 = _mm_set1_epi16(1);
    const __m128i belowCutOff = _mm_set1_epi32(cutOff - 1);
    const auto blueOneReadAsZero = [&](__m128i words) {
        return _mm_andnot_si128(_mm_and_si128(_mm_cmpeq_epi32(_mm_and_si128(words, lowByte), one), one), words);
    };
    int32_t pos = 0;
    for (; pos + 4 <= pixelCount; pos += 4) {
        const __m128i actual = _mm_loadu_si128(reinterpret_cast<const __m128i *>(actualBitsPtr + pos));
        const __m128i a = blueOneReadAsZero(actual);
        const __m128i b = blueOneReadAsZero(_mm_loadu_si128(reinterpret_cast<const __m128i *>(backgroundBitsPtr + pos)));
        const __m128i differences = _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
        const __m128i halves = _mm_add_epi16(_mm_and_si128(differences, evenBytes),
                                             _mm_and_si128(_mm_srli_si128(differences, 1), lowByte));
        const __m128i sums = _mm_madd_epi16(halves, ones16);
        const __m128i foreground = _mm_cmpgt_epi32(sums, belowCutOff);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(destinationBitsPtr + pos), _mm_and_si128(actual, foreground));
    }
    keepForegroundTail(actualBitsPtr, backgroundBitsPtr, destinationBitsPtr, pos, pixelCount, cutOff);
}

__attribute__((target("avx2"))) void keepForegroundByCutOffAvx2(const uint32_t *actualBitsPtr,
                                                                const uint32_t *backgroundBitsPtr,
                                                                uint32_t *destinationBitsPtr, int32_t pixelCount,
                                                                int32_t cutOff) {
    const __m256i lowByte = _mm256_set1_epi32(0xFF), one = _mm256_set1_epi32(1);
    const __m256i evenBytes = _mm256_set1_epi32(0x00FF00FF), ones16 = _mm256_set1_epi16(1);
    const __m256i belowCutOff = _mm256_set1_epi32(cutOff - 1);
    int32_t pos = 0;
    for (; pos + 8 <= pixelCount; pos += 8) {
        const __m256i actual = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(actualBitsPtr + pos));
        const __m256i background = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(backgroundBitsPtr + pos));
        const __m256i a = _mm256_andnot_si256(_mm256_and_si256(_mm256_cmpeq_epi32(_mm256_and_si256(actual, lowByte), one), one), actual);
        const __m256i b = _mm256_andnot_si256(_mm256_and_si256(_mm256_cmpeq_epi32(_mm256_and_si256(background, lowByte), one), one), background);
        const __m256i differences = _mm256_or_si256(_mm256_subs_epu8(a, b), _mm256_subs_epu8(b, a));
        const __m256i halves = _mm256_add_epi16(_mm256_and_si256(differences, evenBytes),
                                                _mm256_and_si256(_mm256_bsrli_epi128(differences, 1), lowByte));
        const __m256i sums = _mm256_madd_epi16(halves, ones16);
        const __m256i foreground = _mm256_cmpgt_epi32(sums, belowCutOff);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(destinationBitsPtr + pos), _mm256_and_si256(actual, foreground));
    }
    _mm256_zeroupper();  // as below
    keepForegroundTail(actualBitsPtr, backgroundBitsPtr, destinationBitsPtr, pos, pixelCount, cutOff);
}

__attribute__((target("avx512f,avx512bw"))) void keepForegroundByCutOffAvx512(const uint32_t *actualBitsPtr,
                                                                              const uint32_t *backgroundBitsPtr,
                                                                              uint32_t *destinationBitsPtr,
                                                                              int32_t pixelCount, int32_t cutOff) {
    const __m512i lowByte = _mm512_set1_epi32(0xFF), one = _mm512_set1_epi32(1);
    const __m512i evenBytes = _mm512_set1_epi32(0x00FF00FF), ones16 = _mm512_set1_epi16(1);
    const __m512i cutOffs = _mm512_set1_epi32(cutOff);
    // A destination larger than the caches is written past them, so that the two inputs stay cached
    // (a webcam frame is read from memory anyway); a small one is better kept cached for the caller.
    const bool streamed = pixelCount >= kStreamedPixelCount;
    int32_t pos = 0;
    while (streamed && pos < pixelCount && (reinterpret_cast<uintptr_t>(destinationBitsPtr + pos) & 63) != 0) {
        destinationBitsPtr[pos] = foregroundWord(actualBitsPtr[pos], backgroundBitsPtr[pos], cutOff);
        ++pos;
    }
    for (; pos + 16 <= pixelCount; pos += 16) {
        const __m512i actual = _mm512_loadu_si512(actualBitsPtr + pos);
        const __m512i background = _mm512_loadu_si512(backgroundBitsPtr + pos);
        const __m512i a = _mm512_mask_xor_epi32(actual, _mm512_cmpeq_epi32_mask(_mm512_and_si512(actual, lowByte), one), actual, one);
        const __m512i b = _mm512_mask_xor_epi32(background, _mm512_cmpeq_epi32_mask(_mm512_and_si512(background, lowByte), one), background, one);
        const __m512i differences = _mm512_or_si512(_mm512_subs_epu8(a, b), _mm512_subs_epu8(b, a));
        const __m512i halves = _mm512_add_epi16(_mm512_and_si512(differences, evenBytes),
                                                _mm512_and_si512(_mm512_bsrli_epi128(differences, 1), lowByte));
        const __m512i sums = _mm512_madd_epi16(halves, ones16);
        const __mmask16 foreground = _mm512_cmpge_epi32_mask(sums, cutOffs);
        const __m512i words = _mm512_maskz_mov_epi32(foreground, actual);
        if (streamed) _mm512_stream_si512(reinterpret_cast<__m512i *>(destinationBitsPtr + pos), words);
        else _mm512_storeu_si512(destinationBitsPtr + pos, words);
    }
    _mm_sfence();
    // The compiler leaves the wide registers' upper halves dirty before a tail call, which would slow
    // every SSE instruction after it, in the plugin and in the VM.
    _mm256_zeroupper();
    keepForegroundTail(actualBitsPtr, backgroundBitsPtr, destinationBitsPtr, pos, pixelCount, cutOff);
}

void keepForegroundFast(const uint32_t *actualBitsPtr, const uint32_t *backgroundBitsPtr, uint32_t *destinationBitsPtr,
                        int32_t pixelCount, double threshold) {
    const int32_t cutOff = foregroundCutOff(threshold);
    if (machineSupports(SimdLevel::Avx512))
        keepForegroundByCutOffAvx512(actualBitsPtr, backgroundBitsPtr, destinationBitsPtr, pixelCount, cutOff);
    else if (machineSupports(SimdLevel::Avx2))
        keepForegroundByCutOffAvx2(actualBitsPtr, backgroundBitsPtr, destinationBitsPtr, pixelCount, cutOff);
    else
        keepForegroundByCutOffSse2(actualBitsPtr, backgroundBitsPtr, destinationBitsPtr, pixelCount, cutOff);
}

}  // namespace kelm
