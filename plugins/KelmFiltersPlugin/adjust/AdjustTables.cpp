#include "AdjustTables.h"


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

void adjustPixelsFast(uint32_t *bitsPtr, int32_t pixelCount, const ColorAdjustment &adjustment) {
    ChannelTables tables;
    fillChannelTables(adjustment, &tables);
    machineLoop(tablePassLevels)(bitsPtr, pixelCount, tables);
}

}  // namespace kelm
