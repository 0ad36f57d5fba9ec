// SPDX-License-Identifier: MIT
// Brightness and contrast: the operators on single words, and the two primitives over Forms.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "PrimitiveTest.h"
#include "adjust/ColorAdjust.h"

namespace {

using namespace kelm;

// NaN and the infinities are passed to the primitives as arguments no caller should need; the
// tests expect NaN to act as 1, the upper end of the range, and each infinity as the end on its
// own side.
const double nan = std::numeric_limits<double>::quiet_NaN();
const double infinity = std::numeric_limits<double>::infinity();

// An opaque word from three bytes, black written as 0xFF000001.
uint32_t opaque(int r, int g, int b) {
    // An opaque black is written with a blue byte of 1, which blueRead takes back to 0, so the
    // word still reads as black. Only all three bytes at 0 take this path: opaque(0, 0, 56) stays
    // 0xFF000038.
    if (r == 0 && g == 0 && b == 0) return 0xFF000001u;
    return 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
}

// Goes through opaque, so grey(0) is 0xFF000001 and not 0xFF000000. Both grey(0) and grey(1)
// therefore carry a blue byte of 1, and tests pass n through blueRead before they work out the
// blue they expect.
uint32_t grey(int n) { return opaque(n, n, n); }

// How the blue channel of a word with blue byte n reads.
int blueRead(int n) { return n == 1 ? 0 : n; }

// The operator has already run by the time a case is built, so the test body only compares two
// finished words.
struct WordCase {
    // Becomes the suffix of the test's name, so it must be unique within the list and hold no
    // spaces or punctuation.
    const char *name;
    uint32_t actual, expected;
};

class OperatorExampleTest : public ::testing::TestWithParam<WordCase> {};

TEST_P(OperatorExampleTest, GivesTheWord) { EXPECT_EQ(GetParam().actual, GetParam().expected) << std::hex; }

// Keeps the 32 bits and changes only the type, so 0xFF102030 turns into a negative number. The
// tests hand pixels to the uniform basic operators in this form and to the per-channel ones as
// unsigned words.
int32_t word(uint32_t pixel) { return static_cast<int32_t>(pixel); }

// Brightness adds delta x 256 whole steps: -0.3 is -76.8, cut to -76, so 0x64 (100) becomes 24, or
// 0x18. Contrast stretches about 128: at 0.5 the factor is 2.25, blue 0x60 (96) gives N = -32 x 36
// + 2048 = 896 and so 56, or 0x38, while 0x20 and 0x40 fall below 0 and are held there. N is the
// numerator in stretchedByte below.
INSTANTIATE_TEST_SUITE_P(
    Worked, OperatorExampleTest,
    ::testing::Values(
        WordCase{"BrightnessHalf", basicColoradjustBrightness(word(0xFF102030), 0.5), 0xFF90A0B0},
        WordCase{"BrightnessTruncatesTowardZero", basicColoradjustBrightness(word(0xFF646464), -0.3), 0xFF181818},
        WordCase{"BrightnessBelowOneStepUp", basicColoradjustBrightness(word(0x80102030), 0.003), 0xFF102030},
        WordCase{"BrightnessBelowOneStepDown", basicColoradjustBrightness(word(0x80102030), -0.003), 0xFF102030},
        WordCase{"BrightnessMakesTransparentWhiteOpaque", basicColoradjustBrightness(word(0x00FFFFFF), 0), 0xFFFFFFFF},
        WordCase{"BrightnessReadsBlueOneAsZero", basicColoradjustBrightness(word(0xFF102001), 0), 0xFF102000},
        WordCase{"BrightnessOfTransparentIsBlack", basicColoradjustBrightness(0, 0), 0xFF000001},
        WordCase{"BrightnessQuarterOfTransparent", basicColoradjustBrightness(0, 0.25), 0xFF404040},
        WordCase{"BrightnessQuarterOfBlack", basicColoradjustBrightness(word(0xFF000001), 0.25), 0xFF404040},
        WordCase{"BrightnessOneIsWhite", basicColoradjustBrightness(word(0x00102030), 1), 0xFFFFFFFF},
        WordCase{"BrightnessMinusOneIsBlack", basicColoradjustBrightness(word(0xFFFFFFFF), -1), 0xFF000001},
        WordCase{"ContrastZeroOfWhite", basicColoradjustContrast(word(0xFFFFFFFF), 0), 0xFFFEFEFE},
        WordCase{"ContrastZeroOf80", basicColoradjustContrast(word(0xFF808080), 0), 0xFF808080},
        WordCase{"ContrastZeroOf81", basicColoradjustContrast(word(0xFF818181), 0), 0xFF808080},
        WordCase{"ContrastZeroOf7F", basicColoradjustContrast(word(0xFF7F7F7F), 0), 0xFF7F7F7F},
        WordCase{"ContrastZeroOfTransparent", basicColoradjustContrast(0, 0), 0xFF000001},
        WordCase{"ContrastMinusHalfOfTransparent", basicColoradjustContrast(0, -0.5), 0xFF606060},
        WordCase{"ContrastMinusOneOfBlack", basicColoradjustContrast(word(0xFF000001), -1), 0xFF808080},
        WordCase{"ContrastOne", basicColoradjustContrast(word(0xFF60A080), 1), 0xFF00FF80},
        WordCase{"ContrastOneJustOutside", basicColoradjustContrast(word(0xFF5FA17F), 1), 0xFF00FF7C},
        WordCase{"ContrastHalf", basicColoradjustContrast(word(0xFF204060), 0.5), 0xFF000038},
        WordCase{"ContrastOneToAllZeroIsBlack", basicColoradjustContrast(word(0xFF102030), 1), 0xFF000001},
        WordCase{"ChannelBrightness", basicColoradjustBrightnessRedgreenblue(0xFF808080, 0.5, 0, -0.5), 0xFFFF8000},
        WordCase{"ChannelBrightnessTruncates",
                 basicColoradjustBrightnessRedgreenblue(0xFF646464, -0.3, 0.3, 0.00390625), 0xFF18B065},
        WordCase{"ChannelContrast", basicColoradjustContrastRedgreenblue(0xFFFFFFFF, 0, -1, 1), 0xFFFE80FF},
        // A factor where glibc's pow(c + 1, 2) is a rounding step off the square: red 232 with it.
        WordCase{"ChannelContrastSquaresExactly",
                 basicColoradjustContrastRedgreenblue(0xFFF90000, -0.066634257571275834, 0, 0), 0xFFE90000},
        WordCase{"ClampedBrightnessTwo", coloradjustBrightness(0xFF102030, 2.0), 0xFFFFFFFF},
        WordCase{"ClampedBrightnessNaN", coloradjustBrightness(0xFF102030, nan), 0xFFFFFFFF},
        WordCase{"ClampedBrightnessMinusTwo", coloradjustBrightness(0xFF102030, -2.0), 0xFF000001},
        WordCase{"ClampedBrightnessInRange", coloradjustBrightness(0xFF646464, -0.3), 0xFF181818}),
    [](const auto &info) { return std::string(info.param.name); });

// Contrasts whose factor (contrast + 1)^2 is F/16 for a whole F, so that a channel byte n comes out
// as floor((255 N + 2048) / 4096) with N = (n - 128) F + 2048 held to 0..4096: exact integer arithmetic.
struct ExactContrast {
    double contrast;
    // Sixteen times (contrast + 1)^2: for 0.5 that is 2.25 x 16 = 36. A contrast whose product is
    // not whole can't be listed here.
    int factorSixteenths;
};
// The factors run from 0, which sends every byte to 128, through 1, the neutral contrast, to 4,
// the steepest the clamped range allows.
const ExactContrast exactContrasts[] = {{-1, 0}, {-0.75, 1}, {-0.5, 4}, {0, 16}, {0.5, 36}, {1, 64}};

int stretchedByte(int n, int factorSixteenths) {
    // 4096 stands for full intensity, and 2048 puts byte 128 at the middle whatever the factor.
    // For n = 255 and F = 16 this is 127 x 16 + 2048 = 4080.
    int numerator = (n - 128) * factorSixteenths + 2048;
    // Steep factors overshoot at both ends: with F = 64, n = 0 gives -6144 and n = 255 gives
    // 10176. The hold also keeps the sum below from going negative, where integer division would
    // round up instead of down.
    numerator = numerator < 0 ? 0 : (numerator > 4096 ? 4096 : numerator);
    // Adding half the divisor rounds to the nearest byte. 4080 gives 1042448 / 4096 = 254.5, cut
    // to 254, which is why neutral contrast turns 255 into 254.
    return (255 * numerator + 2048) / 4096;
}

// Every combination of three factors is tried, so a contrast applied to the wrong channel shows as
// soon as two of them differ.
TEST(ContrastTest, EveryChannelValueUnderEveryFactorMatchesTheIntegerForm) {
    for (const ExactContrast &r : exactContrasts) {
        for (const ExactContrast &g : exactContrasts) {
            for (const ExactContrast &b : exactContrasts) {
                for (int n = 0; n < 256; ++n) {
                    // Blue is read before it is stretched, so n = 1 must give the blue that 0
                    // would give, while red and green stretch a true 1.
                    const uint32_t expected = opaque(stretchedByte(n, r.factorSixteenths),
                                                     stretchedByte(n, g.factorSixteenths),
                                                     stretchedByte(blueRead(n), b.factorSixteenths));
                    // The alpha of 0x7F has to come out as 0xFF. The mask drops grey's own alpha
                    // but keeps the blue byte of 1 it uses for n = 0.
                    ASSERT_EQ(basicColoradjustContrastRedgreenblue(0x7F000000u | (grey(n) & 0xFFFFFF), r.contrast,
                                                                   g.contrast, b.contrast),
                              expected)
                        << "n " << n << " contrasts " << r.contrast << " " << g.contrast << " " << b.contrast;
                }
            }
        }
        // The uniform operator must agree with the same integer form when one factor serves all
        // three channels.
        for (int n = 0; n < 256; ++n) {
            const int stretched = stretchedByte(n, r.factorSixteenths);
            ASSERT_EQ(basicColoradjustContrast(word(grey(n)), r.contrast),
                      opaque(stretched, stretched, stretchedByte(blueRead(n), r.factorSixteenths)))
                << "n " << n << " contrast " << r.contrast;
        }
    }
}

TEST(ContrastTest, ZeroKeepsZeroTo128AndLowers129To255ByOne) {
    for (int n = 0; n < 256; ++n) {
        const int expected = n <= 128 ? n : n - 1;
        // The other two channels sit at 128, which contrast 0 leaves alone, so only red can move,
        // and the word never turns into the special black.
        EXPECT_EQ(basicColoradjustContrastRedgreenblue(opaque(n, 128, 128), 0, 0, 0), opaque(expected, 128, 128));
        EXPECT_EQ(basicColoradjustContrast(word(opaque(128, 128, n)), 0), opaque(128, 128, n == 1 ? 0 : expected));
    }
}

TEST(BrightnessTest, EveryWholeStepOnEveryChannelValueTruncatingTowardZero) {
    // A delta of (k + fraction of a step away from zero) / 256 is k steps.
    for (int k = -256; k <= 256; ++k) {
        // Parts of a step that truncation must drop. For k = -76 and 0.5 the delta is -76.5 / 256
        // and must act as -76 steps; rounding down would give -77.
        for (double fraction : {0.0, 0.5, 0.99}) {
            if (std::abs(k) == 256 && fraction > 0) continue;  // beyond the range callers clamp to
            // The fraction carries the sign of k so that cutting toward zero leads back to k. At k
            // = 0 it has no direction and is dropped; the loop at the end of this test covers
            // deltas below one step.
            const double away = k > 0 ? fraction : (k < 0 ? -fraction : 0.0);
            const double delta = (k + away) / 256.0;
            for (int n = 0; n < 256; ++n) {
                const int up = std::min(255, std::max(0, n + k));
                const int down = std::min(255, std::max(0, n - k));
                const int blueUp = std::min(255, std::max(0, blueRead(n) + k));
                ASSERT_EQ(basicColoradjustBrightness(word(grey(n)), delta), opaque(up, up, blueUp))
                    << "n " << n << " delta " << delta;
                // Green gets the opposite delta and must move by exactly -k, which shows that
                // truncation is symmetric. Blue gets no steps, yet its byte of 1 still reads as 0.
                ASSERT_EQ(basicColoradjustBrightnessRedgreenblue(grey(n), delta, -delta, 0),
                          opaque(up, down, blueRead(n)))
                    << "n " << n << " delta " << delta;
            }
        }
    }
    for (int n = 0; n < 256; ++n) {
        // No step is taken, but the word is still repacked: 0xFF010101 loses its blue bit and
        // becomes 0xFF010100. For n = 0 the word stays 0xFF000001, since black is written that way
        // again.
        EXPECT_EQ(basicColoradjustBrightness(word(grey(n)), 0.99 / 256), grey(n) & ~(n == 1 ? 1u : 0u));
        EXPECT_EQ(basicColoradjustBrightness(word(grey(n)), -0.99 / 256), grey(n) & ~(n == 1 ? 1u : 0u));
    }
}

TEST(ContrastTest, TheOrderOfContrastAndBrightnessMatters) {
    // Contrast -1 takes every channel to 0x80, and a brightness of 0.25 then adds 64, giving 0xC0.
    // In the other order the contrast comes last and wipes out the brightness, leaving 0x80.
    EXPECT_EQ(basicColoradjustBrightness(word(basicColoradjustContrast(word(0xFF102030), -1)), 0.25), 0xFFC0C0C0u);
    EXPECT_EQ(basicColoradjustContrast(word(basicColoradjustBrightness(word(0xFF102030), 0.25)), -1), 0xFF808080u);
}

class AdjustPrimitiveTest : public PrimitiveTest {
protected:
    std::vector<uint32_t> afterUniform(const std::vector<uint32_t> &pixels, double brightness, double contrast) {
        // One row here, one column in afterChannels, so the loops are run over both a wide and a
        // tall Form.
        const sqInt form = host.newForm32(static_cast<int32_t>(pixels.size()), 1, pixels);
        expectSuccess(adjustBrightnessAndContrast, {form, number(brightness), number(contrast)});
        // Host::call empties the log before it runs a primitive, so this counts one run even when
        // a test uses the helper many times.
        EXPECT_EQ(host.callCount("popthenPush"), 1);
        // The two numbers, the Form and the receiver. Reading the last log entry also requires
        // that the pop is the final call the primitive makes.
        EXPECT_EQ(host.calls().back().arguments.at(0), 4.0) << "popthenPush count";
        return host.pixels(form);
    }
    // Brightness red, green, blue, then contrast red, green, blue.
    std::vector<uint32_t> afterChannels(const std::vector<uint32_t> &pixels, const std::vector<double> &values) {
        // A single column makes the height carry the pixel count.
        const sqInt form = host.newForm32(1, static_cast<int32_t>(pixels.size()), pixels);
        std::vector<sqInt> arguments{form};
        for (double value : values) arguments.push_back(number(value));
        expectSuccess(adjustRBGBrightnessAndContrast, arguments);
        // Six numbers, the Form and the receiver.
        EXPECT_EQ(host.calls().back().arguments.at(0), 8.0) << "popthenPush count";
        return host.pixels(form);
    }

