// SPDX-License-Identifier: MIT
// The fast loops of the random effects against the plain rules: the same rand() sequence must give
// the same words and leave the generator at the same place.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "LevelTest.h"
#include "ScriptedRand.h"
#include "effects/Stochastic.h"

namespace {

using kelm::kRandomMax;

// Both comparisons are monotone in the draw (true below a boundary, false from it on), so agreeing
// just below, at and just above the exact boundary means agreeing for every draw.
TEST(StochasticCutOffTest, DrawTurnsWhiteAgreesWithTheDoubleComparisonForEveryLuminanceSum) {
    for (int64_t sum = 0; sum <= 255000; ++sum) {
        const int64_t boundary = sum * kRandomMax / 256000;
        for (int64_t draw : {int64_t{0}, boundary - 1, boundary, boundary + 1, boundary + 2, int64_t{kRandomMax}}) {
            if (draw < 0 || draw > kRandomMax) continue;
            const bool plain = kelm::randomFraction(static_cast<int32_t>(draw)) < static_cast<double>(sum) / 256000.0;
            ASSERT_EQ(kelm::drawTurnsWhite(static_cast<int32_t>(draw), static_cast<int32_t>(sum)), plain)
                << "sum " << sum << ", draw " << draw;
        }
    }
}

TEST(StochasticCutOffTest, ChannelCutOffsSplitTheDrawsExactlyWhereTheRuleDoes) {
    kelm::ChannelCutOffs cutOffs;
    kelm::fillChannelCutOffs(&cutOffs);
    EXPECT_EQ(cutOffs.firstOffDraw[0], 0) << "no draw switches on a channel of 0";
    for (int32_t value = 0; value < 256; ++value) {
        const int32_t cut = cutOffs.firstOffDraw[value];
        if (cut > 0) {
            EXPECT_TRUE(kelm::drawSwitchesOn(cut - 1, value)) << "value " << value;
        }
        EXPECT_FALSE(kelm::drawSwitchesOn(cut, value)) << "value " << value;
        EXPECT_FALSE(kelm::drawSwitchesOn(kRandomMax, value)) << "a draw of 1.0 leaves every channel off";
        if (value > 0) {
            EXPECT_GT(cut, cutOffs.firstOffDraw[value - 1]);
        }
    }
}

// Every grey (so every channel value, blue 1 among them), the special words, alphas, and random words.
std::vector<uint32_t> allKindsOfPixels(size_t count) {
    std::vector<uint32_t> pixels{0, 0xFF000001, 0xFF000000, 0xFFFFFFFF, 0x00FFFFFF, 0x12345601, 0xFF010101, 0x7F000001};
    for (uint32_t level = 0; level < 256; ++level) pixels.push_back(0xFF000000 | level * 0x010101u);
    std::mt19937 generator(11);
    while (pixels.size() < count) pixels.push_back(generator());
    pixels.resize(count);
    return pixels;
}

// Runs `run` from the seed and answers the words and the draw that comes next.
template <typename Run>
std::pair<std::vector<uint32_t>, int> afterRun(std::vector<uint32_t> pixels, unsigned seed, Run run) {
    std::srand(seed);
    run(pixels.data());
    const int next = std::rand();
    return {pixels, next};
}

// Every vector level of the dither's pixel pass.
class DitherPassTest : public leveltest::LevelTest<leveltest::LevelCase<kelm::DitherPass>> {};

TEST_P(DitherPassTest, GivesThePlainRulesWords) {
    // Counts that fill no vector, end inside one, and stop just short of, at and just past one or two
    // blocks of draws.
    constexpr int32_t block = kelm::kDitherBlockPixels;
    for (const int32_t count : {1, 3, 4, 7, 9, 5000, block - 1, block, block + 1, 2 * block + 3}) {
        const std::vector<uint32_t> pixels = allKindsOfPixels(static_cast<size_t>(count));
        for (unsigned seed : {1u, 2u, 2004u}) {
            const auto plain = afterRun(pixels, seed, [&](uint32_t *bits) { kelm::ditherAtRandom(bits, count); });
            const auto fast = afterRun(pixels, seed, [&](uint32_t *bits) { kelm::ditherAtRandomByPass(GetParam().loop, bits, count); });
            EXPECT_EQ(fast, plain) << count << " pixels, seed " << seed;
        }
    }
}

TEST(StochasticFastTest, DitherAtTheMachinesLevelGivesThePlainRulesWords) {
    const std::vector<uint32_t> pixels = allKindsOfPixels(5000);
    const auto plain = afterRun(pixels, 7, [&](uint32_t *bits) { kelm::ditherAtRandom(bits, 5000); });
    EXPECT_EQ(afterRun(pixels, 7, [&](uint32_t *bits) { kelm::ditherAtRandomFast(bits, 5000); }), plain)
        << "the primitive's own choice";
}

TEST_P(DitherPassTest, DecidesTheDrawsAtEachPixelsCutLikeThePlainRule) {
    // Random draws almost never land next to a pixel's cut; scripted ones do, for every pixel in
    // either block and in the vector lanes and the leftover ones: the last draw that turns it white,
    // the one before and the first that leaves it black.
    const int32_t count = kelm::kDitherBlockPixels + 7;
    const std::vector<uint32_t> pixels = allKindsOfPixels(static_cast<size_t>(count));
    std::vector<int> draws;
    for (int32_t i = 0; i < count; ++i) {
        const int64_t lastWhite = static_cast<int64_t>(kelm::luminanceSum(pixels[i])) * kRandomMax / 256000;
        draws.push_back(static_cast<int>(std::max<int64_t>(0, lastWhite + i % 3 - 1)));
    }
    std::vector<uint32_t> plain = pixels;
    scriptedrand::script(draws);
    kelm::ditherAtRandom(plain.data(), count);
    EXPECT_EQ(scriptedrand::remaining(), 0u);
    EXPECT_NE(std::count(plain.begin(), plain.end(), kelm::white()), 0) << "the draws hit both sides of the cuts";
    EXPECT_NE(std::count(plain.begin(), plain.end(), kelm::black()), 0);
    std::vector<uint32_t> fast = pixels;
    scriptedrand::script(draws);
    kelm::ditherAtRandomByPass(GetParam().loop, fast.data(), count);
    EXPECT_EQ(scriptedrand::remaining(), 0u);
    EXPECT_EQ(fast, plain);
}

TEST(StochasticFastTest, ChannelSwitchingGivesThePlainRulesWords) {
    // Many pixels, and either side of the count below which the rule itself runs.
    for (const size_t size : {size_t{5000}, size_t{kelm::kFewestPixelsForCutOffs} - 1, size_t{kelm::kFewestPixelsForCutOffs}}) {
        const std::vector<uint32_t> pixels = allKindsOfPixels(size);
        const auto count = static_cast<int32_t>(pixels.size());
        for (unsigned seed : {1u, 2u, 2004u}) {
            const auto plain = afterRun(pixels, seed, [&](uint32_t *bits) { kelm::switchChannelsAtRandom(bits, count); });
            const auto fast = afterRun(pixels, seed, [&](uint32_t *bits) { kelm::switchChannelsAtRandomFast(bits, count); });
            EXPECT_EQ(fast, plain) << count << " pixels, seed " << seed;
        }
    }
}

struct MeltCase {
    int32_t width, height;
    double intensity;
};

// Attempts fewer than, about as many as and far more than the fast loop draws ahead (64 x 32 at these
// intensities makes one block of attempts less one, one block, one block and one, and two and a half
// blocks), one-column and two-row Forms, and the Forms and intensities that make no attempt at all.
static_assert(kelm::kMeltBlockAttempts == 2048, "the 64 x 32 cases straddle a block of attempts");
const MeltCase kMeltCases[] = {
    {1, 2, 0.5},  {1, 2, 9.0},  {2, 2, 3.0},   {7, 5, 0.3},  {7, 5, 1.0},    {7, 5, 40.0}, {64, 33, 2.5},
    {64, 32, 2047.0 / 2048}, {64, 32, 1.0}, {64, 32, 2049.0 / 2048}, {64, 32, 2.5},
    {300, 2, 1.0}, {1, 300, 1.0}, {5, 1, 3.0},  {0, 4, 3.0}, {-2, -3, 3.0}, {4, 4, -1.0}, {4, 4, std::nan("")},
};

TEST(StochasticFastTest, MeltSwapsEveryPairOfPixelsAsThePlainRuleDoes) {
    // A 1x2 Form at intensity 0.5 makes one attempt on its only pair: every ordered pair of these words,
    // ties of luminance among them (alphas, and a blue field of 1 beside 0) and neighbours one step apart.
    std::vector<uint32_t> pixels = allKindsOfPixels(300);
    for (uint32_t pixel : {0xFF000002u, 0xFF000100u, 0xFF010000u, 0xFFFF0001u, 0xFFFF0000u, 0x00000001u}) pixels.push_back(pixel);
    for (uint32_t upper : pixels) {
        for (uint32_t lower : pixels) {
            std::vector<uint32_t> plain{upper, lower}, fast{upper, lower};
            kelm::meltPixels(plain.data(), 1, 2, 0.5);
            kelm::meltPixelsFast(fast.data(), 1, 2, 0.5);
            ASSERT_EQ(fast, plain) << std::hex << upper << " over " << lower;
        }
    }
}

TEST(StochasticFastTest, MeltGivesThePlainRulesWordsForEveryShape) {
    for (const MeltCase &c : kMeltCases) {
        const size_t count = c.width > 0 && c.height > 0 ? static_cast<size_t>(c.width) * c.height : 6;
        const std::vector<uint32_t> pixels = allKindsOfPixels(count);
        for (unsigned seed : {3u, 77u}) {
            const auto plain = afterRun(pixels, seed, [&](uint32_t *bits) { kelm::meltPixels(bits, c.width, c.height, c.intensity); });
            const auto fast = afterRun(pixels, seed, [&](uint32_t *bits) { kelm::meltPixelsFast(bits, c.width, c.height, c.intensity); });
            EXPECT_EQ(fast, plain) << c.width << "x" << c.height << " at intensity " << c.intensity << ", seed " << seed;
        }
    }
}

INSTANTIATE_LEVEL_TESTS(DitherPassTest, leveltest::casesOf(kelm::ditherPassLevels));

}  // namespace
