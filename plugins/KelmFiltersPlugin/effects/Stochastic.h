// The random-driven effects. They draw from the process-wide rand(), which the plugin never seeds, in
// pixel order: the same rand() sequence gives the same words.
#ifndef KELM_EFFECTS_STOCHASTIC_H
#define KELM_EFFECTS_STOCHASTIC_H

#include <cstdint>
#include <cstdlib>

#include "../pixel/PixelWord.h"

namespace kelm {

// From 0 up to 0.99609375; black, transparent and 0xFF000000 all have luminance 0.
inline double luminance(uint32_t pixel) {
    return static_cast<double>(red(pixel) * 299 + green(pixel) * 587 + blue(pixel) * 114) / 256000.0;
}

// One rand() call, from 0 to 1 inclusive (1.0 when rand() answers RAND_MAX, 2147483647).
inline double randomValue() { return static_cast<double>(std::rand()) / 2147483647.0; }

inline int32_t intRandomValue(int32_t integer) { return truncatedToInt32(randomValue() * integer); }

// Each pixel becomes white with a probability equal to its luminance, else black.
void ditherAtRandom(uint32_t *bitsPtr, int32_t pixelCount);

// Each colour channel becomes fully on with a probability of about its value / 255, else off.
void switchChannelsAtRandom(uint32_t *bitsPtr, int32_t pixelCount);

// `width` x `intensity` x `height` attempts to swap a random pixel with the one below it when the lower
// one is darker. Only permutes the words.
void meltPixels(uint32_t *bitsPtr, int32_t width, int32_t height, double intensity);

}  // namespace kelm

#endif
