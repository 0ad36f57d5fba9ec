// SPDX-License-Identifier: MIT
// Brightness and contrast by table against the operators: every byte of every channel, beside
// neighbours that matter (0, a blue byte of 1, mid-grey, full), under a grid of arguments, at every
// vector level the machine has.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "LevelTest.h"
#include "adjust/AdjustTables.h"

namespace {

using namespace kelm;

const double nan = std::numeric_limits<double>::quiet_NaN();
const double infinity = std::numeric_limits<double>::infinity();

// Every value of each channel with the other two from a handful of bytes, some alphas, and a count
// that leaves a tail after the last full vector.
std::vector<uint32_t> probePixels() {
    const uint32_t others[] = {0, 1, 2, 127, 128, 255};
    std::vector<uint32_t> pixels;
    for (int shift : {16, 8, 0})
        for (uint32_t value = 0; value < 256; ++value)
            for (uint32_t first : others)
                for (uint32_t second : others) {
                    const uint32_t rest[3] = {first, second, 0};
                    uint32_t pixel = 0xFF000000u | value << shift;
                    int next = 0;
                    for (int otherShift : {16, 8, 0})
                        if (otherShift != shift) pixel |= rest[next++] << otherShift;
                    pixels.push_back(pixel);
                }
    for (uint32_t word : {0u, 0x00FFFFFFu, 0x12345601u, 0x80808080u, 0x7F000001u, 0x01010101u, 0xFF000000u})
        pixels.push_back(word);
    return pixels;
}

using TablePassCase = leveltest::LevelCase<TablePass>;
using ChannelTableFillCase = leveltest::LevelCase<ChannelTableFill>;
class TablePassTest : public leveltest::LevelTest<TablePassCase> {};
class ChannelTableFillTest : public leveltest::LevelTest<ChannelTableFillCase> {};

// Runs one level of the table pass, and the dispatching entry, against the operators.
void expectTablesGiveTheOperatorsWords(const TablePassCase &pass, const ColorAdjustment &adjustment, const std::string &what) {
    static const std::vector<uint32_t> pixels = probePixels();
    std::vector<uint32_t> expected = pixels;
    adjustPixels(expected.data(), static_cast<int32_t>(expected.size()), adjustment);
    ChannelTables tables;
    fillChannelTables(adjustment, &tables);
    std::vector<uint32_t> actual = pixels;
    pass.loop(actual.data(), static_cast<int32_t>(actual.size()), tables);
    ASSERT_EQ(actual, expected) << what << " at level " << pass.name;
    actual = pixels;
    adjustPixelsFast(actual.data(), static_cast<int32_t>(actual.size()), adjustment);
    ASSERT_EQ(actual, expected) << what << " through adjustPixelsFast";
}

const double kContrasts[] = {-infinity, -2.0, -1.0, -0.75, -0.5, -0.001, 0.0, 0.001, 0.3, 0.5, 1.0, 1.5, infinity, nan};
// Among them the steps (delta x 256) around where a blue field of 1 and of 0 come out alike.
const double kDeltas[] = {-infinity, -1.5,        -1.0, -0.5, -0.3, -0.0078125, -0.00390625, -0.003, 0.0,
                          0.003,     0.00390625, 0.25, 0.5,  253.0 / 256, 254.0 / 256, 255.0 / 256, 1.0,
                          7.0,       infinity,   nan};

std::string describe(const char *what, double value) { return std::string(what) + " " + std::to_string(value); }

TEST_P(TablePassTest, UniformAdjustmentGivesTheOperatorsWordsForEveryByte) {
    for (double contrast : kContrasts)
        for (double delta : kDeltas) {
            const std::string what = describe("contrast", contrast) + ", " + describe("brightness", delta);
            // As the primitive passes them, and unclamped: the tables take whatever the operators do.
            expectTablesGiveTheOperatorsWords(GetParam(), uniformAdjustment(clampedToUnitRange(contrast), clampedToUnitRange(delta)), what);
            expectTablesGiveTheOperatorsWords(GetParam(), uniformAdjustment(contrast, delta), what + " unclamped");
        }
}

TEST_P(TablePassTest, ChannelAdjustmentGivesTheOperatorsWordsForEveryByte) {
    struct Arguments {
        double redContrast, greenContrast, blueContrast, redDelta, greenDelta, blueDelta;
    };
    std::vector<Arguments> cases{
        // Red and green dark for low bytes, blue lifted by one step: a grey probe of 0 comes out
        // 0xFF000001 although blue is truly 1, and only a probe beside a bright red tells.
        {0, 0, 0, -0.5, -0.5, 0.00390625},
        {0, 0, 0, -1, -1, 0.00390625},
        {-1, 1, 0, 0.25, 0, -0.5},
        {0, -1, 1, 0, 0, 0},
        {nan, -infinity, infinity, nan, -infinity, infinity},
    };
    std::mt19937 generator(5);
    const auto pick = [&](const auto &values) { return values[generator() % std::size(values)]; };
    for (int i = 0; i < 60; ++i)
        cases.push_back({pick(kContrasts), pick(kContrasts), pick(kContrasts), pick(kDeltas), pick(kDeltas), pick(kDeltas)});
    for (const Arguments &a : cases) {
        const std::string what = describe("contrasts", a.redContrast) + describe("", a.greenContrast) + describe("", a.blueContrast) +
                                 describe(", deltas", a.redDelta) + describe("", a.greenDelta) + describe("", a.blueDelta);
        expectTablesGiveTheOperatorsWords(
            GetParam(),
            channelAdjustment(clampedToUnitRange(a.redContrast), clampedToUnitRange(a.greenContrast), clampedToUnitRange(a.blueContrast),
                              clampedToUnitRange(a.redDelta), clampedToUnitRange(a.greenDelta), clampedToUnitRange(a.blueDelta)),
            what);
    }
}

TEST_P(ChannelTableFillTest, GivesTheOperatorsBytes) {
    // Every channel value under factors of every kind (the squares of the contrasts, the values
    // where the clamp and the rounding turn, signed zeros, tiny, huge, negative, infinite, NaN, and
    // random ones) and steps at and beside where the sums saturate, for blue and the others.
    std::vector<double> factors{0.0,     -0.0,      1.0,       4.0,      0.25,    2.0,    1.0 / 255, 255.0 / 256,
                                1e-300,  4.9e-324,  1e300,     -1.0,     -4.0,    -1e-300, infinity, -infinity,
                                nan,     0.5 + 1e-16, 1.0 - 1e-16, 128.0, 256.0,  65536.0,
                                // The largest factor whose fields stay within 32 bits, and beyond.
                                16777216.0, -16777216.0, 33554432.0, -33554432.0, 1e9};
    for (double contrast : kContrasts) factors.push_back(contrastFactor(clampedToUnitRange(contrast)));
    std::mt19937 generator(3);
    std::uniform_real_distribution<double> anyFactor(0.0, 4.0);
    for (int i = 0; i < 200; ++i) factors.push_back(anyFactor(generator));
    const int32_t stepsCases[] = {-256, -255, -254, -76, -1, 0, 1, 2, 76, 254, 255, 256};
    for (double factor : factors)
        for (int32_t steps : stepsCases)
            for (bool isBlue : {false, true}) {
                alignas(64) uint8_t table[256];
                GetParam().loop(factor, steps, isBlue, table);
                for (int32_t level = 0; level < 256; ++level) {
                    const int32_t field = baseOneColorField(stretchedChannel(baseOneValue(level), factor));
                    const int32_t expected = clampedToByte((isBlue && field == 1 ? 0 : field) + steps);
                    ASSERT_EQ(table[level], expected)
                        << "factor " << factor << ", steps " << steps << ", level " << level << (isBlue ? ", blue" : "");
                }
            }
}

TEST_P(TablePassTest, LooksUpEveryEntryOfArbitraryTables) {
    // Tables of random bytes, half of them 0 so that black comes out often: the wide passes split
    // each table into chunks, and a mix-up of chunks or of channels shows here even where the tables
    // of an adjustment, mostly runs of equal or saturated bytes, would hide it.
    std::mt19937 generator(11);
    const std::vector<uint32_t> pixels = probePixels();
    for (int round = 0; round < 20; ++round) {
        ChannelTables tables;
        for (uint8_t *table : {tables.blue, tables.green, tables.red})
            for (int i = 0; i < 256; ++i) table[i] = (generator() & 1) ? static_cast<uint8_t>(generator()) : 0;
        std::vector<uint32_t> expected(pixels.size());
        for (size_t i = 0; i < pixels.size(); ++i) {
            const uint32_t p = pixels[i];
            const uint32_t word = 0xFF000000u | static_cast<uint32_t>(tables.red[(p >> 16) & 0xFF]) << 16 |
                                  static_cast<uint32_t>(tables.green[(p >> 8) & 0xFF]) << 8 | tables.blue[p & 0xFF];
            expected[i] = word == 0xFF000000u ? black() : word;
        }
        std::vector<uint32_t> actual = pixels;
        GetParam().loop(actual.data(), static_cast<int32_t>(actual.size()), tables);
        ASSERT_EQ(actual, expected) << "round " << round;
    }
}

TEST_P(TablePassTest, WritesExactlyTheCountGiven) {
    // Counts around the vector width, and around an odd number of groups of 64 pixels and a block of
    // eight (AVX-512 BW's), with guard words behind them that must stay as they are.
    ChannelTables tables;
    fillChannelTables(uniformAdjustment(0.5, 0.25), &tables);
    std::vector<int32_t> counts;
    for (int32_t count = 0; count <= 72; ++count) counts.push_back(count);
    for (int32_t count : {191, 192, 193, 511, 512, 513, 703}) counts.push_back(count);
    for (int32_t count : counts) {
        std::vector<uint32_t> words(static_cast<size_t>(count) + 4, 0x12345678u);
        std::vector<uint32_t> expected = words;
        adjustPixels(expected.data(), count, uniformAdjustment(0.5, 0.25));
        GetParam().loop(words.data(), count, tables);
        ASSERT_EQ(words, expected) << count << " words";
    }
}

TEST(AdjustTablesTest, FewWordsGoThroughTheOperatorsAndManyThroughTheTablesAlike) {
    // Either side of the count where adjustPixelsFast turns from the operators to the tables, with
    // words that test the tables' corners (a blue byte of 1, black, transparent) and guard words.
    const ColorAdjustment adjustments[] = {uniformAdjustment(0.5, 0.25), uniformAdjustment(-1.0, -0.5),
                                           channelAdjustment(0, 0, 0, -0.5, -0.5, 0.00390625),
                                           channelAdjustment(1.0, -0.3, 0.2, 0.1, -1.0, 0.6)};
    const std::vector<uint32_t> pixels = probePixels();
    for (const ColorAdjustment &adjustment : adjustments)
        for (int32_t count : {0, 1, 2, kFewestPixelsForTables - 1, kFewestPixelsForTables, kFewestPixelsForTables + 1}) {
            std::vector<uint32_t> words(static_cast<size_t>(count) + 2, 0xA5A5A5A5u);
            for (int32_t i = 0; i < count; ++i) words[static_cast<size_t>(i)] = pixels[static_cast<size_t>(i) * 97 % pixels.size()];
            words[0] = 0xFF000001u;
            std::vector<uint32_t> expected = words;
            adjustPixels(expected.data(), count, adjustment);
            adjustPixelsFast(words.data(), count, adjustment);
            ASSERT_EQ(words, expected) << count << " words";
        }
}

INSTANTIATE_LEVEL_TESTS(TablePassTest, leveltest::casesOf(tablePassLevels));
INSTANTIATE_LEVEL_TESTS(ChannelTableFillTest, leveltest::casesOf(channelTableFillLevels));

}  // namespace
