// SPDX-License-Identifier: MIT
#include "AdjustTables.h"

#include <cstring>

#include "../pixel/Numbers.h"
#include <emmintrin.h>

namespace kelm {

namespace {

uint32_t tableWord(uint32_t pixel, const ChannelTables &tables) {
    const uint32_t word = 0xFF000000u | static_cast<uint32_t>(tables.red[(pixel >> 16) & 0xFF]) << 16 |
                          static_cast<uint32_t>(tables.green[(pixel >> 8) & 0xFF]) << 8 | tables.blue[pixel & 0xFF];
    // Black, as redgreenblue writes it.
    return word | static_cast<uint32_t>(word == 0xFF000000u);
}

// Blue's table under red's factor and steps: red's, but where the field is 1, which blue reads as 0.
// With 1 + steps below 255 those are the entries equal to clampedToByte(1 + steps): between 1 and 254
// no other field gives that sum, and at 0 or below, fields 1 and 0 both give 0.
void blueTableFromRed(int32_t steps, ChannelTables *tables) {
    const __m128i fieldOne = _mm_set1_epi8(static_cast<char>(clampedToByte(1 + steps)));
    const __m128i fieldZero = _mm_set1_epi8(static_cast<char>(clampedToByte(steps)));
    for (int32_t level = 0; level < 256; level += 16) {
        const __m128i red = _mm_load_si128(reinterpret_cast<const __m128i *>(tables->red + level));
        const __m128i isFieldOne = _mm_cmpeq_epi8(red, fieldOne);
        const __m128i blue = _mm_or_si128(_mm_andnot_si128(isFieldOne, red), _mm_and_si128(isFieldOne, fieldZero));
        _mm_store_si128(reinterpret_cast<__m128i *>(tables->blue + level), blue);
    }
}

}  // namespace

void fillChannelTables(const ColorAdjustment &adjustment, ChannelTables *tables) {
    // Channel by channel, as the operators see the bytes: blue reads a field of 1 as 0 both in the
    // pixel and in the contrast's word (black's blue field of 1 included), and the black that
    // redgreenblue writes for an all-zero colour is put in by the table pass. Under red's factor
    // and steps (every adjustment of all channels alike) green's table is red's and blue's follows
    // from it.
    const ChannelTableFill fill = machineLoop(channelTableFillLevels);
    fill(adjustment.redFactor, adjustment.redSteps, false, tables->red);
    if (adjustment.greenFactor == adjustment.redFactor && adjustment.greenSteps == adjustment.redSteps)
        std::memcpy(tables->green, tables->red, sizeof tables->green);
    else
        fill(adjustment.greenFactor, adjustment.greenSteps, false, tables->green);
    if (adjustment.blueFactor == adjustment.redFactor && adjustment.blueSteps == adjustment.redSteps &&
        adjustment.redSteps < 254)
        blueTableFromRed(adjustment.redSteps, tables);
    else
        fill(adjustment.blueFactor, adjustment.blueSteps, true, tables->blue);
    // A blue byte of 1 is read as 0.
    tables->blue[1] = tables->blue[0];
}

void adjustPixelsByTables(uint32_t *bitsPtr, int32_t pixelCount, const ChannelTables &tables) {
    for (int32_t i = 0; i < pixelCount; ++i) bitsPtr[i] = tableWord(bitsPtr[i], tables);
}

void adjustPixelsFast(uint32_t *bitsPtr, int32_t pixelCount, const ColorAdjustment &adjustment) {
    if (pixelCount < kFewestPixelsForTables) {
        adjustPixels(bitsPtr, pixelCount, adjustment);
        return;
    }
    ChannelTables tables;
    fillChannelTables(adjustment, &tables);
    machineLoop(tablePassLevels)(bitsPtr, pixelCount, tables);
}

}  // namespace kelm
