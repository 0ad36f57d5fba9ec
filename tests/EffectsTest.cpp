// SPDX-License-Identifier: MIT
// The random-driven effects: luminance, the draws they make, and what they do to a Form.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "PrimitiveTest.h"
#include "ScriptedRand.h"
#include "effects/Stochastic.h"

namespace {

// Twelve pixels, so the same list fills both a 4 x 3 and a 3 x 4 form. Among them are white, zero,
// blue one, pure channels and several alphas.
const std::vector<uint32_t> mixedPixels{0xFF102030, 0xFFFFFFFF, 0,          0xFF000001, 0x80808080, 0xFF0000FF,
                                        0xFF00FF00, 0xFFFF0000, 0x12345678, 0xFF7F7F7F, 0xFF010101, 0xFFFEFE01};

// The values rand() will give after srand(seed).
std::vector<int> randSequence(unsigned seed, size_t count) {
    std::srand(seed);
    std::vector<int> values(count);
    for (int &value : values) value = std::rand();
    return values;
}

// Whether the generator, seeded with `seed`, has made exactly `draws` draws so far.
void expectDrawsMade(unsigned seed, size_t draws) {
    const int next = std::rand();
    EXPECT_EQ(next, randSequence(seed, draws + 1).back()) << "expected exactly " << draws << " rand() calls";
}

// The weights are thousandths (299 for red, 114 for blue) and the divisor is 256, not 255, so
// white gives 255 / 256 = 0.99609375 and stays below one. Alpha plays no part: red with alpha zero
// still has its full weight.
TEST(LuminanceTest, WeighsTheChannelsAndReadsBlueOneAsZero) {
    EXPECT_EQ(kelm::luminance(0), 0.0);
    EXPECT_EQ(kelm::luminance(0xFF000000), 0.0);
    EXPECT_EQ(kelm::luminance(0xFF000001), 0.0);
    EXPECT_EQ(kelm::luminance(0xFFFFFFFF), 0.99609375);
    EXPECT_EQ(kelm::luminance(0x00FF0000), 255.0 * 299 / 256000);
    EXPECT_EQ(kelm::luminance(0xFF000002), 2.0 * 114 / 256000);
}

TEST(RandomValueTest, SpansZeroToOneInclusive) {
    std::srand(5);
    for (int i = 0; i < 1000; ++i) {
        const double value = kelm::randomValue();
        EXPECT_GE(value, 0.0);
        EXPECT_LE(value, 1.0);
    }
    const std::vector<int> values = randSequence(9, 1);
    std::srand(9);
    EXPECT_EQ(kelm::intRandomValue(1000), static_cast<int>(values[0] / 2147483647.0 * 1000));
}

class EffectsTest : public PrimitiveTest {};

TEST_F(EffectsTest, BwtvMakesEachPixelWhiteWhenItsDrawIsBelowItsLuminance) {
    const sqInt form = host.newForm32(4, 3, mixedPixels);
    const std::vector<int> draws = randSequence(42, mixedPixels.size());
    std::srand(42);
    expectSuccess(oldBWTV, {form});
    expectDrawsMade(42, mixedPixels.size());
    const std::vector<uint32_t> out = host.pixels(form);
    for (size_t i = 0; i < mixedPixels.size(); ++i) {
        // The comparison is strict, so a draw of 0 cannot whiten a pixel of luminance zero, while
        // a white pixel still turns black when its scaled draw reaches 0.99609375.
        const bool isWhite = draws[i] / 2147483647.0 < kelm::luminance(mixedPixels[i]);
        EXPECT_EQ(out[i], isWhite ? 0xFFFFFFFFu : 0xFF000001u) << "pixel " << i;
    }
}

TEST_F(EffectsTest, BwtvTurnsEveryPixelOfLuminanceZeroBlack) {
    const std::vector<uint32_t> dark{0, 0xFF000000, 0xFF000001, 0x7F000001, 0x00000001};
    const sqInt form = host.newForm32(5, 1, dark);
    // The form isn't refilled between seeds: each round leaves 0xFF000001 everywhere, which has
    // luminance zero itself, so the next round still starts dark.
    for (unsigned seed = 1; seed < 20; ++seed) {
        std::srand(seed);
        expectSuccess(oldBWTV, {form});
        EXPECT_EQ(host.pixels(form), std::vector<uint32_t>(5, 0xFF000001));
    }
}

TEST_F(EffectsTest, ColorTvDrawsRedGreenBlueForEachPixelInOrder) {
    const sqInt form = host.newForm32(3, 4, mixedPixels);
    const std::vector<int> draws = randSequence(7, 3 * mixedPixels.size());
    std::srand(7);
    expectSuccess(oldColorTV, {form});
    expectDrawsMade(7, 3 * mixedPixels.size());
    const std::vector<uint32_t> out = host.pixels(form);
    for (size_t i = 0; i < mixedPixels.size(); ++i) {
        const int channels[3] = {kelm::red(mixedPixels[i]), kelm::green(mixedPixels[i]), kelm::blue(mixedPixels[i])};
        uint32_t expected = 0xFF000000;
        for (int c = 0; c < 3; ++c) {
            // Scaling by 255 and truncating gives 0 to 255. A channel of 0 is therefore never on,
            // and a channel of 255 is off only for the largest draw.
            const int threshold = static_cast<int>(draws[3 * i + c] / 2147483647.0 * 255.0);
            // The shift is 16, 8, then 0, placing the full byte in red, green and blue in turn.
            if (threshold < channels[c]) expected |= 0xFFu << (16 - 8 * c);
        }
        // A pixel with no channel on is written as blue one, not as zero colour bits. A lit blue
        // channel is 0xFF, so the two can't be confused.
        if (expected == 0xFF000000) expected = 0xFF000001;
        EXPECT_EQ(out[i], expected) << "pixel " << i;
    }
}

TEST_F(EffectsTest, ColorTvKeepsZeroChannelsOffAndBlueOneCountsAsZero) {
    const sqInt form = host.newForm32(4, 1, {0, 0xFF000001, 0x00FF0001, 0xFF00FF00});
    for (unsigned seed = 1; seed < 20; ++seed) {
        std::srand(seed);
        expectSuccess(oldColorTV, {form});
        const std::vector<uint32_t> out = host.pixels(form);
        EXPECT_EQ(out[0], 0xFF000001u);
        EXPECT_EQ(out[1], 0xFF000001u);
        // Red must also have come on for this to pass: with every channel off the pixel would be
        // 0xFF000001, whose low bit the mask keeps. The green check below works the same way.
        EXPECT_EQ(out[2] & 0x0000FFFF, 0u) << "only red can come on";
        EXPECT_EQ(out[3] & 0x00FF00FF, 0u) << "only green can come on";
        EXPECT_EQ(out[3] >> 24, 0xFFu);
        // The effect overwrites its input, so the original words go back before the next seed.
        host.setWords(host.bitsOf(form), {0, 0xFF000001, 0x00FF0001, 0xFF00FF00});
    }
}

std::vector<uint32_t> sorted(std::vector<uint32_t> words) {
    std::sort(words.begin(), words.end());
    return words;
}

TEST_F(EffectsTest, MeltOnlyPermutesTheWordsAndMakesWidthTimesIntensityTimesHeightDraws) {
    struct Case {
        int32_t width, height;
        double intensity;
        size_t draws;
    };
    // (3 x 1.4) x 5 is 20.99..., truncated to 20; 3 x (1.4 x 5) would be 21.
    for (const Case c : {Case{6, 5, 2.5, 75}, Case{3, 5, 1.4, 20}}) {
        std::vector<uint32_t> pixels;
        // The largest product, 29 x 0x0813F7, still fits in 24 bits, so alpha stays 0xFF and all
        // the words differ.
        for (uint32_t i = 0; i < static_cast<uint32_t>(c.width * c.height); ++i) pixels.push_back(0xFF000000 | (i * 0x0813F7u));
        const sqInt form = host.newForm32(c.width, c.height, pixels);
        std::srand(3);
        expectSuccess(melt, {form, number(c.intensity)});
        expectDrawsMade(3, c.draws);
        // Equal sorted lists show that no word was lost, duplicated or altered; the next check
        // shows that some did move.
        EXPECT_EQ(sorted(host.pixels(form)), sorted(pixels));
        EXPECT_NE(host.pixels(form), pixels);
    }
}

TEST_F(EffectsTest, MeltStartsItsPairAtTheDrawTimesWidthTimesHeightMinusWidthMinusOne) {
    // On 2x2 that factor is 1: every draw below rand()'s largest tries the pair (0, 2), and only the
    // largest tries (1, 3). One attempt each, white above black, so the pair tried is the pair swapped.
    const uint32_t w = 0xFFFFFFFF, k = 0xFF000001;
    const std::vector<uint32_t> whiteOverBlack{w, w, k, k};
    struct Case {
        int draw;
        std::vector<uint32_t> expected;
    };
    // 1073741824 scales to just over a half, so it tells truncation (start 0) from rounding (start
    // 1).
    const Case cases[] = {{0, {k, w, w, k}}, {1073741824, {k, w, w, k}}, {2147483646, {k, w, w, k}},
                          {2147483647, {w, k, k, w}}};
    for (const Case &c : cases) {
        const sqInt form = host.newForm32(2, 2, whiteOverBlack);
        scriptedrand::script({c.draw});
        // 2 x 0.25 x 2 is 1, hence the single attempt and the single scripted draw.
        expectSuccess(melt, {form, number(0.25)});
        EXPECT_EQ(host.pixels(form), c.expected) << "the primitive, draw " << c.draw;
        EXPECT_EQ(scriptedrand::remaining(), 0u);
        std::vector<uint32_t> plain = whiteOverBlack;
        // The first run used up the script, so the same draw is queued again for the plain
        // function.
        scriptedrand::script({c.draw});
        kelm::meltPixels(plain.data(), 2, 2, 0.25);
        EXPECT_EQ(plain, c.expected) << "the plain rule, draw " << c.draw;
    }
}

// The start factor is 1 x 2 - 1 - 1 = 0, so the result doesn't depend on the draw and no seed is
// needed. Intensity 0.5 makes one attempt, 10.0 makes twenty.
TEST_F(EffectsTest, MeltSinksTheBrighterPixel) {
    // One column of two: every attempt tries the pair (0, 1).
    const sqInt form = host.newForm32(1, 2, {0xFFFFFFFF, 0xFF000001});
    expectSuccess(melt, {form, number(0.5)});
    EXPECT_EQ(host.pixels(form), (std::vector<uint32_t>{0xFF000001, 0xFFFFFFFF}));
    expectSuccess(melt, {form, number(10.0)});
    EXPECT_EQ(host.pixels(form), (std::vector<uint32_t>{0xFF000001, 0xFFFFFFFF})) << "never rises again";
}

TEST_F(EffectsTest, MeltNeverSwapsPixelsOfEqualLuminance) {
    // The same grey under different alphas: distinct words of one luminance.
    const std::vector<uint32_t> pixels{0xFF808080, 0x00808080, 0x12808080, 0xAB808080, 0x01808080, 0x7F808080};
    const sqInt form = host.newForm32(2, 3, pixels);
    // 2 x 50 x 3 gives 300 attempts on six pixels, and since the words differ, a swap of equals
    // would show.
    expectSuccess(melt, {form, number(50.0)});
    EXPECT_EQ(host.pixels(form), pixels);
}

struct StillMelt {
    const char *name;
    int32_t width, height;
    double intensity;
};

class MeltLeavesUnchangedTest : public EffectsTest, public ::testing::WithParamInterface<StillMelt> {};

TEST_P(MeltLeavesUnchangedTest, ButAnswersTheReceiver) {
    const StillMelt c = GetParam();
    // Two negative sides multiply to a positive count, so -2 x -3 still gets six words, and 0 x 3
    // gets none.
    const size_t count = static_cast<size_t>(static_cast<int64_t>(c.width) * c.height);
    std::vector<uint32_t> pixels;
    for (size_t i = 0; i < count; ++i) pixels.push_back(i % 2 ? 0xFFFFFFFF : 0xFF000001);
    const sqInt form = host.newForm32(c.width, c.height, pixels);
    std::srand(1);
    expectSuccess(melt, {form, number(c.intensity)});
    EXPECT_EQ(host.pixels(form), pixels);
    // In the 4 x 4 cases a pixel and the one below it have the same colour, so a zero draw count
    // is what shows that no attempt was made.
    expectDrawsMade(1, 0);
}

// Each case stops melt for its own reason: no positive attempt count, a count that is NaN or
// beyond integer range, no row below to swap with, or sides that aren't positive. The negative
// form has a positive area and attempt product, so checking those alone would let it through.
INSTANTIATE_TEST_SUITE_P(Forms, MeltLeavesUnchangedTest,
                         ::testing::Values(StillMelt{"IntensityZero", 4, 4, 0.0},
                                           StillMelt{"IntensityNegative", 4, 4, -3.0},
                                           StillMelt{"IntensityNaN", 4, 4, std::nan("")},
                                           StillMelt{"IntensityTooLarge", 4, 4, 1e300},
                                           StillMelt{"OneRow", 8, 1, 5.0},
                                           StillMelt{"NegativeWidthAndHeight", -2, -3, 5.0},
                                           StillMelt{"EmptyForm", 0, 3, 5.0}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
