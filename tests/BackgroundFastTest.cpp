// SPDX-License-Identifier: MIT
// Background subtraction by integer cut-off against the rule's double comparison: every threshold
// boundary, Forms of many lengths with the words that matter, in place, at every vector level.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "LevelTest.h"
#include "effects/BackgroundSubtraction.h"

namespace {

using namespace kelm;

// Each k / 768 and its two neighbours, and the thresholds outside the distances' range.
std::vector<double> boundaryThresholds() {
    std::vector<double> thresholds{std::numeric_limits<double>::quiet_NaN(),
                                   -std::numeric_limits<double>::infinity(),
                                   std::numeric_limits<double>::infinity(),
                                   -0.0, -1e-300, 1.0, 0.99609375, 2.0, -5.0};
    for (int k = 0; k <= 766; ++k) {
        const double boundary = k / 768.0;
        thresholds.push_back(boundary);
        thresholds.push_back(std::nextafter(boundary, -1.0));
        thresholds.push_back(std::nextafter(boundary, 2.0));
    }
    return thresholds;
}

TEST(BackgroundCutOffTest, AnswersAsTheDistanceComparisonForEverySumAndThreshold) {
    for (double threshold : boundaryThresholds()) {
        const int32_t cutOff = foregroundCutOff(threshold);
        for (int32_t sum = 0; sum <= 765; ++sum)
            ASSERT_EQ(sum >= cutOff, distanceOfSum(sum) > threshold) << "threshold " << threshold << ", sum " << sum;
    }
}

// The word-by-word pass, which the vector levels hand their ends to, and every vector level.
using PassCase = leveltest::LevelCase<CutOffPass>;
class CutOffPassTest : public leveltest::LevelTest<PassCase> {};

std::vector<PassCase> everyPass() {
    std::vector<PassCase> passes{{{}, "wordByWord", SimdLevel::Sse2, keepForegroundByCutOff}};
    for (const PassCase &pass : leveltest::casesOf(cutOffPassLevels)) passes.push_back(pass);
    return passes;
}

// Pairs at every channel-difference sum, the special words against each other, alpha-only and
// blue 1-against-0 differences, and random words.
void fillPair(size_t count, unsigned seed, std::vector<uint32_t> *actual, std::vector<uint32_t> *background) {
    const uint32_t special[] = {0, 0xFF000001, 0xFF000000, 0xFFFFFFFF, 0x00FFFFFF, 0xFF102001, 0xFF102000, 0x80FF00FF};
    std::mt19937 generator(seed);
    actual->clear();
    background->clear();
    for (size_t i = 0; i < count; ++i) {
        uint32_t a, b;
        switch (generator() % 4) {
            case 0:
                a = special[generator() % 8];
                b = special[generator() % 8];
                break;
            case 1: {  // every sum, spread over the channels, against black; a blue of 1 reads one lower
                const uint32_t sum = generator() % 766, r = std::min(sum, 255u), g = std::min(sum - r, 255u);
                a = 0xFF000000u | r << 16 | g << 8 | (sum - r - g);
                b = 0xFF000000u;
                break;
            }
            case 2:
                a = generator();
                b = (a & 0x00FFFFFF) | (generator() & 0xFF000000);
                break;
            default:
                a = generator();
                b = generator();
        }
        actual->push_back(a);
        background->push_back(b);
    }
}

TEST_P(CutOffPassTest, GivesThePlainRulesWordsForEveryThresholdAndLength) {
    const std::vector<double> thresholds = boundaryThresholds();
    const size_t lengths[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 33, 63, 65, 100, 1000};
    std::vector<uint32_t> actual, background;
    for (size_t length : lengths) {
        fillPair(length, static_cast<unsigned>(length) + 1, &actual, &background);
        const auto count = static_cast<int32_t>(length);
        for (double threshold : thresholds) {
            std::vector<uint32_t> expected(length + 3, 0xDEADBEEF);
            keepForeground(actual.data(), background.data(), expected.data(), count, threshold);
            const int32_t cutOff = foregroundCutOff(threshold);
            std::vector<uint32_t> destination(length + 3, 0xDEADBEEF);
            GetParam().loop(actual.data(), background.data(), destination.data(), count, cutOff);
            ASSERT_EQ(destination, expected) << length << " words, threshold " << threshold;
            destination.assign(length + 3, 0xDEADBEEF);
            keepForegroundFast(actual.data(), background.data(), destination.data(), count, threshold);
            ASSERT_EQ(destination, expected) << "keepForegroundFast, " << length << " words, threshold " << threshold;
        }
    }
}

// Long Forms, which the widest level streams from a destination on a cache line, with the three
// arrays at different offsets from a cache line, so that the words before the first full line and
// the loads of each input lie differently.
TEST_P(CutOffPassTest, GivesThePlainRulesWordsForLongFormsAtEveryOffset) {
    constexpr size_t kLength = (size_t{1} << 17) + 37, kWordsPerLine = 16;
    struct Offsets {
        size_t actual, background, destination;
    };
    const Offsets offsetsInWords[] = {{0, 0, 0}, {0, 8, 4}, {1, 5, 3}, {15, 7, 9}, {4, 12, 15}};
    std::vector<uint32_t> actualWords, backgroundWords;
    fillPair(kLength, 11, &actualWords, &backgroundWords);
    const int32_t cutOff = foregroundCutOff(0.05);
    std::vector<uint32_t> expected(kLength);
    keepForeground(actualWords.data(), backgroundWords.data(), expected.data(), static_cast<int32_t>(kLength), 0.05);
    // Each array starts `offset` words past the second cache line inside its buffer, with words of
    // the buffer before and after it.
    const auto placed = [](std::vector<uint32_t> *buffer, size_t offset) {
        const auto address = reinterpret_cast<uintptr_t>(buffer->data());
        const size_t toLine = ((64 - address % 64) % 64) / sizeof(uint32_t);
        return buffer->data() + toLine + kWordsPerLine + offset;
    };
    for (const Offsets &offsets : offsetsInWords) {
        std::vector<uint32_t> actualBuffer(kLength + 3 * kWordsPerLine), backgroundBuffer(kLength + 3 * kWordsPerLine),
            destinationBuffer(kLength + 3 * kWordsPerLine, 0xDEADBEEF);
        uint32_t *actual = placed(&actualBuffer, offsets.actual);
        uint32_t *background = placed(&backgroundBuffer, offsets.background);
        uint32_t *destination = placed(&destinationBuffer, offsets.destination);
        std::copy(actualWords.begin(), actualWords.end(), actual);
        std::copy(backgroundWords.begin(), backgroundWords.end(), background);
        GetParam().loop(actual, background, destination, static_cast<int32_t>(kLength), cutOff);
        const std::string where = "offsets " + std::to_string(offsets.actual) + ", " +
                                  std::to_string(offsets.background) + ", " + std::to_string(offsets.destination);
        ASSERT_TRUE(std::equal(expected.begin(), expected.end(), destination)) << where;
        ASSERT_EQ(destination[-1], 0xDEADBEEF) << where;
        ASSERT_EQ(destination[kLength], 0xDEADBEEF) << where;
    }
}

TEST_P(CutOffPassTest, WritesInPlaceOverEitherInput) {
    // Long enough that the widest level streams its stores past the cache.
    const size_t length = (size_t{1} << 20) + 37;
    std::vector<uint32_t> actual, background;
    fillPair(length, 9, &actual, &background);
    const auto count = static_cast<int32_t>(length);
    for (double threshold : {0.05, 0.5}) {
        std::vector<uint32_t> expected(length);
        keepForeground(actual.data(), background.data(), expected.data(), count, threshold);
        std::vector<uint32_t> overActual = actual, overBackground = background;
        GetParam().loop(overActual.data(), background.data(), overActual.data(), count, foregroundCutOff(threshold));
        GetParam().loop(actual.data(), overBackground.data(), overBackground.data(), count, foregroundCutOff(threshold));
        EXPECT_EQ(overActual, expected) << "over the actual Form";
        EXPECT_EQ(overBackground, expected) << "over the background Form";
    }
}

INSTANTIATE_LEVEL_TESTS(CutOffPassTest, everyPass());

}  // namespace
