#include "AdjustTables.h"

#include <emmintrin.h>  // SSE2, which both builds assume

namespace kelm {

namespace {

uint32_t tableWord(uint32_t pixel, const ChannelTables &tables) {
    const uint32_t word = 0xFF000000u | static_cast<uint32_t>(tables.red[(pixel >> 16) & 0xFF]) << 16 |
                          static_cast<uint32_t>(tables.green[(pixel >> 8) & 0xFF]) << 8 | tables.blue[pixel & 0xFF];
    // Black, as redgreenblue writes it.
    return word | static_cast<uint32_t>(word == 0xFF000000u);
}

// What the contrast writes into one channel's field (the packer's rounding, 0..255), for every channel
// value: stretchedChannel and baseOneColorField in the same double operations in the same order, two
// values at a time, so the same fields. Filling the tables this way takes a few hundred nanoseconds,
// which a call on a small Form would otherwise spend several times over.
void fillStretchedFields(double factor, int32_t (&fields)[256]) {
    const __m128d scale = _mm_set1_pd(0.00390625), half = _mm_set1_pd(0.5), one = _mm_set1_pd(1.0);
    const __m128d zero = _mm_setzero_pd(), factors = _mm_set1_pd(factor), fullField = _mm_set1_pd(255.0);
    const __m128d two = _mm_set1_pd(2.0);
    __m128d channels = _mm_set_pd(1.0, 0.0);
    for (int32_t level = 0; level < 256; level += 2, channels = _mm_add_pd(channels, two)) {
        const __m128d stretched = _mm_add_pd(_mm_mul_pd(_mm_sub_pd(_mm_mul_pd(channels, scale), half), factors), half);
        // clampedTo(stretched, 0, 1): below 0 gives 0, below 1 stays, anything else (NaN too) gives 1.
        const __m128d belowOne = _mm_cmplt_pd(stretched, one);
        const __m128d belowOneKept = _mm_or_pd(_mm_and_pd(belowOne, stretched), _mm_andnot_pd(belowOne, one));
        const __m128d clamped = _mm_andnot_pd(_mm_cmplt_pd(stretched, zero), belowOneKept);
        // From 0.5 to 255.5: the truncation never leaves the 32-bit range.
        const __m128i field = _mm_cvttpd_epi32(_mm_add_pd(_mm_mul_pd(clamped, fullField), half));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(fields + level), field);
    }
}

// clampedToByte(field + steps) for every level, by saturation (the sums lie in -256..511). A blue
// field of 1 reads as 0 first.
void fillTable(const int32_t (&fields)[256], int32_t steps, bool readsBlueOneAsZero, uint8_t *table) {
    const __m128i stepLanes = _mm_set1_epi32(steps);
    const __m128i one = _mm_set1_epi32(readsBlueOneAsZero ? 1 : -1);  // -1: no field is
    for (int32_t level = 0; level < 256; level += 16) {
        __m128i sums[4];
        for (int32_t i = 0; i < 4; ++i) {
            const __m128i field = _mm_loadu_si128(reinterpret_cast<const __m128i *>(fields + level + 4 * i));
            sums[i] = _mm_add_epi32(_mm_andnot_si128(_mm_cmpeq_epi32(field, one), field), stepLanes);
        }
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(sums[0], sums[1]), _mm_packs_epi32(sums[2], sums[3]));
        _mm_store_si128(reinterpret_cast<__m128i *>(table + level), bytes);
    }
}

}  // namespace

void fillChannelTables(const ColorAdjustment &adjustment, ChannelTables *tables) {
    // Channel by channel, as the operators see the bytes: blue reads a field of 1 as 0 both in the
    // pixel and in the contrast's word (black's blue field of 1 included), and the black that
    // redgreenblue writes for an all-zero colour is put in by the table pass. A channel whose factor
    // is red's (every channel under one contrast) shares red's fields.
    int32_t redFields[256], greenFields[256], blueFields[256];
    fillStretchedFields(adjustment.redFactor, redFields);
    const auto fieldsFor = [&](double factor, int32_t(&fields)[256]) -> const int32_t(&)[256] {
        if (factor == adjustment.redFactor) return redFields;
        fillStretchedFields(factor, fields);
        return fields;
    };
    fillTable(redFields, adjustment.redSteps, false, tables->red);
    fillTable(fieldsFor(adjustment.greenFactor, greenFields), adjustment.greenSteps, false, tables->green);
    const int32_t(&stretchedBlues)[256] = fieldsFor(adjustment.blueFactor, blueFields);
    fillTable(stretchedBlues, adjustment.blueSteps, true, tables->blue);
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
