// SPDX-License-Identifier: MIT
// A picture filtered a band of rows at a time: each band a Form of its own, read with the rows
// around it that the filter's neighbourhoods reach, so that every row of the result is the one a
// call on the whole picture gives; the rows of the result go on, in order, as they are made.
#ifndef KELM_TOOLS_KELMFILTER_BANDS_H
#define KELM_TOOLS_KELMFILTER_BANDS_H

#include <cstdint>
#include <vector>

#include "Commands.h"
#include "PictureCodec.h"
#include "PluginLibrary.h"

namespace kelmfilter {

// Where the rows of a result go, from the top; `take` answering false stops the filtering.
class RowSink {
public:
    virtual ~RowSink() = default;
    virtual bool take(const uint32_t *words, int32_t rows) = 0;
};

// What filtering one picture of `shape` with `command` takes in memory, the process's own included:
// its bands (or the whole picture), its decoder's and its encoder's buffers.
uint64_t memoryNeeded(const Command &command, const Settings &settings, const PictureShape &shape, bool whole);

// Runs `command` (its primitive through `call`, with `arguments` after its Forms) over `picture`
// band by band, or in one band when `whole`, with `background`'s same rows beside each band where
// the command takes one; hands the result's rows to `sink` in order.
void filterInBands(PrimitiveCall &call, const Command &command, const Settings &settings,
                   const std::vector<sqInt> &arguments, PictureReader &picture, PictureReader *background, bool whole,
                   RowSink &sink);

}  // namespace kelmfilter

#endif
