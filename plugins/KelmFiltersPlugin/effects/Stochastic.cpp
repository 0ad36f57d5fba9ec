// SPDX-License-Identifier: MIT
#include "Stochastic.h"

#include "../simd/Sse2Lanes.h"
#include "StochasticLoop.h"

namespace kelm {

void ditherAtRandom(uint32_t *bitsPtr, int32_t pixelCount) {
    for (int32_t pos = 0; pos < pixelCount; ++pos) {
        const double pixelLuminance = luminance(bitsPtr[pos]);
        bitsPtr[pos] = randomValue() < pixelLuminance ? white() : black();
    }
}

void switchChannelsAtRandom(uint32_t *bitsPtr, int32_t pixelCount) {
    for (int32_t pos = 0; pos < pixelCount; ++pos) {
        const uint32_t pixel = bitsPtr[pos];
        const int32_t r = drawSwitchesOn(std::rand(), red(pixel)) ? 255 : 0;
        const int32_t g = drawSwitchesOn(std::rand(), green(pixel)) ? 255 : 0;
        const int32_t b = drawSwitchesOn(std::rand(), blue(pixel)) ? 255 : 0;
        bitsPtr[pos] = redgreenbluealpha(r, g, b, 255);
    }
}

namespace {

// With fewer than two rows, or a negative width and height, no pair of vertical neighbours lies
// inside the pixel array: such a Form is left as it is. Otherwise the number of attempts.
int32_t meltAttempts(int32_t width, int32_t height, double intensity) {
    if (width < 1 || height < 2) return 0;
    return truncatedToInt32(width * intensity * height);
}

}  // namespace

void meltPixels(uint32_t *bitsPtr, int32_t width, int32_t height, double intensity) {
    const int32_t times = meltAttempts(width, height, intensity);
    if (times < 1) return;
    const int32_t lastPairStart = width * height - width - 1;
    for (int32_t i = 0; i < times; ++i) {
        const int32_t pos = meltPairStart(std::rand(), lastPairStart);
        const uint32_t pixel1 = bitsPtr[pos];
        const uint32_t pixel2 = bitsPtr[pos + width];
        if (luminance(pixel2) < luminance(pixel1)) {
            bitsPtr[pos] = pixel2;
            bitsPtr[pos + width] = pixel1;
        }
    }
}

// --- Fast -----------------------------------------------------------------------------------------

namespace {

uint32_t ditheredPixel(uint32_t pixel, int32_t blackSum) {
    constexpr uint32_t whiteBits = white() ^ black();
    // Chosen without a branch: the outcome is a coin toss that no predictor can learn.
    return black() | (whiteBits & (0u - static_cast<uint32_t>(luminanceSum(pixel) > blackSum)));
}

// Rewrites `count` pixels from their draws' brightestBlackSum. The `nextCount` pixels after them are
// fetched first, so that they arrive while this pass runs: the next block's first rand() would wait
// for any fetch still outstanding, and its pass would wait for any not begun.
void ditherBlock(DitherPass pass, uint32_t *pixels, const int32_t *blackSums, int32_t count, int32_t nextCount) {
    for (int32_t offset = 0; offset < nextCount; offset += 16) __builtin_prefetch(pixels + count + offset, 1);
    if (nextCount > 0) __builtin_prefetch(pixels + count + nextCount - 1, 1);
    for (int32_t k = pass(pixels, blackSums, count); k < count; ++k) pixels[k] = ditheredPixel(pixels[k], blackSums[k]);
}

}  // namespace

void ditherAtRandomByPass(DitherPass pass, uint32_t *bitsPtr, int32_t pixelCount) {
    // As in the melt: a block's draws first, then its pixels, so that no access to the frame is
    // outstanding while rand() runs (its lock would wait for it). Each draw's brightestBlackSum is
    // worked out as it is drawn, in the time rand()'s own lock takes.
    int32_t blackSums[kDitherBlockPixels];
    for (int32_t blockStart = 0, blockPixels = 0; blockStart < pixelCount; blockStart += blockPixels) {
        blockPixels = pixelCount - blockStart < kDitherBlockPixels ? pixelCount - blockStart : kDitherBlockPixels;
        for (int32_t k = 0; k < blockPixels; ++k) blackSums[k] = brightestBlackSum(std::rand());
        const int32_t pixelsLeft = pixelCount - blockStart - blockPixels;
        ditherBlock(pass, bitsPtr + blockStart, blackSums, blockPixels, pixelsLeft < kDitherBlockPixels ? pixelsLeft : kDitherBlockPixels);
    }
}

void ditherAtRandomFast(uint32_t *bitsPtr, int32_t pixelCount) {
    ditherAtRandomByPass(machineLoop(ditherPassLevels), bitsPtr, pixelCount);
}

void fillChannelCutOffs(ChannelCutOffs *cutOffs) {
    for (int32_t value = 0; value < 256; ++value) {
        // drawSwitchesOn is true below the cut-off and false from it on; rand()'s largest value never
        // switches a channel on, so the search ends inside 0..2147483647.
        int32_t draw = static_cast<int32_t>(static_cast<int64_t>(value) * kRandomMax / 255);
        while (draw > 0 && !drawSwitchesOn(draw - 1, value)) --draw;
        while (drawSwitchesOn(draw, value)) ++draw;
        cutOffs->firstOffDraw[value] = draw;
    }
}

void switchChannelsAtRandomFast(uint32_t *bitsPtr, int32_t pixelCount) {
    // The cut-offs take about as long to find as the rule's own comparisons on a few hundred pixels.
    if (pixelCount < kFewestPixelsForCutOffs) {
        switchChannelsAtRandom(bitsPtr, pixelCount);
        return;
    }
    ChannelCutOffs cutOffs;
    fillChannelCutOffs(&cutOffs);
    const int32_t *firstOffDraw = cutOffs.firstOffDraw;
    for (int32_t pos = 0; pos < pixelCount; ++pos) {
        const uint32_t pixel = bitsPtr[pos];
        const uint32_t redOn = std::rand() < firstOffDraw[red(pixel)];
        const uint32_t greenOn = std::rand() < firstOffDraw[green(pixel)];
        const uint32_t blueOn = std::rand() < firstOffDraw[blue(pixel)];
        const uint32_t channels =
            ((0u - redOn) & 0x00FF0000u) | ((0u - greenOn) & 0x0000FF00u) | ((0u - blueOn) & 0x000000FFu);
        // All off is black, whose blue field is 1.
        bitsPtr[pos] = 0xFF000000u | channels | static_cast<uint32_t>(channels == 0);
    }
}

namespace {

// luminance(lower) < luminance(upper), by the sums in two vector lanes: fewer instructions than three
// multiplies each, which leaves room for more attempts, and their fetches, in flight.
bool meltSwaps(uint32_t upper, uint32_t lower) {
    const __m128i sums = luminanceSumsIn<Sse2Lanes>(_mm_unpacklo_epi32(
        _mm_cvtsi32_si128(static_cast<int32_t>(upper)), _mm_cvtsi32_si128(static_cast<int32_t>(lower))));
    return _mm_cvtsi128_si32(_mm_srli_si128(sums, 4)) < _mm_cvtsi128_si32(sums);
}

}  // namespace

void meltPixelsFast(uint32_t *bitsPtr, int32_t width, int32_t height, double intensity) {
    const int32_t times = meltAttempts(width, height, intensity);
    if (times < 1) return;
    const int32_t lastPairStart = width * height - width - 1;
    // The pair an attempt touches depends on its draw alone, so a block of attempts is drawn first, one
    // draw per attempt and in order, and only then are its swaps run in attempt order (pairs may
    // overlap), each pair fetched a few attempts ahead, the block's first ones as soon as it is drawn.
    // Apart, both phases run at full speed: the lock inside rand() waits for every outstanding memory
    // access, so fetches among the draws stall them.
    int32_t pairStarts[kMeltBlockAttempts];
    constexpr int32_t fetchAhead = 32;
    const auto fetchPair = [bitsPtr, width](int32_t pos) {
        __builtin_prefetch(bitsPtr + pos, 1);
        __builtin_prefetch(bitsPtr + pos + width, 1);
    };
    for (int32_t blockStart = 0, blockAttempts = 0; blockStart < times; blockStart += blockAttempts) {
        // Stepping by the block's own length never passes `times`, so this cannot overflow.
        blockAttempts = times - blockStart < kMeltBlockAttempts ? times - blockStart : kMeltBlockAttempts;
        for (int32_t k = 0; k < blockAttempts; ++k) pairStarts[k] = meltPairStart(std::rand(), lastPairStart);
        for (int32_t k = 0; k < fetchAhead && k < blockAttempts; ++k) fetchPair(pairStarts[k]);
        for (int32_t k = 0; k < blockAttempts; ++k) {
            if (k + fetchAhead < blockAttempts) fetchPair(pairStarts[k + fetchAhead]);
            const int32_t pos = pairStarts[k];
            const uint32_t pixel1 = bitsPtr[pos];
            const uint32_t pixel2 = bitsPtr[pos + width];
            // Both words written back either way: whether they swap is a coin toss a branch would miss.
            const uint32_t swapBits = (pixel1 ^ pixel2) & (0u - static_cast<uint32_t>(meltSwaps(pixel1, pixel2)));
            bitsPtr[pos] = pixel1 ^ swapBits;
            bitsPtr[pos + width] = pixel2 ^ swapBits;
        }
    }
}

}  // namespace kelm
