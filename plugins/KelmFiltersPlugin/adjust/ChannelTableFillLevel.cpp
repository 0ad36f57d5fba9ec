// SPDX-License-Identifier: MIT
// The channel-table fill at one vector level: the build compiles this file once for each level of
// channelTableFillLevels, with that level's flags (its table of levels).
#include "../simd/LevelEntry.h"
#include KELM_LEVEL_LANES_HEADER
#include "AdjustTables.h"
#include "ChannelTableFill.h"

namespace kelm {

void KELM_LEVEL_ENTRY(fillChannelTable)(double factor, int32_t steps, bool readsBlueOneAsZero, uint8_t *table) {
    fillChannelTableBy<KELM_LEVEL_LANES>(factor, steps, readsBlueOneAsZero, table);
}

}  // namespace kelm
