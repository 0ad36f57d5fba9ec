// The AVX2 level of the table pass and of its fill; built with the AVX2 flags of the plugin's CMake
// table.
//
// Everything here but the two entry points has internal linkage, and nothing calls an inline
// function of another header unless it is constexpr: this file's copy of such a function, built for
// AVX2, could stand in for everyone's at link time.
#include <immintrin.h>

#include "../simd/Avx2Lanes.h"
#include "AdjustTables.h"
#include "ChannelTableFill.h"

namespace kelm {

namespace {

// One 256-entry table as operands of vpshufb, which looks a byte up among 16 entries by its low
// nibble and answers 0 where the byte's top bit is set. With the index's top bit cleared and 16
// subtracted k times, the top bit stays clear exactly while k is at most the index's chunk j (its
// entries 16j..16j+15 of the lower or the upper half), and the low nibble never changes. So each
// step's operand is the difference (XOR) of chunk k and chunk k - 1 of its half, the XOR of the
// answers of steps 0..7 is chunk j's entry, and the index's own top bit picks the half.
struct ShuffleTable {
    __m256i lowerSteps[8], upperSteps[8];
};

__m256i chunkInBothHalves(const uint8_t *table, int32_t chunk) {
    return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i *>(table + 16 * chunk)));
}

void makeShuffleTable(const uint8_t *table, ShuffleTable *shuffles) {
    __m256i previousLower = _mm256_setzero_si256(), previousUpper = _mm256_setzero_si256();
    for (int32_t k = 0; k < 8; ++k) {
        const __m256i lower = chunkInBothHalves(table, k), upper = chunkInBothHalves(table, k + 8);
        shuffles->lowerSteps[k] = _mm256_xor_si256(lower, previousLower);
        shuffles->upperSteps[k] = _mm256_xor_si256(upper, previousUpper);
        previousLower = lower;
        previousUpper = upper;
    }
}

__m256i lookedUp(__m256i indices, const ShuffleTable &shuffles) {
    const __m256i step = _mm256_set1_epi8(16);
    __m256i shifted = _mm256_and_si256(indices, _mm256_set1_epi8(0x7F));
    __m256i lower = _mm256_shuffle_epi8(shuffles.lowerSteps[0], shifted);
    __m256i upper = _mm256_shuffle_epi8(shuffles.upperSteps[0], shifted);
#pragma GCC unroll 7
    for (int32_t k = 1; k < 8; ++k) {
        shifted = _mm256_sub_epi8(shifted, step);
        lower = _mm256_xor_si256(lower, _mm256_shuffle_epi8(shuffles.lowerSteps[k], shifted));
        upper = _mm256_xor_si256(upper, _mm256_shuffle_epi8(shuffles.upperSteps[k], shifted));
    }
    return _mm256_blendv_epi8(lower, upper, indices);
}

// Four registers of four 32-bit elements per 128-bit half, transposed within each half; its own
// inverse.
void transpose(__m256i &a, __m256i &b, __m256i &c, __m256i &d) {
    const __m256i ab0 = _mm256_unpacklo_epi32(a, b), ab1 = _mm256_unpackhi_epi32(a, b);
    const __m256i cd0 = _mm256_unpacklo_epi32(c, d), cd1 = _mm256_unpackhi_epi32(c, d);
    a = _mm256_unpacklo_epi64(ab0, cd0);
    b = _mm256_unpackhi_epi64(ab0, cd0);
    c = _mm256_unpacklo_epi64(ab1, cd1);
    d = _mm256_unpackhi_epi64(ab1, cd1);
}

}  // namespace

void fillChannelTableAvx2(double factor, int32_t steps, bool readsBlueOneAsZero, uint8_t *table) {
    fillChannelTableBy<Avx2Lanes>(factor, steps, readsBlueOneAsZero, table);
}

void adjustPixelsByTablesAvx2(uint32_t *bitsPtr, int32_t pixelCount, const ChannelTables &tables) {
    // 32 pixels a step. Within each 128-bit half the bytes of four pixels are grouped by channel
    // (four blues, four greens, four reds, four alphas), and a transpose of the four registers
    // gives one register of each channel, in an order of pixels that the transpose back undoes.
    // (Two such groups a step, each operand loaded once for both, were no quicker.)
    const int32_t fullSteps = pixelCount / 32;
    if (fullSteps > 0) {
        ShuffleTable blue, green, red;
        makeShuffleTable(tables.blue, &blue);
        makeShuffleTable(tables.green, &green);
        makeShuffleTable(tables.red, &red);
        // A transpose of the 4x4 bytes of each half, so its own inverse too.
        const __m256i byChannel = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15,  //
                                                   0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
        const __m256i opaque = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
        const __m256i fullAlpha = _mm256_set1_epi8(static_cast<char>(0xFF));
        // Black, as redgreenblue writes it, is opaque zero with a blue field of 1: an all-ones
        // comparison is -1, and subtracting it adds that 1.
        static_assert(black() == 0xFF000001u, "black is opaque zero with a blue field of 1");
        __m256i *words = reinterpret_cast<__m256i *>(bitsPtr);
        for (int32_t step = 0; step < fullSteps; ++step, words += 4) {
            __m256i b = _mm256_shuffle_epi8(_mm256_loadu_si256(words), byChannel);
            __m256i g = _mm256_shuffle_epi8(_mm256_loadu_si256(words + 1), byChannel);
            __m256i r = _mm256_shuffle_epi8(_mm256_loadu_si256(words + 2), byChannel);
            __m256i a = _mm256_shuffle_epi8(_mm256_loadu_si256(words + 3), byChannel);
            transpose(b, g, r, a);
            b = lookedUp(b, blue);
            g = lookedUp(g, green);
            r = lookedUp(r, red);
            a = fullAlpha;
            transpose(b, g, r, a);
            const __m256i four[4] = {b, g, r, a};
#pragma GCC unroll 4
            for (int32_t i = 0; i < 4; ++i) {
                const __m256i word = _mm256_shuffle_epi8(four[i], byChannel);
                _mm256_storeu_si256(words + i, _mm256_sub_epi32(word, _mm256_cmpeq_epi32(word, opaque)));
            }
        }
        // Clean upper halves for the SSE code that follows, in the plugin and in the VM.
        _mm256_zeroupper();
    }
    const int32_t done = fullSteps * 32;
    adjustPixelsByTables(bitsPtr + done, pixelCount - done, tables);
}

}  // namespace kelm
