// SPDX-License-Identifier: MIT
// Brightness and contrast by table. Under one adjustment each channel's new value depends on that
// channel's byte alone (the contrast, then the brightness, channel by channel), so three tables of
// 256 bytes, filled once per call from the operators themselves, give every word in one pass.
#ifndef KELM_ADJUST_ADJUSTTABLES_H
#define KELM_ADJUST_ADJUSTTABLES_H

#include <cstdint>

#include "ColorAdjust.h"

namespace kelm {

// What the adjustment makes of each byte value of each channel, before black is substituted for a
// word whose three channels all come out 0.
struct ChannelTables {
    alignas(64) uint8_t blue[256];
    alignas(64) uint8_t green[256];
    alignas(64) uint8_t red[256];
};

void fillChannelTables(const ColorAdjustment &adjustment, ChannelTables *tables);

// One channel's table: what the contrast and then the brightness make of each byte value, a field of
// 1 first read as 0 for blue (the table's entry 1 is the caller's), in the operators' own double
// operations, several values at a time (channelTableFillLevels, below).
using ChannelTableFill = void (*)(double factor, int32_t steps, bool readsBlueOneAsZero, uint8_t *table);

using TablePass = void (*)(uint32_t *bitsPtr, int32_t pixelCount, const ChannelTables &tables);

// The table pass one word at a time; the wider levels (tablePassLevels, below) take 32 or 64 at a
// time by 16-entry byte shuffles at AVX2 and AVX-512 (TableShuffleLevel.cpp) and 16 at a time by
// byte permutes at AVX-512 VBMI (AdjustTablesAvx512Vbmi.cpp), and this one for the words left over.
void adjustPixelsByTables(uint32_t *bitsPtr, int32_t pixelCount, const ChannelTables &tables);

// Below this many words the operators themselves are quicker than filling the tables.
constexpr int32_t kFewestPixelsForTables = 20;

// adjustPixels: by the operators on a few words, else by table at the widest level the machine has.
void adjustPixelsFast(uint32_t *bitsPtr, int32_t pixelCount, const ColorAdjustment &adjustment);

}  // namespace kelm

// Each loop at every level, from the build's table of levels: channelTableFillLevels (the fill,
// ChannelTableFillLevel.cpp built for each), which fillChannelTables takes machineLoop of, and
// tablePassLevels, which adjustPixelsFast does; the tests run each entry against the operators.
#include "adjust/ChannelTableFillLevels.h"
#include "adjust/TablePassLevels.h"

#endif
