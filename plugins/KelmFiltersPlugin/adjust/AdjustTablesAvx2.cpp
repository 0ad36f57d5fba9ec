// SPDX-License-Identifier: MIT
// The AVX2 level of the table pass; built with the AVX2 flags of the build's table of levels.
#include <immintrin.h>

#include "../simd/LevelNamespace.h"
#include "AdjustTables.h"

namespace kelm {

inline namespace KELM_LEVEL_NAMESPACE {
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

// Looks each byte of `groups` index vectors up, loading each operand once for all of them.
template <int32_t groups>
[[gnu::always_inline]] inline void lookedUp(__m256i (&indices)[groups], const ShuffleTable &shuffles) {
    const __m256i step = _mm256_set1_epi8(16);
    __m256i shifted[groups], lower[groups], upper[groups];
    for (int32_t g = 0; g < groups; ++g) {
        shifted[g] = _mm256_and_si256(indices[g], _mm256_set1_epi8(0x7F));
        lower[g] = _mm256_shuffle_epi8(shuffles.lowerSteps[0], shifted[g]);
        upper[g] = _mm256_shuffle_epi8(shuffles.upperSteps[0], shifted[g]);
    }
#pragma GCC unroll 7
    for (int32_t k = 1; k < 8; ++k) {
        const __m256i lowerStep = shuffles.lowerSteps[k], upperStep = shuffles.upperSteps[k];
        for (int32_t g = 0; g < groups; ++g) {
            shifted[g] = _mm256_sub_epi8(shifted[g], step);
            // Keeps each step's index in a register of its own: otherwise GCC folds the
            // subtractions into seven constants and runs every shuffle ahead, spilling them all.
            asm("" : "+x"(shifted[g]));
            lower[g] = _mm256_xor_si256(lower[g], _mm256_shuffle_epi8(lowerStep, shifted[g]));
            upper[g] = _mm256_xor_si256(upper[g], _mm256_shuffle_epi8(upperStep, shifted[g]));
        }
    }
    for (int32_t g = 0; g < groups; ++g) indices[g] = _mm256_blendv_epi8(lower[g], upper[g], indices[g]);
}

// One register per channel for 32 pixels: within each 128-bit half, the bytes of the four words of
// that half of words[0], then of words[1], words[2] and words[3]. A byte shuffle groups each half's
// bytes by channel, and a transpose of 32-bit elements takes each channel's group from all four;
// alpha is never needed.
struct ChannelPlanes {
    __m256i blue, green, red;
};

ChannelPlanes planesOf(const __m256i *words) {
    const __m256i byChannel = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15,  //
                                               0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    __m256i grouped[4];
    for (int32_t i = 0; i < 4; ++i) grouped[i] = _mm256_shuffle_epi8(_mm256_loadu_si256(words + i), byChannel);
    const __m256i blueGreen01 = _mm256_unpacklo_epi32(grouped[0], grouped[1]);
    const __m256i blueGreen23 = _mm256_unpacklo_epi32(grouped[2], grouped[3]);
    const __m256i redAlpha01 = _mm256_unpackhi_epi32(grouped[0], grouped[1]);
    const __m256i redAlpha23 = _mm256_unpackhi_epi32(grouped[2], grouped[3]);
    return {_mm256_unpacklo_epi64(blueGreen01, blueGreen23), _mm256_unpackhi_epi64(blueGreen01, blueGreen23),
            _mm256_unpacklo_epi64(redAlpha01, redAlpha23)};
}

// The words back from the planes, opaque. Black, as redgreenblue writes it, is opaque zero with a
// blue field of 1: where all three channels are 0, an all-ones comparison is -1, and subtracting it
// from blue adds that 1.
void storeWords(__m256i *words, const ChannelPlanes &planes) {
    static_assert(black() == 0xFF000001u, "black is opaque zero with a blue field of 1");
    const __m256i noColour = _mm256_cmpeq_epi8(_mm256_or_si256(_mm256_or_si256(planes.blue, planes.green), planes.red),
                                               _mm256_setzero_si256());
    const __m256i blue = _mm256_sub_epi8(planes.blue, noColour);
    const __m256i fullAlpha = _mm256_set1_epi8(static_cast<char>(0xFF));
    const __m256i blueGreen[2] = {_mm256_unpacklo_epi8(blue, planes.green), _mm256_unpackhi_epi8(blue, planes.green)};
    const __m256i redAlpha[2] = {_mm256_unpacklo_epi8(planes.red, fullAlpha),
                                 _mm256_unpackhi_epi8(planes.red, fullAlpha)};
    for (int32_t i = 0; i < 2; ++i) {
        _mm256_storeu_si256(words + 2 * i, _mm256_unpacklo_epi16(blueGreen[i], redAlpha[i]));
        _mm256_storeu_si256(words + 2 * i + 1, _mm256_unpackhi_epi16(blueGreen[i], redAlpha[i]));
    }
}

// A block of kGroupsPerBlock groups of 32 pixels goes through in three passes, by way of a buffer:
// the channel planes of each group, each channel looked up two groups at a time, and the words
// back. Three tables' 48 operands do not fit in the registers; loaded for every two groups instead
// of every one, and with no planes of other channels held meanwhile, the pass is about a tenth
// quicker. (Three groups at a time spill.)
constexpr int32_t kGroupsPerBlock = 8;

void adjustBlock(__m256i *words, int32_t groups, const ShuffleTable (&shuffles)[3]) {
    __m256i planes[3][kGroupsPerBlock];
    for (int32_t g = 0; g < groups; ++g) {
        const ChannelPlanes p = planesOf(words + 4 * g);
        planes[0][g] = p.blue, planes[1][g] = p.green, planes[2][g] = p.red;
    }
    for (int32_t channel = 0; channel < 3; ++channel) {
        int32_t g = 0;
        for (; g + 2 <= groups; g += 2) {
            __m256i pair[2] = {planes[channel][g], planes[channel][g + 1]};
            lookedUp(pair, shuffles[channel]);
            planes[channel][g] = pair[0], planes[channel][g + 1] = pair[1];
        }
        if (g < groups) {
            __m256i single[1] = {planes[channel][g]};
            lookedUp(single, shuffles[channel]);
            planes[channel][g] = single[0];
        }
    }
    for (int32_t g = 0; g < groups; ++g) storeWords(words + 4 * g, {planes[0][g], planes[1][g], planes[2][g]});
}

}  // namespace
}  // namespace KELM_LEVEL_NAMESPACE

void adjustPixelsByTablesAvx2(uint32_t *bitsPtr, int32_t pixelCount, const ChannelTables &tables) {
    const int32_t groups = pixelCount / 32;
    if (groups > 0) {
        ShuffleTable shuffles[3];
        makeShuffleTable(tables.blue, &shuffles[0]);
        makeShuffleTable(tables.green, &shuffles[1]);
        makeShuffleTable(tables.red, &shuffles[2]);
        __m256i *words = reinterpret_cast<__m256i *>(bitsPtr);
        for (int32_t g = 0; g < groups; g += kGroupsPerBlock, words += 4 * kGroupsPerBlock)
            adjustBlock(words, groups - g < kGroupsPerBlock ? groups - g : kGroupsPerBlock, shuffles);
        // Clean upper halves for the SSE code that follows, in the plugin and in the VM.
        _mm256_zeroupper();
    }
    const int32_t done = groups * 32;
    adjustPixelsByTables(bitsPtr + done, pixelCount - done, tables);
}

}  // namespace kelm
