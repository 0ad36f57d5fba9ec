// SPDX-License-Identifier: MIT
// The table pass by 16-entry byte shuffles, at one vector level: the build compiles this file once for
// AVX2 and once for AVX-512 (F and BW, no VBMI), with each level's flags (its table of levels). The
// shuffles, unpacks and packs work within each 128-bit lane at both widths, so the loop is the same
// over 256 or 512 bits.
#include KELM_LEVEL_LANES_HEADER  // the level's intrinsics, GCC 12's AVX-512 warnings quietened

#include "../simd/LevelEntry.h"
#include "../simd/LevelNamespace.h"
#include "AdjustTables.h"

namespace kelm {

inline namespace KELM_LEVEL_NAMESPACE {
namespace {

#ifdef __AVX512BW__
// 64 bytes a register; the comparisons answer in mask registers.
struct Bytes {
    using V = __m512i;
    static V load(const void *p) { return _mm512_loadu_si512(p); }
    static void store(void *p, V v) { _mm512_storeu_si512(p, v); }
    static V splat(char x) { return _mm512_set1_epi8(x); }
    static V zero() { return _mm512_setzero_si512(); }
    static V chunkInEveryLane(const uint8_t *chunk) {
        return _mm512_broadcast_i32x4(_mm_load_si128(reinterpret_cast<const __m128i *>(chunk)));
    }
    static V shuffled(V table, V indices) { return _mm512_shuffle_epi8(table, indices); }
    static V exclusive(V a, V b) { return _mm512_xor_si512(a, b); }
    static V both(V a, V b) { return _mm512_and_si512(a, b); }
    static V either(V a, V b) { return _mm512_or_si512(a, b); }
    static V subtracted(V a, V b) { return _mm512_sub_epi8(a, b); }
    static V secondWhereTopBitSet(V first, V second, V selector) {
        return _mm512_mask_blend_epi8(_mm512_movepi8_mask(selector), first, second);
    }
    // 1 where a byte is 0, else 0.
    static V oneWhereZero(V v) { return _mm512_maskz_set1_epi8(_mm512_testn_epi8_mask(v, v), 1); }
    static V unpackLow8(V a, V b) { return _mm512_unpacklo_epi8(a, b); }
    static V unpackHigh8(V a, V b) { return _mm512_unpackhi_epi8(a, b); }
    static V unpackLow16(V a, V b) { return _mm512_unpacklo_epi16(a, b); }
    static V unpackHigh16(V a, V b) { return _mm512_unpackhi_epi16(a, b); }
    static V unpackLow32(V a, V b) { return _mm512_unpacklo_epi32(a, b); }
    static V unpackHigh32(V a, V b) { return _mm512_unpackhi_epi32(a, b); }
    static V unpackLow64(V a, V b) { return _mm512_unpacklo_epi64(a, b); }
    static V unpackHigh64(V a, V b) { return _mm512_unpackhi_epi64(a, b); }
};
#else
struct Bytes {
    using V = __m256i;
    static V load(const void *p) { return _mm256_loadu_si256(static_cast<const __m256i *>(p)); }
    static void store(void *p, V v) { _mm256_storeu_si256(static_cast<__m256i *>(p), v); }
    static V splat(char x) { return _mm256_set1_epi8(x); }
    static V zero() { return _mm256_setzero_si256(); }
    static V chunkInEveryLane(const uint8_t *chunk) {
        return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i *>(chunk)));
    }
    static V shuffled(V table, V indices) { return _mm256_shuffle_epi8(table, indices); }
    static V exclusive(V a, V b) { return _mm256_xor_si256(a, b); }
    static V both(V a, V b) { return _mm256_and_si256(a, b); }
    static V either(V a, V b) { return _mm256_or_si256(a, b); }
    static V subtracted(V a, V b) { return _mm256_sub_epi8(a, b); }
    static V secondWhereTopBitSet(V first, V second, V selector) { return _mm256_blendv_epi8(first, second, selector); }
    // 1 where a byte is 0, else 0: the comparison's all-ones bytes are -1.
    static V oneWhereZero(V v) { return _mm256_sub_epi8(zero(), _mm256_cmpeq_epi8(v, zero())); }
    static V unpackLow8(V a, V b) { return _mm256_unpacklo_epi8(a, b); }
    static V unpackHigh8(V a, V b) { return _mm256_unpackhi_epi8(a, b); }
    static V unpackLow16(V a, V b) { return _mm256_unpacklo_epi16(a, b); }
    static V unpackHigh16(V a, V b) { return _mm256_unpackhi_epi16(a, b); }
    static V unpackLow32(V a, V b) { return _mm256_unpacklo_epi32(a, b); }
    static V unpackHigh32(V a, V b) { return _mm256_unpackhi_epi32(a, b); }
    static V unpackLow64(V a, V b) { return _mm256_unpacklo_epi64(a, b); }
    static V unpackHigh64(V a, V b) { return _mm256_unpackhi_epi64(a, b); }
};
#endif

using V = Bytes::V;
// Words a register, and a group's pixels: four registers of words.
constexpr int32_t kWordsPerVector = static_cast<int32_t>(sizeof(V) / 4);
constexpr int32_t kGroupPixels = 4 * kWordsPerVector;

// One 256-entry table as operands of the byte shuffle, which looks a byte up among 16 entries by its
// low nibble and answers 0 where the byte's top bit is set. With the index's top bit cleared and 16
// subtracted k times, the top bit stays clear exactly while k is at most the index's chunk j (its
// entries 16j..16j+15 of the lower or the upper half), and the low nibble never changes. So each
// step's operand is the difference (XOR) of chunk k and chunk k - 1 of its half, the XOR of the
// answers of steps 0..7 is chunk j's entry, and the index's own top bit picks the half.
struct ShuffleTable {
    V lowerSteps[8], upperSteps[8];
};

void makeShuffleTable(const uint8_t *table, ShuffleTable *shuffles) {
    V previousLower = Bytes::zero(), previousUpper = Bytes::zero();
    for (int32_t k = 0; k < 8; ++k) {
        const V lower = Bytes::chunkInEveryLane(table + 16 * k), upper = Bytes::chunkInEveryLane(table + 16 * (k + 8));
        shuffles->lowerSteps[k] = Bytes::exclusive(lower, previousLower);
        shuffles->upperSteps[k] = Bytes::exclusive(upper, previousUpper);
        previousLower = lower;
        previousUpper = upper;
    }
}

// Looks each byte of `groups` index vectors up, loading each operand once for all of them.
template <int32_t groups>
[[gnu::always_inline]] inline void lookedUp(V (&indices)[groups], const ShuffleTable &shuffles) {
    const V step = Bytes::splat(16);
    V shifted[groups], lower[groups], upper[groups];
    for (int32_t g = 0; g < groups; ++g) {
        shifted[g] = Bytes::both(indices[g], Bytes::splat(0x7F));
        lower[g] = Bytes::shuffled(shuffles.lowerSteps[0], shifted[g]);
        upper[g] = Bytes::shuffled(shuffles.upperSteps[0], shifted[g]);
    }
#pragma GCC unroll 7
    for (int32_t k = 1; k < 8; ++k) {
        const V lowerStep = shuffles.lowerSteps[k], upperStep = shuffles.upperSteps[k];
        for (int32_t g = 0; g < groups; ++g) {
            shifted[g] = Bytes::subtracted(shifted[g], step);
            // Keeps each step's index in a register of its own: otherwise GCC folds the
            // subtractions into seven constants and runs every shuffle ahead, spilling them all.
            asm("" : "+v"(shifted[g]));
            lower[g] = Bytes::exclusive(lower[g], Bytes::shuffled(lowerStep, shifted[g]));
            upper[g] = Bytes::exclusive(upper[g], Bytes::shuffled(upperStep, shifted[g]));
        }
    }
    for (int32_t g = 0; g < groups; ++g) indices[g] = Bytes::secondWhereTopBitSet(lower[g], upper[g], indices[g]);
}

// One register per channel for a group of pixels: within each 128-bit lane, the bytes of the four
// words of that lane of words[0], then of words[1], words[2] and words[3]. A byte shuffle groups each
// lane's bytes by channel, and a transpose of 32-bit elements takes each channel's group from all
// four; alpha is never needed.
struct ChannelPlanes {
    V blue, green, red;
};

ChannelPlanes planesOf(const uint32_t *words) {
    alignas(16) static constexpr uint8_t byChannel[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
    const V byChannels = Bytes::chunkInEveryLane(byChannel);
    V grouped[4];
    for (int32_t i = 0; i < 4; ++i) grouped[i] = Bytes::shuffled(Bytes::load(words + i * kWordsPerVector), byChannels);
    const V blueGreen01 = Bytes::unpackLow32(grouped[0], grouped[1]);
    const V blueGreen23 = Bytes::unpackLow32(grouped[2], grouped[3]);
    const V redAlpha01 = Bytes::unpackHigh32(grouped[0], grouped[1]);
    const V redAlpha23 = Bytes::unpackHigh32(grouped[2], grouped[3]);
    return {Bytes::unpackLow64(blueGreen01, blueGreen23), Bytes::unpackHigh64(blueGreen01, blueGreen23),
            Bytes::unpackLow64(redAlpha01, redAlpha23)};
}

// The words back from the planes, opaque. Black, as redgreenblue writes it, is opaque zero with a
// blue field of 1: where all three channels are 0, that 1 is added to blue.
void storeWords(uint32_t *words, const ChannelPlanes &planes) {
    static_assert(black() == 0xFF000001u, "black is opaque zero with a blue field of 1");
    const V anyColour = Bytes::either(Bytes::either(planes.blue, planes.green), planes.red);
    const V blue = Bytes::either(planes.blue, Bytes::oneWhereZero(anyColour));
    const V fullAlpha = Bytes::splat(static_cast<char>(0xFF));
    const V blueGreen[2] = {Bytes::unpackLow8(blue, planes.green), Bytes::unpackHigh8(blue, planes.green)};
    const V redAlpha[2] = {Bytes::unpackLow8(planes.red, fullAlpha), Bytes::unpackHigh8(planes.red, fullAlpha)};
    for (int32_t i = 0; i < 2; ++i) {
        Bytes::store(words + 2 * i * kWordsPerVector, Bytes::unpackLow16(blueGreen[i], redAlpha[i]));
        Bytes::store(words + (2 * i + 1) * kWordsPerVector, Bytes::unpackHigh16(blueGreen[i], redAlpha[i]));
    }
}

// A block of kGroupsPerBlock groups goes through in three passes, by way of a buffer: the channel
// planes of each group, each channel looked up two groups at a time, and the words back. Three
// tables' 48 operands do not fit in the registers; loaded for every two groups instead of every one,
// and with no planes of other channels held meanwhile, the pass is quicker (three groups at a time
// spill; docs/performance.md has what each way measured).
constexpr int32_t kGroupsPerBlock = 8;

void adjustBlock(uint32_t *words, int32_t groups, const ShuffleTable (&shuffles)[3]) {
    V planes[3][kGroupsPerBlock];
    for (int32_t g = 0; g < groups; ++g) {
        const ChannelPlanes p = planesOf(words + kGroupPixels * g);
        planes[0][g] = p.blue, planes[1][g] = p.green, planes[2][g] = p.red;
    }
    for (int32_t channel = 0; channel < 3; ++channel) {
        int32_t g = 0;
        for (; g + 2 <= groups; g += 2) {
            V pair[2] = {planes[channel][g], planes[channel][g + 1]};
            lookedUp(pair, shuffles[channel]);
            planes[channel][g] = pair[0], planes[channel][g + 1] = pair[1];
        }
        if (g < groups) {
            V single[1] = {planes[channel][g]};
            lookedUp(single, shuffles[channel]);
            planes[channel][g] = single[0];
        }
    }
    for (int32_t g = 0; g < groups; ++g)
        storeWords(words + kGroupPixels * g, {planes[0][g], planes[1][g], planes[2][g]});
}

}  // namespace
}  // namespace KELM_LEVEL_NAMESPACE

void KELM_LEVEL_ENTRY(adjustPixelsByTables)(uint32_t *bitsPtr, int32_t pixelCount, const ChannelTables &tables) {
    const int32_t groups = pixelCount / kGroupPixels;
    if (groups > 0) {
        ShuffleTable shuffles[3];
        makeShuffleTable(tables.blue, &shuffles[0]);
        makeShuffleTable(tables.green, &shuffles[1]);
        makeShuffleTable(tables.red, &shuffles[2]);
        uint32_t *words = bitsPtr;
        for (int32_t g = 0; g < groups; g += kGroupsPerBlock, words += kGroupPixels * kGroupsPerBlock)
            adjustBlock(words, groups - g < kGroupsPerBlock ? groups - g : kGroupsPerBlock, shuffles);
        // Clean upper halves for the SSE code that follows, in the plugin and in the VM.
        _mm256_zeroupper();
    }
    const int32_t done = groups * kGroupPixels;
    adjustPixelsByTables(bitsPtr + done, pixelCount - done, tables);
}

}  // namespace kelm
