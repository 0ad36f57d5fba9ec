// SPDX-License-Identifier: MIT
// Hue, saturation and brightness: the readers, the packers, and the way hues wrap round.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "pixel/Hsb.h"

namespace {

using namespace kelm;

// Inside this namespace the name hides the C library's nan function; at global scope the two would
// clash.
const double nan = std::numeric_limits<double>::quiet_NaN();
const double infinity = std::numeric_limits<double>::infinity();

// Hue is in degrees, the other two run from 0 towards 1. The test compares doubles for equality,
// so a row must hold the very value the reader computes, such as 2.0 / 3.0 and not a shortened
// decimal.
struct ReadCase {
    uint32_t pixel;
    double hue, saturation, brightness;
};

class HsbReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(HsbReadTest, ReadsTheChannels) {
    const ReadCase c = GetParam();
    EXPECT_EQ(hue(c.pixel), c.hue);
    EXPECT_EQ(saturation(c.pixel), c.saturation);
    EXPECT_EQ(brightness(c.pixel), c.brightness);
}

// Brightness is the largest channel over 256, so 255 gives 0.99609375 and never 1. In 0xFF102030
// the channels are 16, 32 and 48: brightness 48 / 256 = 0.1875, saturation (48 - 16) / 48 = 2/3,
// hue 240 + 60 x (16 - 32) / 32 = 210. Alpha plays no part, as 0x00808080 shows.
INSTANTIATE_TEST_SUITE_P(
    Pixels, HsbReadTest,
    ::testing::Values(ReadCase{0xFFFF0000, 0, 1, 0.99609375}, ReadCase{0xFFFFFF00, 60, 1, 0.99609375},
                      ReadCase{0xFF00FF00, 120, 1, 0.99609375}, ReadCase{0xFF00FFFF, 180, 1, 0.99609375},
                      ReadCase{0xFF0000FF, 240, 1, 0.99609375}, ReadCase{0xFFFF00FF, 300, 1, 0.99609375},
                      ReadCase{0xFF102030, 210, 2.0 / 3.0, 0.1875},
                      ReadCase{0xFFFF0080, 329.88235294117646, 1, 0.99609375},
                      ReadCase{0xFFFFFF01, 60, 1, 0.99609375},  // blue byte 1 reads as 0
                      ReadCase{0xFFFFFFFF, 0, 0, 0.99609375}, ReadCase{0x00808080, 0, 0, 0.5},
                      ReadCase{0xFF000001, 0, 0, 0}, ReadCase{0, 0, 0, 0},
                      // Two channels sharing the maximum.
                      ReadCase{0xFFFFFF80, 60, 127.0 / 255, 0.99609375}, ReadCase{0xFF80FFFF, 180, 127.0 / 255, 0.99609375},
                      ReadCase{0xFFFF40FF, 300, 191.0 / 255, 0.99609375}));

// The packer is called while the table is built, before the test body runs. The name becomes part
// of the test's name, so it must be unique and made of letters, digits or underscores.
struct PackCase {
    const char *name;
    uint32_t actual, expected;
};

class HsbPackTest : public ::testing::TestWithParam<PackCase> {};

TEST_P(HsbPackTest, GivesTheWord) { EXPECT_EQ(GetParam().actual, GetParam().expected) << std::hex; }

// Channels are rounded and alpha is cut: 0.5 x 255 = 127.5 gives 0x80 in a channel but 0x7F in
// alpha. At hue 40 green is 255 x 40 / 60 = 170, or 0xAA. Opaque black is written with blue 1, and
// an alpha that cuts to 0 makes the whole word 0. NaN saturation, brightness or alpha counts as 1;
// a NaN or infinite hue gives black unless the colour is grey, where hue does not matter.
INSTANTIATE_TEST_SUITE_P(
    Worked, HsbPackTest,
    ::testing::Values(PackCase{"Red", huesaturationbrightness(0, 1, 1), 0xFFFF0000},
                      PackCase{"Orange", huesaturationbrightness(40, 1, 1), 0xFFFFAA00},
                      PackCase{"OrangeOneTurnOn", huesaturationbrightness(400, 1, 1), 0xFFFFAA00},
                      PackCase{"FullTurn", huesaturationbrightness(360, 1, 1), 0xFFFF0000},
                      PackCase{"Green", huesaturationbrightness(120, 1, 1), 0xFF00FF00},
                      PackCase{"Blue", huesaturationbrightness(240, 1, 1), 0xFF0000FF},
                      PackCase{"Magenta", huesaturationbrightness(300, 1, 1), 0xFFFF00FF},
                      PackCase{"PaleYellow", huesaturationbrightness(60, 0.5, 1), 0xFFFFFF80},
                      PackCase{"Teal", huesaturationbrightness(180, 1, 0.5), 0xFF008080},
                      PackCase{"Slate", huesaturationbrightness(200, 0.5, 0.5), 0xFF406A80},
                      PackCase{"ManyTurns", huesaturationbrightness(1000, 0.5, 0.8), 0xFFAA66CC},
                      PackCase{"JustBelowAFullTurn", huesaturationbrightness(359.9, 1, 1), 0xFFFF0000},
                      PackCase{"NoBrightness", huesaturationbrightness(77, 0.3, 0), 0xFF000001},
                      PackCase{"Nothing", huesaturationbrightness(0, 0, 0), 0xFF000001},
                      PackCase{"Grey", huesaturationbrightness(123, 0, 0.5), 0xFF808080},
                      PackCase{"NegativeSaturationIsGrey", huesaturationbrightness(30, -1, 0.5), 0xFF808080},
                      PackCase{"SaturationTwoIsOne", huesaturationbrightness(30, 2, 1), 0xFFFF8000},
                      PackCase{"BrightnessTwoIsOne", huesaturationbrightness(30, 1, 2), 0xFFFF8000},
                      PackCase{"BrightnessNaNIsOne", huesaturationbrightness(30, 1, nan), 0xFFFF8000},
                      PackCase{"SaturationNaNIsOne", huesaturationbrightness(30, nan, 1), 0xFFFF8000},
                      PackCase{"HalfAlpha", huesaturationbrightnessalpha(30, 1, 1, 0.5), 0x7FFF8000},
                      PackCase{"AlphaZero", huesaturationbrightnessalpha(30, 1, 1, 0), 0},
                      PackCase{"AlphaNegative", huesaturationbrightnessalpha(30, 1, 1, -1), 0},
                      PackCase{"AlphaBelowOneStep", huesaturationbrightnessalpha(30, 1, 1, 0.002), 0},
                      PackCase{"AlphaOneStep", huesaturationbrightnessalpha(0, 1, 1, 0.004), 0x01FF0000},
                      PackCase{"AlphaTwo", huesaturationbrightnessalpha(30, 1, 1, 2), 0xFFFF8000},
                      PackCase{"AlphaNaN", huesaturationbrightnessalpha(30, 1, 1, nan), 0xFFFF8000},
                      PackCase{"AlphaOne", huesaturationbrightnessalpha(30, 1, 1, 1), 0xFFFF8000},
                      PackCase{"AlphaZeroWinsOverANaNHue", huesaturationbrightnessalpha(nan, 1, 1, 0), 0},
                      PackCase{"GreyWithHalfAlpha", huesaturationbrightnessalpha(nan, 0, 0, 0.5), 0x7F000001},
                      PackCase{"NaNHueIsBlack", huesaturationbrightness(nan, 1, 1), 0xFF000001},
                      PackCase{"NaNHueOfAGrey", huesaturationbrightness(nan, 0, 0.5), 0xFF808080},
                      PackCase{"InfiniteHueIsBlack", huesaturationbrightness(infinity, 1, 1), 0xFF000001},
                      PackCase{"MinusInfiniteHueIsBlack", huesaturationbrightness(-infinity, 1, 1), 0xFF000001},
                      PackCase{"MinusSixtyIsThreeHundred", huesaturationbrightness(-60, 1, 1), 0xFFFF00FF},
                      PackCase{"MinusZero", huesaturationbrightness(-0.0, 1, 1), 0xFFFF0000},
                      PackCase{"TinyNegativeIsZero", huesaturationbrightness(-1e-300, 1, 1), 0xFFFF0000}),
    [](const auto &info) { return std::string(info.param.name); });

// The usual closed form of HSB to RGB, with no sectors: channel n (5 red, 3 green, 1 blue) is
// v - v s max(0, min(k, 4 - k, 1)) where k = (n + hue / 60) mod 6.
double wheelChannel(int n, double hueDegrees, double s, double v) {
    const double k = std::fmod(n + hueDegrees / 60.0, 6.0);
    return v - v * s * std::max(0.0, std::min({k, 4.0 - k, 1.0}));
}

TEST(HsbWheelTest, EveryHalfDegreeLiesWithinRoundingOfTheClosedForm) {
    const double saturations[] = {1, 0.5, 0.25, 0.9};
    // Zero is left out on purpose of the comparison: black carries a blue of 1, a full step away
    // from the 0 of the closed form.
    const double brightnesses[] = {1, 0.8, 0.3, 0.5};
    for (int step = 0; step < 720; ++step) {
        const double h = step / 2.0;
        for (double s : saturations) {
            for (double v : brightnesses) {
                const uint32_t pixel = huesaturationbrightness(h, s, v);
                ASSERT_EQ(pixel >> 24, 0xFFu);
                // The bytes are taken straight from the word, because the blue reader would turn a
                // 1 into 0.
                const int channels[3] = {int(pixel >> 16 & 0xFF), int(pixel >> 8 & 0xFF), int(pixel & 0xFF)};
                const int indices[3] = {5, 3, 1};
                for (int c = 0; c < 3; ++c) {
                    // Rounding to the nearest step can be off by half a step at most; the 1e-9
                    // allows for floating-point error when a value falls right on the half.
                    ASSERT_LE(std::fabs(channels[c] - 255 * wheelChannel(indices[c], h, s, v)), 0.5 + 1e-9)
                        << "hue " << h << " s " << s << " v " << v << " channel " << c;
                }
            }
        }
    }
}

TEST(HsbWrapTest, NegativeHuesWrapLikeAngles) {
    for (int h = -1440; h < 0; ++h) {
        // The remainder of a negative int is negative or zero, hence the added 360: -60 becomes
        // 300. The outer remainder is for whole turns, where -720 would otherwise come out as 360.
        const int positive = ((h % 360) + 360) % 360;
        ASSERT_EQ(huesaturationbrightness(h, 0.7, 0.9), huesaturationbrightness(positive, 0.7, 0.9)) << "hue " << h;
        ASSERT_EQ(huesaturationbrightness(h + 0.25, 1, 1), huesaturationbrightness(positive + 0.25, 1, 1))
            << "hue " << h + 0.25;
    }
}

TEST(HsbWrapTest, LargeHuesLoseWholeTurns) {
    for (int h = 0; h < 360; h += 7) {
        // The factor 360.0 makes the product a double; in int it would overflow for the last
        // entry. Whole numbers of this size are still exact in a double, so both hues name
        // precisely the same angle.
        for (int turns : {1, 2, 5, 1000, 2147483646}) {
            ASSERT_EQ(huesaturationbrightness(h + 360.0 * turns, 0.6, 0.8), huesaturationbrightness(h, 0.6, 0.8))
                << "hue " << h << " turns " << turns;
        }
    }
    // From 2^31 turns on the count no longer fits 32 bits; such hues wrap all the same.
    EXPECT_EQ(huesaturationbrightness(773094113280.0 + 40, 1, 1), 0xFFFFAA00u);
    // 1e12 is 2777777777 turns of 360 and 280 degrees over.
    EXPECT_EQ(huesaturationbrightness(1e12, 0.5, 0.8), huesaturationbrightness(280, 0.5, 0.8));
    // This is 4294967296 turns backwards and a further 60 degrees, which lands on 300, magenta.
    EXPECT_EQ(huesaturationbrightness(-1546188226620.0, 1, 1), 0xFFFF00FFu);
}

TEST(HsbRoundTripTest, GreysKeepTheirLevelUpTo128AndLoseOneAbove) {
    for (int n = 0; n < 256; ++n) {
        const uint32_t pixel = 0xFF000000u | uint32_t(n) * 0x010101u;
        const uint32_t back = huesaturationbrightness(hue(pixel), saturation(pixel), brightness(pixel));
        // Readers divide by 256 and packers multiply by 255, so level n comes back as n - n / 256,
        // rounded. At 128 that is 127.5, which rounds up to 128; at 129 it is 128.496, which drops
        // to 128.
        const int level = n <= 128 ? n : n - 1;
        uint32_t expected = 0xFF000000u | uint32_t(level) * 0x010101u;
        if (n == 0) expected = 0xFF000001u;
        if (n == 1) expected = 0xFF010100u;  // its blue reads as 0, so it is a dim yellow
        EXPECT_EQ(back, expected) << "grey " << n;
    }
    // In 0xFF336699 only blue, 153, lies above 128 and falls to 152. The alpha of 0x80FF0000 is
    // not carried over, since the packer without an alpha argument writes 255, and so a zero word
    // comes back as opaque black.
    for (auto [pixel, expected] : {std::pair{0xFF336699u, 0xFF336698u}, std::pair{0xFF102030u, 0xFF102030u},
                                   std::pair{0x80FF0000u, 0xFFFE0000u}, std::pair{0u, 0xFF000001u}}) {
        EXPECT_EQ(huesaturationbrightness(hue(pixel), saturation(pixel), brightness(pixel)), expected)
            << std::hex << pixel;
    }
}

}  // namespace
