// SPDX-License-Identifier: MIT
// Neighbours of a pixel with edge replication: an offset that leaves the image reads the nearest
// pixel on the edge.
#ifndef KELM_CONVOLVE_NEIGHBORHOOD_H
#define KELM_CONVOLVE_NEIGHBORHOOD_H

#include <cstddef>
#include <cstdint>
#include <utility>

namespace kelm {

// Index of the pixel at offset (dx, dy) from (x, y), which lies inside the image. Only the edge the
// offset points toward is tested, so a position inside the image gives the nearest pixel inside it.
template <int32_t dx, int32_t dy>
constexpr int32_t neighborIndex(int32_t x, int32_t y, int32_t width, int32_t height) {
    int32_t column = x + dx;
    if (dx < 0 && column < 0) column = 0;
    if (dx > 0 && width - 1 < column) column = width - 1;
    int32_t row = y + dy;
    if (dy < 0 && row < 0) row = 0;
    if (dy > 0 && height - 1 < row) row = height - 1;
    return column + row * width;
}

// The window of one pixel, each name stating its offset: xMinus2yPlus1 is (-2, +1).
#define KELM_NEIGHBOR(name, dx, dy) \
    constexpr int32_t name(int32_t x, int32_t y, int32_t width, int32_t height) { \
        return neighborIndex<dx, dy>(x, y, width, height); \
    }
KELM_NEIGHBOR(xMinus2yMinus2NeighborXywidthheight, -2, -2)
KELM_NEIGHBOR(xMinus1yMinus2NeighborXywidthheight, -1, -2)
KELM_NEIGHBOR(yMinus2NeighborXywidthheight, 0, -2)
KELM_NEIGHBOR(xPlus1yMinus2NeighborXywidthheight, 1, -2)
KELM_NEIGHBOR(xPlus2yMinus2NeighborXywidthheight, 2, -2)
KELM_NEIGHBOR(xMinus2yMinus1NeighborXywidthheight, -2, -1)
KELM_NEIGHBOR(xMinus1yMinus1NeighborXywidthheight, -1, -1)
KELM_NEIGHBOR(yMinus1NeighborXywidthheight, 0, -1)
KELM_NEIGHBOR(xPlus1yMinus1NeighborXywidthheight, 1, -1)
KELM_NEIGHBOR(xPlus2yMinus1NeighborXywidthheight, 2, -1)
KELM_NEIGHBOR(xMinus2NeighborXywidthheight, -2, 0)
KELM_NEIGHBOR(xMinus1NeighborXywidthheight, -1, 0)
// The pixel itself; `height` plays no part.
KELM_NEIGHBOR(neighborXywidthheight, 0, 0)
KELM_NEIGHBOR(xPlus1NeighborXywidthheight, 1, 0)
KELM_NEIGHBOR(xPlus2NeighborXywidthheight, 2, 0)
KELM_NEIGHBOR(xMinus2yPlus1NeighborXywidthheight, -2, 1)
KELM_NEIGHBOR(xMinus1yPlus1NeighborXywidthheight, -1, 1)
KELM_NEIGHBOR(yPlus1NeighborXywidthheight, 0, 1)
KELM_NEIGHBOR(xPlus1yPlus1NeighborXywidthheight, 1, 1)
KELM_NEIGHBOR(xPlus2yPlus1NeighborXywidthheight, 2, 1)
KELM_NEIGHBOR(xMinus2yPlus2NeighborXywidthheight, -2, 2)
KELM_NEIGHBOR(xMinus1yPlus2NeighborXywidthheight, -1, 2)
KELM_NEIGHBOR(yPlus2NeighborXywidthheight, 0, 2)
KELM_NEIGHBOR(xPlus1yPlus2NeighborXywidthheight, 1, 2)
KELM_NEIGHBOR(xPlus2yPlus2NeighborXywidthheight, 2, 2)
#undef KELM_NEIGHBOR

// The (2 radius + 1) squared neighbours of (x, y) in matrix order: row by row from (x - radius,
// y - radius), x varying fastest, so that pixels[k] is the neighbour that weight k weighs.
template <int32_t radius, size_t... k>
inline void gatherNeighborhood(uint32_t *pixels, const uint32_t *sourceBitsPtr, int32_t x, int32_t y, int32_t width,
                               int32_t height, std::index_sequence<k...>) {
    constexpr int32_t side = 2 * radius + 1;
    ((pixels[k] = sourceBitsPtr[neighborIndex<static_cast<int32_t>(k) % side - radius,
                                              static_cast<int32_t>(k) / side - radius>(x, y, width, height)]),
     ...);
}

template <int32_t radius>
inline void gatherNeighborhood(uint32_t *pixels, const uint32_t *sourceBitsPtr, int32_t x, int32_t y, int32_t width,
                               int32_t height) {
    constexpr size_t side = 2 * radius + 1;
    gatherNeighborhood<radius>(pixels, sourceBitsPtr, x, y, width, height, std::make_index_sequence<side * side>());
}

// Fills pixels[0] to pixels[24]; always answers 0.
inline int32_t area5X5Infromxywidthheight(uint32_t *pixels, const uint32_t *sourceBitsPtr, int32_t x, int32_t y,
                                          int32_t width, int32_t height) {
    gatherNeighborhood<2>(pixels, sourceBitsPtr, x, y, width, height);
    return 0;
}

}  // namespace kelm

#endif
