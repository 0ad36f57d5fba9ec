// SPDX-License-Identifier: MIT
// The random-driven effects. They draw from the process-wide rand(), which the plugin never seeds, in
// pixel order: the same rand() sequence gives the same words.
//
// Each effect comes twice: the plain loop, which states the rule, and the fast loop that the
// primitive runs. The fast loop makes the same rand() calls in the same order and answers every
// comparison exactly as the plain one does, but in integers; the tests hold the two to the same words.
#ifndef KELM_EFFECTS_STOCHASTIC_H
#define KELM_EFFECTS_STOCHASTIC_H

#include <cstdint>
#include <cstdlib>

#include "../pixel/PixelWord.h"
#include "../simd/LevelNamespace.h"

namespace kelm {
inline namespace KELM_LEVEL_NAMESPACE {

// r x 299 + g x 587 + b x 114, from 0 to 255000.
inline int32_t luminanceSum(uint32_t pixel) { return red(pixel) * 299 + green(pixel) * 587 + blue(pixel) * 114; }

// From 0 up to 0.99609375; black, transparent and 0xFF000000 all have luminance 0. Distinct sums
// give distinct doubles in the same order (they lie 1/256000 apart, far more than a rounding step),
// so comparing luminances is comparing luminance sums.
inline double luminance(uint32_t pixel) { return static_cast<double>(luminanceSum(pixel)) / 256000.0; }

// rand()'s largest value, fixed by the rule rather than taken from RAND_MAX.
constexpr int32_t kRandomMax = 2147483647;

// A rand() result as a fraction from 0 to 1 inclusive.
inline double randomFraction(int32_t draw) { return static_cast<double>(draw) / 2147483647.0; }

// One rand() call, from 0 to 1 inclusive (1.0 when rand() answers 2147483647).
inline double randomValue() { return randomFraction(std::rand()); }

inline int32_t intRandomValue(int32_t integer) { return truncatedToInt32(randomValue() * integer); }

// Whether `draw` switches on a channel of this value.
inline bool drawSwitchesOn(int32_t draw, int32_t channelValue) {
    return truncatedToInt32(randomFraction(draw) * 255.0) < channelValue;
}

// Where a melt attempt with this draw starts its pair, from 0 to `lastPairStart`.
inline int32_t meltPairStart(int32_t draw, int32_t lastPairStart) {
    return static_cast<int32_t>(randomFraction(draw) * lastPairStart);
}

}  // namespace KELM_LEVEL_NAMESPACE

// --- The rules ------------------------------------------------------------------------------------

// Each pixel becomes white with a probability equal to its luminance, else black.
void ditherAtRandom(uint32_t *bitsPtr, int32_t pixelCount);

// Each colour channel becomes fully on with a probability of about its value / 255, else off.
void switchChannelsAtRandom(uint32_t *bitsPtr, int32_t pixelCount);

// `width` x `intensity` x `height` attempts to swap a random pixel with the one below it when the lower
// one is darker. Only permutes the words.
void meltPixels(uint32_t *bitsPtr, int32_t width, int32_t height, double intensity);

// --- The same rules, fast -------------------------------------------------------------------------

inline namespace KELM_LEVEL_NAMESPACE {

// The brightest luminance sum that `draw` leaves black: a pixel turns white, randomFraction(draw) <
// sum / 256000.0, exactly when its sum is above this. The two fractions are never equal (2^31 - 1 is
// prime and the sums stay below 256000) and always differ by at least 1 / ((2^31 - 1) x 256000), some
// 16 times the spacing of doubles below 1, so their roundings compare as the fractions themselves do:
// white exactly when draw x 256000 < sum x (2^31 - 1), that is when the whole sum is above the whole
// part of draw x 256000 / (2^31 - 1). Worked out per draw, beside the rand() call, it leaves the
// pixel pass one integer comparison.
inline int32_t brightestBlackSum(int32_t draw) {
    // The quotient without a division (i386 would call one): product = high x 2^31 + low is
    // high x (2^31 - 1) + (high + low), and high + low stays below twice the divisor.
    const uint64_t product = static_cast<uint64_t>(static_cast<uint32_t>(draw)) * 256000u;
    const auto high = static_cast<uint32_t>(product >> 31);
    const uint32_t rest = static_cast<uint32_t>(product & 0x7FFFFFFFu) + high;
    return static_cast<int32_t>(high + (rest >= 0x7FFFFFFFu ? 1u : 0u));
}

// Whether `draw` turns a pixel of this luminance sum white, decided as the rule's double comparison.
inline bool drawTurnsWhite(int32_t draw, int32_t luminanceSum) { return luminanceSum > brightestBlackSum(draw); }

}  // namespace KELM_LEVEL_NAMESPACE

// For each channel value, the first draw that leaves it off; the draws below it switch it on.
struct ChannelCutOffs {
    int32_t firstOffDraw[256];
};

// From the rule itself: searched out around value x (2^31 - 1) / 255 with the plain comparison.
void fillChannelCutOffs(ChannelCutOffs *cutOffs);

// switchChannelsAtRandomFast follows the rule itself on fewer pixels than this.
constexpr int32_t kFewestPixelsForCutOffs = 256;

// meltPixelsFast draws this many attempts ahead of their swaps.
constexpr int32_t kMeltBlockAttempts = 2048;

// ditherAtRandomFast draws for this many pixels ahead of rewriting them.
constexpr int32_t kDitherBlockPixels = 1024;

// ditherAtRandomFast's pixel pass at each vector level (ditherPassLevels, below): rewrites the whole
// vectors at the front of `pixelCount` pixels from the brightestBlackSum of each one's draw, and
// answers how many pixels it rewrote.
using DitherPass = int32_t (*)(uint32_t *bitsPtr, const int32_t *blackSums, int32_t pixelCount);

// ditherAtRandom with a block of draws ahead of its pixels, rewritten by `pass` (the pixels left over
// past its vectors one by one).
void ditherAtRandomByPass(DitherPass pass, uint32_t *bitsPtr, int32_t pixelCount);

void ditherAtRandomFast(uint32_t *bitsPtr, int32_t pixelCount);
void switchChannelsAtRandomFast(uint32_t *bitsPtr, int32_t pixelCount);
void meltPixelsFast(uint32_t *bitsPtr, int32_t width, int32_t height, double intensity);

}  // namespace kelm

// ditherPassLevels: the pixel pass at each vector level (StochasticLevel.cpp, built for each by the
// build's table of levels); ditherAtRandomFast takes machineLoop of it, the tests run each against
// ditherAtRandom.
#include "effects/DitherPassLevels.h"

#endif
