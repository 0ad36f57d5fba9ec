// SPDX-License-Identifier: MIT
// The driver of a row convolution, over any tap source's taps: strip by strip, it keeps the ring of
// converted source rows, converts or fetches the next row ahead, and stores each step's words.
//
// Included only through RowConvolutionDispatch.h by RowConvolutionLevel.cpp, which the build compiles
// for each level.
#ifndef KELM_CONVOLVE_STRIPDRIVER_H
#define KELM_CONVOLVE_STRIPDRIVER_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "../simd/LevelNamespace.h"
#include "ConvolutionPlan.h"
#include "StripRing.h"

namespace kelm {
inline namespace KELM_LEVEL_NAMESPACE {
namespace {

template <class Lanes, int32_t radius, class Taps>
void convolveStrips(const uint32_t *sourceBitsPtr, uint32_t *destBitsPtr, int32_t width, int32_t height,
                    const ConvolutionPlan &plan) {
    using Element = typename Taps::Element;
    using Geometry = typename Taps::Geometry;
    using Ints = typename Lanes::Ints;
    constexpr int32_t side = 2 * radius + 1;
    constexpr int32_t step = Geometry::step;
    constexpr int32_t planeLength = Geometry::planeLength;
    // The ring of converted source rows of a strip, one per window row. Where the taps read the
    // converted rows themselves, the next source row is converted a step at a time as each output
    // row is filtered, so that its loads overlap the step's arithmetic, into a ring slot of its own.
    constexpr bool convertsAlong = Taps::convertsAlong;
    constexpr int32_t slots = side + (convertsAlong ? 1 : 0);
    alignas(64) typename Geometry::Slot planes[slots];
    alignas(64) Taps taps(plan);
    const int32_t planeSetsUsed = taps.planeSetsUsed();
    for (int32_t x0 = 0; x0 < width; x0 += Geometry::stripPixels) {
        const int32_t count = width - x0 < Geometry::stripPixels ? width - x0 : Geometry::stripPixels;
        const StripColumns strip = stripColumnsOf<radius>(width, x0, count);
        const bool fetchesAhead = count < width;
        const int32_t stepsEnd = (count + step - 1) / step * step;
        // The lanes past the strip's last pixel, computed and then dropped, read zeros rather than
        // whatever the stack held. Only that far: on a small Form clearing whole planes would cost
        // more than the filtering.
        if constexpr (!Taps::writesWholeSteps) {
            const int32_t readEnd = stepsEnd + 2 * radius + Geometry::convertedPast;
            const int32_t planeEnd = readEnd < planeLength ? readEnd : planeLength;
            for (auto &slot : planes)
                for (int32_t set = 0; set < planeSetsUsed; ++set)
                    for (Element *plane : slot[set])
                        for (int32_t j = strip.indexEnd; j < planeEnd; ++j) plane[j] = Element{0};
        }
        auto sourceRow = [&](int32_t y) {
            const int32_t row = y < 0 ? 0 : (y > height - 1 ? height - 1 : y);
            return sourceBitsPtr + static_cast<ptrdiff_t>(row) * width;
        };
        auto convertRow = [&](int32_t slot, int32_t y) {
            taps.convertRow(sourceRow(y), strip, planes[slot]);
            // A strip narrower than the image reads a short run of each row, in its own page, which
            // the processor does not fetch ahead by itself: ask for the next row while this one is
            // filtered. Whole rows run in order, and asking would only slow them.
            if (!fetchesAhead) return;
            const uint32_t *next = sourceRow(y + 1);
            for (int32_t column = strip.first; column <= strip.last; column += 16) __builtin_prefetch(next + column);
            __builtin_prefetch(next + strip.last);
        };
        // Plane indices from `from` to below `to` of `row` into `slot`, those inside the image.
        auto convertColumns = [&](const uint32_t *row, int32_t slot, int32_t from, int32_t to) {
            from = from < strip.firstIndex ? strip.firstIndex : from;
            to = to > strip.lastIndex + 1 ? strip.lastIndex + 1 : to;
            if (from < to)
                convertWords<Lanes, planeLength>(row + strip.x0 - radius + from, to - from, planes[slot][0][0] + from);
        };
        // Those of a step: in line where they all lie inside the image, as most do.
        auto convertStep = [&](const uint32_t *row, int32_t slot, int32_t from) {
            if (!Taps::convertsStepsInLine || !(from >= strip.firstIndex && from + step <= strip.lastIndex + 1))
                return convertColumns(row, slot, from, from + step);
            constexpr int32_t lanes = wordsPerVector<Lanes, Element>;
#pragma GCC unroll 4
            for (int32_t j = 0; j < step; j += lanes)
                convertVector<Lanes, planeLength>(row + strip.x0 - radius + from + j, planes[slot][0][0] + from + j);
        };
        for (int32_t slot = 0; slot < side; ++slot) convertRow(slot, slot - radius);
        // Window row d of the current output row lives in slot (top + d) mod slots.
        int32_t top = 0;
        for (int32_t y = 0; y < height; ++y) {
            if (y > 0 && !convertsAlong) {
                convertRow(top, y + radius);
                top = (top + 1) % slots;
            }
            const int32_t nextSlot = (top + side) % slots;
            const bool convertsNext = convertsAlong && y + 1 < height;
            const uint32_t *nextRow = sourceRow(y + radius + 1);
            const Element *windowRows[side];
            for (int32_t d = 0; d < side; ++d) windowRows[d] = planes[(top + d) % slots][0][0];
            taps.beginRow(windowRows);
            uint32_t *destRow = destBitsPtr + static_cast<ptrdiff_t>(y) * width + x0;
            // The lines of the next output row are asked for a step at a time, ahead of its stores,
            // which would otherwise wait for them: the frame is seldom in the cache.
            uint32_t *const nextDestRow = y + 1 < height ? destRow + width : nullptr;
            for (int32_t i = 0; i < count; i += step) {
                if (convertsNext) convertStep(nextRow, nextSlot, i);
                if (nextDestRow)
                    for (int32_t column = i; column < i + step && column < count; column += 16)
                        __builtin_prefetch(nextDestRow + column, 1);
                Ints words[vectorsPerStep];
                taps.words(i, words);
                if (i + step <= count) {
#pragma GCC unroll 4
                    for (int32_t v = 0; v < vectorsPerStep; ++v) Lanes::storeWords(destRow + i + v * Lanes::count, words[v]);
                } else {
                    uint32_t tail[step];
                    for (int32_t v = 0; v < vectorsPerStep; ++v) Lanes::storeWords(tail + v * Lanes::count, words[v]);
                    std::memcpy(destRow + i, tail, static_cast<size_t>(count - i) * sizeof(uint32_t));
                }
            }
            if (convertsNext) {
                // The columns past the last step, then the edge columns.
                convertColumns(nextRow, nextSlot, stepsEnd, strip.lastIndex + 1);
                for (Element *plane : planes[nextSlot][0]) fillEdges(plane, strip);
            }
            if (convertsAlong) top = (top + 1) % slots;
        }
    }
}

}  // namespace
}  // namespace KELM_LEVEL_NAMESPACE
}  // namespace kelm

#endif
