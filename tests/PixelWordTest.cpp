// SPDX-License-Identifier: MIT
// The pixel word's readers and packers.
#include <gtest/gtest.h>

#include "pixel/PixelWord.h"

namespace {

using namespace kelm;

// From the top byte down the word holds alpha, red, green and blue. Blue 1 reads as 0 because the
// packers store black with a blue of 1; the reader undoes that, at the price of a real blue of 1.
TEST(PixelWordTest, ReadersTakeTheFieldsApartAndReadBlueOneAsZero) {
    EXPECT_EQ(red(0xFF0A1401), 10);
    EXPECT_EQ(green(0xFF0A1401), 20);
    EXPECT_EQ(blue(0xFF0A1401), 0);
    EXPECT_EQ(alpha(0xFF0A1401), 255);
    EXPECT_EQ(blue(0x00000002), 2);
    EXPECT_EQ(red(0x00010000), 1) << "red has no 1-to-0 rule";
    EXPECT_EQ(green(0x00000100), 1) << "green has no 1-to-0 rule";
    EXPECT_EQ(alpha(0xFF000001), 255);
    // The divisor is 256, so a full channel reads as 255 / 256 and never reaches 1.
    EXPECT_EQ(redBaseOne(0xFFFFFFFF), 0.99609375);
    EXPECT_EQ(blueBaseOne(0xFF000001), 0.0);
    EXPECT_EQ(greenBaseOne(0xFF008000), 0.5);
    EXPECT_EQ(alphaBaseOne(0x80000000), 0.5);
}

// The word is packed as the table is built; the test then just compares the two.
struct PackCase {
    uint32_t packed, expected;
};

class PackerTest : public ::testing::TestWithParam<PackCase> {};

TEST_P(PackerTest, GivesTheWord) { EXPECT_EQ(GetParam().packed, GetParam().expected); }

// Values are clamped to 0..255 field by field, so 300 becomes 255 and cannot spill into its
// neighbour. redgreenblue turns black into 0xFF000001, while basicRedgreenblue leaves it at
// 0xFF000000. With alpha 0 redgreenbluealpha answers 0 whatever the colour.
INSTANTIATE_TEST_SUITE_P(
    IntegerPackers, PackerTest,
    ::testing::Values(PackCase{redgreenblue(0, 0, 0), 0xFF000001}, PackCase{redgreenblue(-5, -7, -9), 0xFF000001},
                      PackCase{redgreenblue(0, 0, 1), 0xFF000001}, PackCase{redgreenblue(300, -2, 1), 0xFFFF0001},
                      PackCase{redgreenblue(256, 128, 0), 0xFFFF8000}, PackCase{redgreenblue(10, 20, 1), 0xFF0A1401},
                      PackCase{redgreenbluealpha(255, 255, 255, 0), 0},
                      PackCase{redgreenbluealpha(0, 0, 0, 255), 0xFF000001},
                      PackCase{redgreenbluealpha(0, 0, 0, 128), 0x80000001},
                      PackCase{redgreenbluealpha(1, 2, 3, 4), 0x04010203},
                      PackCase{basicRedgreenblue(0, 0, 0), 0xFF000000}, PackCase{basicRedgreenblue(1, 2, 3), 0xFF010203},
                      PackCase{basicRedgreenbluealpha(0, 0, 0, 0), 0},
                      // Out of range: each value stays inside its own field.
                      PackCase{redgreenbluealpha(256, -1, 2, 255), 0xFFFF0002},
                      PackCase{basicRedgreenblue(-1, 300, 7), 0xFF00FF07},
                      PackCase{basicRedgreenbluealpha(1, 2, 3, 999), 0xFF010203}));

// Channels round and alpha is cut. A red of 0.002 is 0.51 of a step and becomes 1; an alpha of
// 0.003 is 0.765 and becomes 0, which clears the word. Colours that all round to 0, such as 0.001,
// count as black and get blue 1.
INSTANTIATE_TEST_SUITE_P(
    BaseOnePackers, PackerTest,
    ::testing::Values(PackCase{baseOneRedgreenbluealpha(1, 1, 1, 1), 0xFFFFFFFF},
                      PackCase{baseOneRedgreenbluealpha(0, 0, 0, 1), 0xFF000001},
                      PackCase{baseOneRedgreenbluealpha(0, 0, 0, 0.5), 0x7F000001},
                      PackCase{baseOneRedgreenbluealpha(1, 1, 1, 0.003), 0},
                      PackCase{baseOneRedgreenbluealpha(1, 1, 1, 0.004), 0x01FFFFFF},
                      PackCase{baseOneRedgreenbluealpha(0.002, 0, 0, 1), 0xFF010000},
                      PackCase{baseOneRedgreenbluealpha(0.001, 0.001, 0.001, 1), 0xFF000001},
                      PackCase{baseOneRedgreenblue(0.5, 0.25, 0.125), 0xFF804020},
                      PackCase{baseOneRedgreenblue(0.99609375, 0, 0), 0xFFFE0000},
                      // Out of range: clamped into the field, never spilling into the next one.
                      PackCase{baseOneRedgreenblue(1.5, -0.5, 0.5), 0xFFFF0080},
                      PackCase{baseOneRedgreenbluealpha(0.5, 0.5, 0.5, 7.0), 0xFF808080}));

// A level of 200 reads as 0.78125, and 255 times that is 199.2, which packs as 199. Up to 128 the
// loss is at most half a step and rounding restores it.
TEST(PixelWordTest, ReadingAndRepackingKeepsUpTo128AndLowersTheRestByOne) {
    for (uint32_t c = 0; c < 256; ++c) {
        const uint32_t grey = 0xFF000000 | c << 16 | c << 8 | c;
        const uint32_t packed = baseOneRedgreenblue(redBaseOne(grey), greenBaseOne(grey), blueBaseOne(grey));
        const uint32_t expectedChannel = c <= 128 ? c : c - 1;
        // Blue 1 has already been read as 0, so grey 1 comes back as 0xFF010100.
        const uint32_t expectedBlue = c == 1 ? 0 : expectedChannel;
        const uint32_t expectedWord = 0xFF000000 | expectedChannel << 16 | expectedChannel << 8 | expectedBlue;
        EXPECT_EQ(packed, c == 0 ? 0xFF000001 : expectedWord) << "channel " << c;
    }
}

// The range applies to the value after its fraction is cut, so 2147483647.9 still gives
// 2147483647. INT32_MIN is the answer for NaN, for infinity and for the true minimum alike, so a
// caller cannot tell them apart by the result.
TEST(NumbersTest, TruncationSendsEverythingOutsideTheRangeToTheBottom) {
    EXPECT_EQ(truncatedToInt32(3.9), 3);
    EXPECT_EQ(truncatedToInt32(-3.9), -3);
    EXPECT_EQ(truncatedToInt32(2147483647.9), 2147483647);
    EXPECT_EQ(truncatedToInt32(-2147483648.9), INT32_MIN);
    EXPECT_EQ(truncatedToInt32(2147483648.0), INT32_MIN);
    EXPECT_EQ(truncatedToInt32(__builtin_nan("")), INT32_MIN);
    EXPECT_EQ(truncatedToInt32(__builtin_inf()), INT32_MIN);
    // NaN goes to the upper bound, not the lower.
    EXPECT_EQ(clampedTo(__builtin_nan(""), -1.0, 1.0), 1.0);
    EXPECT_EQ(clampedTo(-1.5, -1.0, 1.0), -1.0);
    EXPECT_EQ(clampedTo(0.25, -1.0, 1.0), 0.25);
}

}  // namespace
