// SPDX-License-Identifier: MIT
// Background subtraction: the colour distance and the primitive.
#include <cmath>
#include <limits>

#include "PrimitiveTest.h"
#include "effects/BackgroundSubtraction.h"

namespace {

// Two pixel words and the distance expected between them. The distance is compared exactly,
// without a tolerance, so an expected value has to be the very double that the division by 768
// gives; 765 / 768, for one, is exactly 0.99609375.
struct DistanceCase {
    uint32_t pixel, otherPixel;
    double expected;
};

class DifftoTest : public ::testing::TestWithParam<DistanceCase> {};

// Each pair is measured in both orders, because the result may not depend on which word is the
// actual pixel and which the background.
TEST_P(DifftoTest, SumsTheChannelDifferencesOver768BothWays) {
    const DistanceCase &c = GetParam();
    EXPECT_EQ(kelm::diffto(c.pixel, c.otherPixel), c.expected);
    EXPECT_EQ(kelm::diffto(c.otherPixel, c.pixel), c.expected);
}

// The distance adds up the absolute differences of red, green and blue. For 0xFF0A1401 against 0
// that is 10 + 20 + 0 = 30, the blue of 1 counting as 0. The last two pairs reach the largest sum,
// 3 x 255 = 765, so a distance stays below 1; in the last pair the channels differ in opposite
// directions, which would cancel out if the signs were kept.
INSTANTIATE_TEST_SUITE_P(Pairs, DifftoTest,
                         ::testing::Values(DistanceCase{0xFF102030, 0xFF102030, 0.0},
                                           DistanceCase{0x00102030, 0xFF102030, 0.0},   // alpha plays no part
                                           DistanceCase{0xFF000001, 0xFF000000, 0.0},   // blue 1 reads as 0
                                           DistanceCase{0xFF203040, 0xFF102030, 48.0 / 768},
                                           DistanceCase{0xFF0A1401, 0x00000000, 30.0 / 768},
                                           DistanceCase{0xFF010000, 0xFF000000, 1.0 / 768},
                                           DistanceCase{0xFFFFFFFF, 0xFF000001, 0.99609375},
                                           DistanceCase{0xFFFF00FF, 0xFF00FF00, 0.99609375}));

// Six pixels against their background, at the distances 0, 0 (alpha only), 0 (blue 1 against 0),
// 48 / 768, 765 / 768 and 1 / 768.
const std::vector<uint32_t> actualPixels{0xFF102030, 0x40102030, 0xFF102001, 0x80203040, 0x12FFFFFF, 0xFF112030};
// The order matters: word i here is the background of word i in actualPixels, and the flags in the
// tests below follow the same order.
const std::vector<uint32_t> backgroundPixels{0xFF102030, 0xFF102030, 0xFF102000, 0xFF102030, 0xFF000001, 0xFF102030};

// A threshold and one flag per pixel pair, true where the distance is greater than the threshold
// and the pixel is therefore kept.
struct ThresholdCase {
    const char *name;
    double threshold;
    std::vector<bool> foreground;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in its
// messages instead of the raw bytes of the struct.
void PrintTo(const ThresholdCase &c, std::ostream *os) { *os << c.name; }

class BackgroundTest : public PrimitiveTest {
protected:
    // Builds the words a destination should hold: the whole actual word, alpha included, where the
    // flag is set, and 0, alpha included, elsewhere. It indexes actualPixels by the flag's
    // position, so there may be at most six flags.
    static std::vector<uint32_t> kept(const std::vector<bool> &foreground) {
        std::vector<uint32_t> pixels;
        for (size_t i = 0; i < foreground.size(); ++i) pixels.push_back(foreground[i] ? actualPixels[i] : 0);
        return pixels;
    }
};

// The fixture already descends from a GoogleTest test class, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second test base.
class ThresholdTest : public BackgroundTest, public ::testing::WithParamInterface<ThresholdCase> {};

TEST_P(ThresholdTest, CopiesThePixelsFartherThanTheThresholdAndClearsTheRest) {
    const sqInt actual = host.newForm32(3, 2, actualPixels);
    const sqInt background = host.newForm32(3, 2, backgroundPixels);
    // The filler differs from 0 and from the actual pixels, so a pixel that was skipped can't pass
    // for one that was cleared or copied.
    const sqInt destination = host.newForm32(3, 2, std::vector<uint32_t>(6, 0xDEADBEEF));
    expectSuccess(backgroundSubstraction, {actual, background, destination, number(GetParam().threshold)});
    EXPECT_EQ(host.pixels(destination), kept(GetParam().foreground));
    // With a separate destination both inputs must come through unchanged.
    EXPECT_EQ(host.pixels(actual), actualPixels);
    EXPECT_EQ(host.pixels(background), backgroundPixels);
}

const double infinity = std::numeric_limits<double>::infinity();

// The comparison is strict. At 1 / 768 the last pixel, whose distance is that same double, is
// cleared, while the next double below lets it through. Any negative threshold lies below distance
// 0 and so keeps even identical pixels. A NaN compares false with everything, so nothing is kept,
// as with infinity.
INSTANTIATE_TEST_SUITE_P(
    Thresholds, ThresholdTest,
    ::testing::Values(
        ThresholdCase{"BelowZeroCopiesAll", -0.001, {1, 1, 1, 1, 1, 1}},
        ThresholdCase{"MinusInfinityCopiesAll", -infinity, {1, 1, 1, 1, 1, 1}},
        ThresholdCase{"ZeroClearsTheIdenticalOnes", 0.0, {0, 0, 0, 1, 1, 1}},
        ThresholdCase{"AnEqualDistanceIsBackground", 1.0 / 768, {0, 0, 0, 1, 1, 0}},
        ThresholdCase{"JustBelowADistanceIsForeground", std::nextafter(1.0 / 768, 0.0), {0, 0, 0, 1, 1, 1}},
        ThresholdCase{"EqualToTheMiddleDistance", 48.0 / 768, {0, 0, 0, 0, 1, 0}},
        ThresholdCase{"JustBelowTheLargestDistance", std::nextafter(0.99609375, 0.0), {0, 0, 0, 0, 1, 0}},
        ThresholdCase{"TheLargestDistanceCopiesNone", 0.99609375, {0, 0, 0, 0, 0, 0}},
        ThresholdCase{"NaNCopiesNone", std::nan(""), {0, 0, 0, 0, 0, 0}},
        ThresholdCase{"InfinityCopiesNone", infinity, {0, 0, 0, 0, 0, 0}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(BackgroundTest, TheDestinationMayBeTheActualOrTheBackgroundForm) {
    const std::vector<uint32_t> expected = kept({0, 0, 0, 1, 1, 1});
    const sqInt actual = host.newForm32(3, 2, actualPixels);
    const sqInt background = host.newForm32(3, 2, backgroundPixels);
    expectSuccess(backgroundSubstraction, {actual, background, actual, number(0.0)});
    EXPECT_EQ(host.pixels(actual), expected);
    EXPECT_EQ(host.pixels(background), backgroundPixels);

    // The first call has overwritten the actual Form, so its words are put back before the second
    // call; otherwise that call would compare already filtered pixels.
    host.setWords(host.bitsOf(actual), actualPixels);
    expectSuccess(backgroundSubstraction, {actual, background, background, number(0.0)});
    EXPECT_EQ(host.pixels(background), expected);
    EXPECT_EQ(host.pixels(actual), actualPixels);
}

// The three Forms are 3x2, 6x1 and 1x6, and what they share is the count of six words. Pixels are
// paired by their index in the bits, not by row and column, so the result is the same as for equal
// shapes.
TEST_F(BackgroundTest, FormsOfAnotherShapeAreComparedWordForWord) {
    const sqInt actual = host.newForm32(3, 2, actualPixels);
    const sqInt background = host.newForm32(6, 1, backgroundPixels);
    const sqInt destination = host.newForm32(1, 6, std::vector<uint32_t>(6, 0xDEADBEEF));
    expectSuccess(backgroundSubstraction, {actual, background, destination, number(0.0)});
    EXPECT_EQ(host.pixels(destination), kept({0, 0, 0, 1, 1, 1}));
}

// The pixel count is the product of the extents, so -3 x -2 gives 6 and all six pixels are
// processed. An extent of 0 x 4 gives 0, which matches empty bits and succeeds; there one Form
// serves in all three roles.
TEST_F(BackgroundTest, NegativeOrEmptyExtentsOfTheActualFormGiveThePixelCount) {
    const sqInt destination = host.newForm32(6, 1, std::vector<uint32_t>(6, 0xDEADBEEF));
    expectSuccess(backgroundSubstraction, {host.newForm32(-3, -2, actualPixels), host.newForm32(3, 2, backgroundPixels),
                                           destination, number(0.0)});
    EXPECT_EQ(host.pixels(destination), kept({0, 0, 0, 1, 1, 1}));
    const sqInt empty = host.newForm32(0, 4, {});
    expectSuccess(backgroundSubstraction, {empty, empty, empty, number(0.0)});
}

TEST_F(BackgroundTest, FetchesAllThreeBitsBeforeCheckingAnyAndReadsOnlyTheActualExtent) {
    const sqInt actual = host.newForm32(3, 2, actualPixels);
    const sqInt background = host.newForm32(3, 2, backgroundPixels);
    const sqInt destination = host.newForm32(3, 2, std::vector<uint32_t>(6, 0));
    expectSuccess(backgroundSubstraction, {actual, background, destination, number(0.5)});
    std::vector<std::string> steps;
    // Reduces the host's call log to the stack reads, field fetches and bits checks, keeping their
    // order. Arguments are logged as doubles and are cast to long so that their text matches the
    // integer text built by step below.
    for (const standinvm::Call &call : host.calls()) {
        if (call.name == "stackObjectValue" || call.name == "stackFloatValue" || call.name == "fetchPointerofObject" ||
            call.name == "isWords" || call.name == "firstIndexableField") {
            std::string step = call.name;
            for (double argument : call.arguments) step += " " + std::to_string(static_cast<long>(argument));
            steps.push_back(step);
        }
    }
    auto step = [](const char *name, std::vector<sqInt> arguments) {
        std::string text = name;
        for (sqInt argument : arguments) text += " " + std::to_string(argument);
        return text;
    };
    const sqInt actualBits = host.bitsOf(actual), backgroundBits = host.bitsOf(background),
                destinationBits = host.bitsOf(destination);
    // The threshold was pushed last and sits in slot 0, followed by the destination, background,
    // actual Form and receiver in slots 1 to 4. Field 0 of a Form holds its bits, fields 1 and 2
    // its width and height. The extents are fetched from the actual Form alone, after the three
    // isWords checks, and pointers are taken last.
    const std::vector<std::string> expected{
        step("stackFloatValue", {0}),  step("stackObjectValue", {1}),
        step("stackObjectValue", {2}), step("stackObjectValue", {3}),
        step("stackObjectValue", {4}), step("fetchPointerofObject", {0, actual}),
        step("fetchPointerofObject", {0, background}), step("fetchPointerofObject", {0, destination}),
        step("isWords", {actualBits}), step("isWords", {backgroundBits}),
        step("isWords", {destinationBits}), step("fetchPointerofObject", {1, actual}),
        step("fetchPointerofObject", {2, actual}), step("firstIndexableField", {actualBits}),
        step("firstIndexableField", {backgroundBits}), step("firstIndexableField", {destinationBits})};
    EXPECT_EQ(steps, expected);
}

// The values double as indexes into roleNames and into the vector of Forms, so the order must stay
// actual, background, destination.
enum class Role { Actual, Background, Destination };
// The ways to spoil a Form; the values index spoilNames, so both lists must keep the same order.
enum class Spoil { NotAForm, BitsASmallInteger, BitsOfBytes, OneWordShort, OneWordLong };

TEST_F(BackgroundTest, EachRejectedFormLeavesTheFormsAndTheStackAsTheyWere) {
    const char *roleNames[] = {"actual", "background", "destination"};
    const char *spoilNames[] = {"not a Form", "bits a SmallInteger", "bits of bytes", "one word short",
                                "one word long"};
    for (Role role : {Role::Actual, Role::Background, Role::Destination}) {
        for (Spoil spoil : {Spoil::NotAForm, Spoil::BitsASmallInteger, Spoil::BitsOfBytes, Spoil::OneWordShort,
                            Spoil::OneWordLong}) {
            SCOPED_TRACE(std::string(roleNames[static_cast<int>(role)]) + ", " + spoilNames[static_cast<int>(spoil)]);
            std::vector<sqInt> forms{host.newForm32(3, 2, actualPixels), host.newForm32(3, 2, backgroundPixels),
                                     host.newForm32(3, 2, std::vector<uint32_t>(6, 0xDEADBEEF))};
            // A reference into the vector, so the assignment in the switch replaces just the Form
            // in the chosen role and leaves the other two valid.
            sqInt &form = forms[static_cast<int>(role)];
            switch (spoil) {
                case Spoil::NotAForm: form = host.newWords(actualPixels); break;
                case Spoil::BitsASmallInteger: form = host.newForm(integer(3), integer(3), integer(2)); break;
                case Spoil::BitsOfBytes:
                    // 24 bytes take up the same space as six 32-bit words, so it is the kind of
                    // the bits that is wrong here, not their size in bytes.
                    form = host.newForm(host.newBytes(std::vector<uint8_t>(24, 5)), integer(3), integer(2));
                    break;
                // A 3x2 Form needs six words. Five and seven are both refused, so the length has
                // to match exactly, not merely suffice.
                case Spoil::OneWordShort: form = host.newForm32(3, 2, std::vector<uint32_t>(5, 0xFF102030)); break;
                case Spoil::OneWordLong: form = host.newForm32(3, 2, std::vector<uint32_t>(7, 0xFF102030)); break;
            }
            expectFailure(backgroundSubstraction, {forms[0], forms[1], forms[2], number(0.0)});
        }
    }
}

TEST_F(BackgroundTest, ABitsCheckComesOnlyOnceAllThreeBitsAreFetched) {
    const sqInt actual = host.newForm(host.newBytes(std::vector<uint8_t>(24, 5)), integer(3), integer(2));
    expectFailure(backgroundSubstraction, {actual, host.newForm32(3, 2, backgroundPixels),
                                           host.newForm32(3, 2, actualPixels), number(0.0)});
    // The bits of the actual Form are the wrong kind, yet all three bits fields have been fetched
    // by then. The first isWords check ends the call, so neither the other two checks nor the
    // fetches of width and height take place.
    EXPECT_EQ(host.callCount("fetchPointerofObject"), 3);
    EXPECT_EQ(host.callCount("isWords"), 1);
}

TEST_F(BackgroundTest, ArgumentsTheHostRejectsFailTheCall) {
    const sqInt actual = host.newForm32(3, 2, actualPixels);
    const sqInt background = host.newForm32(3, 2, backgroundPixels);
    const sqInt destination = host.newForm32(3, 2, std::vector<uint32_t>(6, 0xDEADBEEF));
    // A SmallInteger is no substitute for a Float threshold, even though 0 would be a usable
    // value.
    expectFailure(backgroundSubstraction, {actual, background, destination, integer(0)});
    expectFailure(backgroundSubstraction, {actual, integer(1), destination, number(0.0)});
    // A NaN width reads as 0, which empty bits would match.
    const sqInt empty = host.newForm32(0, 0, {});
    // The other two Forms are empty as well, so a count of 0 would agree with all three bits and
    // the length checks alone would not stop this call.
    const sqInt nanWide = host.newForm(host.newWords({}), number(std::nan("")), integer(2));
    expectFailure(backgroundSubstraction, {nanWide, empty, empty, number(0.0)});
    receiver = integer(7);
    expectFailure(backgroundSubstraction, {actual, background, destination, number(0.0)});
}

}  // namespace
