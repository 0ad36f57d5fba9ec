// SPDX-License-Identifier: MIT
// The AVX-512 VBMI level of the table pass; built with the VBMI flags of the build's table of levels.
#include <immintrin.h>

#include "AdjustTables.h"

namespace kelm {

void adjustPixelsByTablesAvx512Vbmi(uint32_t *bitsPtr, int32_t pixelCount, const ChannelTables &tables) {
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
    adjustPixelsByTables(bitsPtr + i, pixelCount - i, tables);
}

}  // namespace kelm