    const std::vector<uint32_t> mixed{0xFF102030, 0xFFFFFFFF, 0, 0xFF000001, 0x80808080, 0xFF0000FF,
                                      0xFF00FF00, 0xFFFF0000, 0x12345678, 0xFF7F7F7F, 0xFF010101, 0xFF5FA17F};
};

TEST_F(AdjustPrimitiveTest, NeutralArgumentsStillRepackEveryWord) {
    // A shortcut that returned early for zero arguments would fail here: white drops to 0xFE,
    // transparent becomes opaque black, and 0x12345678 gains a full alpha.
    EXPECT_EQ(afterUniform({0xFFFFFFFF, 0, 0x12345678, 0xFF102030}, 0, 0),
              (std::vector<uint32_t>{0xFFFEFEFE, 0xFF000001, 0xFF345678, 0xFF102030}));
    EXPECT_EQ(afterChannels({0xFFFFFFFF, 0, 0x12345678, 0xFF102030}, {0, 0, 0, 0, 0, 0}),
              (std::vector<uint32_t>{0xFFFEFEFE, 0xFF000001, 0xFF345678, 0xFF102030}));
}

TEST_F(AdjustPrimitiveTest, ContrastComesBeforeBrightness) {
    EXPECT_EQ(afterUniform(mixed, 0.25, -1), std::vector<uint32_t>(mixed.size(), 0xFFC0C0C0));
    // Only red has contrast -1, so it becomes 0x80 + 64 = 0xC0 in every word. The transparent word
    // gives 0xFFC00000 with a plain 0 in blue, because the 1 is used only when all channels are 0.
    EXPECT_EQ(afterChannels({0xFF102030, 0, 0xFFFFFFFF}, {0.25, 0, 0, -1, 0, 0}),
              (std::vector<uint32_t>{0xFFC02030, 0xFFC00000, 0xFFC0FEFE}));
    EXPECT_EQ(afterChannels({0xFFFFFFFF, 0x00FFFFFF}, {0, 0, 0, 0, -1, 1}),
              (std::vector<uint32_t>{0xFFFE80FF, 0xFFFE80FF}));
}

TEST_F(AdjustPrimitiveTest, ArgumentsOutsideTheRangeAndNaNsAreClamped) {
    // Held to 1, the brightness adds 256 steps, which lifts even a channel of 0 to 255. Below, -7
    // is held to -1 and takes every channel to 0.
    EXPECT_EQ(afterUniform(mixed, 5, 0), std::vector<uint32_t>(mixed.size(), 0xFFFFFFFF));
    EXPECT_EQ(afterUniform(mixed, -7, 5), std::vector<uint32_t>(mixed.size(), 0xFF000001));
    EXPECT_EQ(afterUniform(mixed, nan, -0.5), std::vector<uint32_t>(mixed.size(), 0xFFFFFFFF));
    EXPECT_EQ(afterUniform(mixed, 0, nan), afterUniform(mixed, 0, 1));
    EXPECT_EQ(afterChannels(mixed, {nan, -infinity, 0, 0, 0, nan}), afterChannels(mixed, {1, -1, 0, 0, 0, 1}));
    EXPECT_EQ(afterChannels(mixed, {0, 0, 0, nan, infinity, 9}), afterChannels(mixed, {0, 0, 0, 1, 1, 1}));
}

// Pseudo-random words with every byte value, for comparing the loop against the operators.
std::vector<uint32_t> manyPixels() {
    // The corner cases come first: transparent, the written black, white, a grey whose blue byte
    // is 1, and white without alpha.
    std::vector<uint32_t> pixels{0, 0xFF000001, 0xFFFFFFFF, 0xFF010101, 0x00FFFFFF};
    uint32_t state = 12345;
    for (int i = 0; i < 2000; ++i) {
        // Unsigned arithmetic wraps at 32 bits by definition, and the starting value is fixed, so
        // every run compares the same words.
        state = state * 1664525u + 1013904223u;
        pixels.push_back(state);
    }
    return pixels;
}

// An argument as given, and the value the primitive must work with.
struct Argument {
    double given, clamped;
};
// The clamped values are written out by hand, so the expected words don't depend on the clamping
// being tested.
const Argument arguments[] = {{0, 0},     {0.3, 0.3}, {-0.7, -0.7}, {0.123, 0.123}, {-0.003, -0.003}, {1, 1},
                              {-1, -1},   {5, 1},     {-7, -1},     {nan, 1},       {infinity, 1},    {-infinity, -1},
                              {0.999, 0.999}};

TEST_F(AdjustPrimitiveTest, EveryWordIsWhatTheOperatorsGiveForTheClampedArguments) {
    const std::vector<uint32_t> pixels = manyPixels();
    for (const Argument &brightness : arguments) {
        for (const Argument &contrast : arguments) {
            const std::vector<uint32_t> out = afterUniform(pixels, brightness.given, contrast.given);
            for (size_t i = 0; i < pixels.size(); ++i) {
                // The contrast result is packed into a word before brightness reads it. A blue
                // that the stretch leaves at 1 is therefore read as 0 in the second step, and a
                // loop that carried the channels across unpacked would differ.
                const uint32_t stretched = basicColoradjustContrast(word(pixels[i]), contrast.clamped);
                ASSERT_EQ(out[i], basicColoradjustBrightness(word(stretched), brightness.clamped))
                    << "pixel " << std::hex << pixels[i] << std::dec << " brightness " << brightness.given
                    << " contrast " << contrast.given;
            }
        }
    }
    const size_t count = std::size(arguments);
    for (size_t shift = 0; shift < count; ++shift) {
        const Argument *a[6];
        // For k = 0 to 5 the offsets modulo 13 are 0, 3, 8, 2, 11 and 9, so the six arguments are
        // always different entries. Over all shifts each position meets every entry once. A change
        // in the table's length calls for working the offsets out again.
        for (size_t k = 0; k < 6; ++k) a[k] = &arguments[(shift + 2 * k + k * k) % count];
        const std::vector<uint32_t> out =
            afterChannels(pixels, {a[0]->given, a[1]->given, a[2]->given, a[3]->given, a[4]->given, a[5]->given});
        for (size_t i = 0; i < pixels.size(); ++i) {
            // Entries 0 to 2 are the brightnesses and 3 to 5 the contrasts, in the order the
            // primitive takes them, though the contrasts are applied first.
            const uint32_t stretched =
                basicColoradjustContrastRedgreenblue(pixels[i], a[3]->clamped, a[4]->clamped, a[5]->clamped);
            ASSERT_EQ(out[i],
                      basicColoradjustBrightnessRedgreenblue(stretched, a[0]->clamped, a[1]->clamped, a[2]->clamped))
                << "pixel " << std::hex << pixels[i] << std::dec << " shift " << shift;
        }
    }
}

TEST_F(AdjustPrimitiveTest, NegativeWidthAndHeightRewriteTheWordsAsTheirPositiveTwins) {
    const std::vector<uint32_t> four{0xFF102030, 0xFFFFFFFF, 0, 0x80818283};
    const std::vector<double> uniform{0.1, 0.4};
    const std::vector<double> channels{0.1, -0.2, 0.3, 0.4, -0.5, 0};
    for (auto [primitive, values] : {std::pair{adjustBrightnessAndContrast, uniform},
                                     std::pair{adjustRBGBrightnessAndContrast, channels}}) {
        // Both Forms own four words; only the signs of their dimensions differ.
        const sqInt negative = host.newForm32(-2, -2, four);
        const sqInt positive = host.newForm32(2, 2, four);
        for (sqInt form : {negative, positive}) {
            std::vector<sqInt> arguments{form};
            for (double value : values) arguments.push_back(number(value));
            expectSuccess(primitive, arguments);
        }
        EXPECT_EQ(host.pixels(negative), host.pixels(positive));
        // Without this, a primitive that left both Forms untouched would pass the comparison
        // above.
        EXPECT_NE(host.pixels(negative), four);
    }
}

struct SlotsCase {
    const char *name;
    sqInt (*primitive)();
    // How many Floats follow the Form on the stack; the Form is then at stack index `numbers` and
    // the receiver one above it.
    int numbers;
};

// The fixture already supplies the test base class, so the parameter comes in through
// WithParamInterface rather than TestWithParam.
class AdjustSlotsTest : public PrimitiveTest, public ::testing::WithParamInterface<SlotsCase> {};

TEST_P(AdjustSlotsTest, ReadsEverySlotOnceFromTheTopDown) {
    const int numbers = GetParam().numbers;
    std::vector<sqInt> arguments{host.newForm32(2, 1, {0xFF102030, 0})};
    for (int k = 0; k < numbers; ++k) arguments.push_back(number(0.1 * k));
    expectSuccess(GetParam().primitive, arguments);
    std::vector<std::string> reads;
    std::vector<double> offsets;
    for (const standinvm::Call &call : host.calls()) {
        // Other calls are left out, so only the order of the stack reads counts. The first logged
        // argument of each is the stack index.
        if (call.name == "stackFloatValue" || call.name == "stackObjectValue") {
            reads.push_back(call.name);
            offsets.push_back(call.arguments.at(0));
        }
    }
    std::vector<std::string> expectedReads(numbers, "stackFloatValue");
    // After the numbers come the Form and then the receiver, both read as objects.
    expectedReads.insert(expectedReads.end(), 2, "stackObjectValue");
    std::vector<double> expectedOffsets;
    // With two numbers the indices must be exactly 0, 1, 2, 3; a slot read twice, skipped or out
    // of turn changes the list.
    for (int k = 0; k < numbers + 2; ++k) expectedOffsets.push_back(k);
    EXPECT_EQ(reads, expectedReads);
    EXPECT_EQ(offsets, expectedOffsets);
}

TEST_P(AdjustSlotsTest, ASmallIntegerInAnyNumericSlotFails) {
    for (int slot = 0; slot < GetParam().numbers; ++slot) {
        std::vector<sqInt> arguments{host.newForm32(2, 1, {0xFF102030, 0})};
        // Every other slot holds a valid Float, so the failure can only come from the one
        // SmallInteger, which stackFloatValue refuses rather than converts.
        for (int k = 0; k < GetParam().numbers; ++k) arguments.push_back(k == slot ? integer(1) : number(0.5));
        expectFailure(GetParam().primitive, arguments);
    }
}

// The counts must match what each primitive takes, since the tests build the stack and the
// expected reads from them.
INSTANTIATE_TEST_SUITE_P(Primitives, AdjustSlotsTest,
                         ::testing::Values(SlotsCase{"Uniform", adjustBrightnessAndContrast, 2},
                                           SlotsCase{"PerChannel", adjustRBGBrightnessAndContrast, 6}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
