#include "AdjustTables.h"

#include <immintrin.h>

#include "../simd/SimdLevel.h"

namespace kelm {

namespace {

uint32_t grey(int32_t level) { return 0xFF000000u | static_cast<uint32_t>(level) * 0x010101u; }

uint32_t tableWord(uint32_t pixel, const ChannelTables &tables) {
    const uint32_t word = 0xFF000000u | static_cast<uint32_t>(tables.red[(pixel >> 16) & 0xFF]) << 16 |
                          static_cast<uint32_t>(tables.green[(pixel >> 8) & 0xFF]) << 8 | tables.blue[pixel & 0xFF];
    // Black, as redgreenblue writes it.
    return word | static_cast<uint32_t>(word == 0xFF000000u);
}

}  // namespace

void fillChannelTables(const ColorAdjustment &adjustment, ChannelTables *tables) {
    // A grey of level c shows what each channel makes of the byte c (a blue byte of 1 reads as 0 just
    // as it does in any other word).
    for (int32_t level = 0; level < 256; ++level) {
        const uint32_t word = adjustedPixel(grey(level), adjustment);
        tables->red[level] = static_cast<uint8_t>(word >> 16);
        tables->green[level] = static_cast<uint8_t>(word >> 8);
        tables->blue[level] = static_cast<uint8_t>(word);
    }
    // Only a word of 0xFF000001 hides a channel's value: its blue is 1, or 0 with black put in its
    // place. It matters only beside a red or green that comes out non-zero, so probe it beside one.
    int32_t brightLevel = -1;
    for (int32_t level = 0; level < 256 && brightLevel < 0; ++level)
        if ((tables->red[level] | tables->green[level]) != 0) brightLevel = level;
    if (brightLevel < 0) return;
    const uint32_t brightRedGreen = grey(brightLevel) & 0xFFFFFF00u;
    for (int32_t level = 0; level < 256; ++level) {
        if (tables->red[level] != 0 || tables->green[level] != 0 || tables->blue[level] != 1) continue;
        tables->blue[level] = static_cast<uint8_t>(adjustedPixel(brightRedGreen | static_cast<uint32_t>(level), adjustment));
    }
}

void adjustPixelsByTables(uint32_t *bitsPtr, int32_t pixelCount, const ChannelTables &tables) {
    for (int32_t i = 0; i < pixelCount; ++i) bitsPtr[i] = tableWord(bitsPtr[i], tables);
}

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void adjustPixelsByTablesAvx512Vbmi(
    uint32_t *bitsPtr, int32_t pixelCount, const ChannelTables &tables) {
    // Each table is four registers of 64 entries; two two-register permutes cover its lower and upper
    // halves and the byte's top bit picks between them. Every byte is looked up in all three tables and
    // each word keeps its own channel's answer.
    const __m512i blue0 = _mm512_load_si512(tables.blue), blue1 = _mm512_load_si512(tables.blue + 64),
                  blue2 = _mm512_load_si512(tables.blue + 128), blue3 = _mm512_load_si512(tables.blue + 192);
    const __m512i green0 = _mm512_load_si512(tables.green), green1 = _mm512_load_si512(tables.green + 64),
                  green2 = _mm512_load_si512(tables.green + 128), green3 = _mm512_load_si512(tables.green + 192);
    const __m512i red0 = _mm512_load_si512(tables.red), red1 = _mm512_load_si512(tables.red + 64),
                  red2 = _mm512_load_si512(tables.red + 128), red3 = _mm512_load_si512(tables.red + 192);
    const __m512i opaque = _mm512_set1_epi32(static_cast<int>(0xFF000000u));
    const __m512i blackWord = _mm512_set1_epi32(static_cast<int>(black()));
    const __mmask64 blueBytes = 0x1111111111111111ull, greenBytes = blueBytes << 1, redBytes = blueBytes << 2;
    int32_t i = 0;
    for (; i + 16 <= pixelCount; i += 16) {
        const __m512i pixels = _mm512_loadu_si512(bitsPtr + i);
        const __mmask64 upperHalf = _mm512_movepi8_mask(pixels);
        const __m512i blue = _mm512_mask_blend_epi8(upperHalf, _mm512_permutex2var_epi8(blue0, pixels, blue1),
                                                    _mm512_permutex2var_epi8(blue2, pixels, blue3));
        const __m512i green = _mm512_mask_blend_epi8(upperHalf, _mm512_permutex2var_epi8(green0, pixels, green1),
                                                     _mm512_permutex2var_epi8(green2, pixels, green3));
        const __m512i red = _mm512_mask_blend_epi8(upperHalf, _mm512_permutex2var_epi8(red0, pixels, red1),
                                                   _mm512_permutex2var_epi8(red2, pixels, red3));
        __m512i words = _mm512_mask_blend_epi8(blueBytes, opaque, blue);
        words = _mm512_mask_blend_epi8(greenBytes, words, green);
        words = _mm512_mask_blend_epi8(redBytes, words, red);
        words = _mm512_mask_mov_epi32(words, _mm512_cmpeq_epi32_mask(words, opaque), blackWord);
        _mm512_storeu_si512(bitsPtr + i, words);
    }
    // Clean upper halves for the SSE code that follows, in the plugin and in the VM.
    _mm256_zeroupper();
    for (; i < pixelCount; ++i) bitsPtr[i] = tableWord(bitsPtr[i], tables);
}

void adjustPixelsFast(uint32_t *bitsPtr, int32_t pixelCount, const ColorAdjustment &adjustment) {
    ChannelTables tables;
    fillChannelTables(adjustment, &tables);
    if (machineSupports(SimdLevel::Avx512Vbmi)) adjustPixelsByTablesAvx512Vbmi(bitsPtr, pixelCount, tables);
    else adjustPixelsByTables(bitsPtr, pixelCount, tables);
}

}  // namespace kelm
