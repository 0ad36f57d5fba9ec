// SPDX-License-Identifier: MIT
// Binding, the module name, and the checks every primitive makes of its Form.
#include <cmath>
#include <cstdlib>
#include <limits>

#include "PrimitiveFrame.h"
#include "PrimitiveTest.h"

namespace {

using standinvm::Host;

// Here result is what setInterpreter must answer for the version the Host reports.
// minorVersionCalls is 0 where the major number alone settles the refusal: for 2.9 the minor is
// not asked for at all.
struct BindingCase {
    sqInt major, minor, result;
    int minorVersionCalls;
};

class BindingTest : public ::testing::TestWithParam<BindingCase> {};

TEST_P(BindingTest, AcceptsMajorOneFromMinorFive) {
    const BindingCase c = GetParam();
    Host host(c.major, c.minor);
    EXPECT_EQ(setInterpreter(host.record()), c.result);
    EXPECT_EQ(interpreterProxy, host.record()) << "the record is kept whatever the outcome";
    EXPECT_EQ(host.callCount("majorVersion"), 1);
    EXPECT_EQ(host.callCount("minorVersion"), c.minorVersionCalls);
}

// 5 is the lowest minor accepted, so 1.4 sits just below the limit. The row with minor -1 holds
// the comparison to signed numbers: taken as unsigned, -1 would be huge and pass.
INSTANTIATE_TEST_SUITE_P(Versions, BindingTest,
                         ::testing::Values(BindingCase{1, 5, 1, 1}, BindingCase{1, 9, 1, 1}, BindingCase{1, 4, 0, 1},
                                           BindingCase{1, -1, 0, 1}, BindingCase{2, 9, 0, 0},
                                           BindingCase{0, 9, 0, 0}));

// The whole string is compared, and the msg test below spells it out again, so a change of name
// has to be made in both places.
TEST(ModuleTest, NameIsTheOneTheVmLooksFor) {
    EXPECT_STREQ(getModuleName(), "KelmFiltersPlugin 16 February 2004 (e)");
}

TEST(ModuleTest, MsgWritesTheModuleNameAndTheTextToStandardError) {
    ::testing::internal::CaptureStderr();
    // The capture has to be running before msg writes. The result counts the characters written,
    // leading newline included, and the text ends without a newline.
    const int written = kelm::msg("hello");
    const std::string text = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(text, "\nKelmFiltersPlugin 16 February 2004 (e): hello");
    EXPECT_EQ(written, static_cast<int>(text.size()));
}

struct SlotCase {
    const char *name;
    bool isFloat;
    // Rows with isFloat false have this cast to int32_t and made a small integer, so there it must
    // be a whole number from -1073741824 to 1073741823.
    double value;
    sqInt expected;
    bool fails;
};

// PrimitiveTest already brings the ::testing::Test base, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second such base.
class FetchIntOrFloatTest : public PrimitiveTest, public ::testing::WithParamInterface<SlotCase> {};

TEST_P(FetchIntOrFloatTest, ReadsSmallIntegersAndFloatsInRange) {
    const SlotCase c = GetParam();
    const sqInt slot = c.isFloat ? host.newFloat(c.value) : Host::smallInteger(static_cast<int32_t>(c.value));
    // The value sits in slot 1 behind a nil, so a read from slot 0 would meet nil instead.
    const sqInt object = host.newPointers({host.nil(), slot});
    // Empties the call log, so that the counts below cover the single read and nothing from the
    // set-up.
    host.clearCalls();
    EXPECT_EQ(kelm::fetchIntOrFloatofObject(1, object), c.expected);
    EXPECT_EQ(host.failureFlagged(), c.fails);
    // The read flags a failure but never asks for the flag itself; that is left to its caller. A
    // small integer is decoded without a floatValueOf call.
    EXPECT_EQ(host.callCount("failed"), 0);
    EXPECT_EQ(host.callCount("floatValueOf"), c.isFloat ? 1 : 0);
}

const double nan = std::numeric_limits<double>::quiet_NaN();
const double infinity = std::numeric_limits<double>::infinity();

// Fractions are cut towards zero, so 3.9 gives 3 and -3.9 gives -3. The range is tested before the
// cut: 2147483647.5 fails although cutting it would give a value that fits. INT32_MIN is a proper
// result here, not a sign of failure; a failed read answers 0 and sets the flag.
INSTANTIATE_TEST_SUITE_P(
    Values, FetchIntOrFloatTest,
    ::testing::Values(SlotCase{"SmallMinus5", false, -5, -5, false},
                      SlotCase{"SmallLargest", false, 1073741823, 1073741823, false},
                      SlotCase{"SmallSmallest", false, -1073741824, -1073741824, false},
                      SlotCase{"Float3_9", true, 3.9, 3, false}, SlotCase{"FloatMinus3_9", true, -3.9, -3, false},
                      SlotCase{"FloatTop", true, 2147483647.0, 2147483647, false},
                      SlotCase{"FloatBottom", true, -2147483648.0, INT32_MIN, false},
                      SlotCase{"FloatAboveTop", true, 2147483648.0, 0, true},
                      SlotCase{"FloatJustAboveTop", true, 2147483647.5, 0, true},
                      SlotCase{"FloatBelowBottom", true, -2147483649.0, 0, true},
                      SlotCase{"FloatNaN", true, nan, 0, true}, SlotCase{"FloatInfinity", true, -infinity, 0, true}),
    [](const auto &info) { return std::string(info.param.name); });

// The frame as every primitive with a single Form applies it. Each entry gives the primitive and the
// arguments that follow its Form.
struct OneFormPrimitive {
    const char *name;
    sqInt (*primitive)();
    // Pushed in this order after the Form, so the last one is on top of the stack at slot 0. Empty
    // for a primitive that takes nothing but its Form.
    std::vector<double> numbers;
};

// Each test below runs once per primitive in the table at the end of the fixture. argumentsFor
// puts the Form under test in front of that primitive's numbers, which must be ones it accepts, so
// that a failure can be put down to the Form.
class OneFormFrameTest : public PrimitiveTest, public ::testing::WithParamInterface<OneFormPrimitive> {
protected:
    std::vector<sqInt> argumentsFor(sqInt formOop) {
        std::vector<sqInt> arguments{formOop};
        for (double value : GetParam().numbers) arguments.push_back(number(value));
        return arguments;
    }
    void expectSuccessOn(sqInt formOop) { expectSuccess(GetParam().primitive, argumentsFor(formOop)); }
    void expectFailureOn(sqInt formOop) { expectFailure(GetParam().primitive, argumentsFor(formOop)); }

    // Must stay at twelve words: the tests use it as a 4 x 3 Form, and make wrong sizes by
    // dropping or adding one word.
    const std::vector<uint32_t> twelvePixels{0xFF102030, 0xFFFFFFFF, 0, 0xFF000001, 0x80808080, 0xFF0000FF,
                                             0xFF00FF00, 0xFFFF0000, 0x12345678, 0xFF7F7F7F, 0xFF010101, 0xFFFEFEFE};
};

// The one slot fetched is slot 0, the bits. A small integer there is not an object, so it has to
// be refused before isWords is asked about it.
TEST_P(OneFormFrameTest, BitsThatAreASmallIntegerFailBeforeIsWords) {
    expectFailureOn(host.newForm(integer(7), integer(1), integer(1)));
    EXPECT_EQ(host.callCount("isWords"), 0);
    EXPECT_EQ(host.callCount("floatValueOf"), 0);
    EXPECT_EQ(host.callCount("fetchPointerofObject"), 1) << "width and height are not read";
}

TEST_P(OneFormFrameTest, ByteBitsFailAtIsWords) {
    // 48 bytes is just the room that 4 x 3 pixels of four bytes need, so the kind of the bits is
    // what fails here and not their size.
    expectFailureOn(host.newForm(host.newBytes(std::vector<uint8_t>(48, 7)), integer(4), integer(3)));
    EXPECT_EQ(host.callCount("isWords"), 1);
    EXPECT_EQ(host.callCount("fetchPointerofObject"), 1) << "width and height are not read";
}

// The size must be equal, not merely large enough: 4 x 3 needs 12 words, and both 11 and 13 are
// refused.
TEST_P(OneFormFrameTest, BitsOfAnotherSizeFailAndStayUnchanged) {
    std::vector<uint32_t> eleven(twelvePixels.begin(), twelvePixels.end() - 1);
    expectFailureOn(host.newForm32(4, 3, eleven));
    std::vector<uint32_t> thirteen = twelvePixels;
    thirteen.push_back(0xFF102030);
    expectFailureOn(host.newForm32(4, 3, thirteen));
}

TEST_P(OneFormFrameTest, TheProductOfWidthAndHeightIsTakenExactly) {
    // 65536 x 65536 wraps to 0 in 32 bits, which would match empty bits.
    expectFailureOn(host.newForm(host.newWords({}), number(65536.0), number(65536.0)));
    // -2147483648 x 2 is -4294967296, which wraps to 0 in 32 bits as well. The width has to be a
    // Float because it lies below the smallest small integer.
    expectFailureOn(host.newForm(host.newWords({}), number(-2147483648.0), integer(2)));
}

TEST_P(OneFormFrameTest, ObjectsThatAreNotFormsFail) {
    expectFailureOn(host.nil());
    expectFailureOn(integer(3));
    expectFailureOn(host.newWords(twelvePixels));
    expectFailureOn(host.newBytes({'a', 'b', 'c'}));
    // Slot 0 holds good bits and slot 1 a matching width, but there is no slot 2 for the height.
    // The slot count has to be checked before the height is fetched.
    expectFailureOn(host.newPointers({host.newWords({1}), integer(1)}));
    expectFailureOn(number(1.0));
}

TEST_P(OneFormFrameTest, AFailureFlaggedWhileTheWidthIsReadFailsTheCall) {
    // A NaN width reads as 0, which matches empty bits; the host's flag still fails the call.
    expectFailureOn(host.newForm(host.newWords({}), number(nan), integer(3)));
    // Here the width is a true 0, so the product is 0 whatever the height reads as. The size check
    // passes, and the flag raised by the infinite height is what fails the call.
    expectFailureOn(host.newForm(host.newWords({}), integer(0), number(infinity)));
}

// 0 x 5 and 7 x 0 both give 0, which equals the size of the empty bits, so the call succeeds. The
// address of the pixels is asked for even though there are none.
TEST_P(OneFormFrameTest, AnEmptyFormIsAnsweredUntouched) {
    expectSuccessOn(host.newForm32(0, 5, {}));
    expectSuccessOn(host.newForm32(7, 0, {}));
    EXPECT_EQ(host.callCount("firstIndexableField"), 1);
}

TEST_P(OneFormFrameTest, FloatExtentsActAsIntegers) {
    const sqInt withIntegers = host.newForm32(4, 3, twelvePixels);
    // The height 3.9 is cut to 3, so the product is 12 and matches the bits.
    const sqInt withFloats = host.newForm(host.newWords(twelvePixels), number(4.0), number(3.9));
    std::srand(11);
    expectSuccessOn(withIntegers);
    // Seeding again restarts the std::rand sequence. Without it, a primitive that draws from the
    // sequence would go on from where the first run stopped, and the two Forms could differ.
    std::srand(11);
    expectSuccessOn(withFloats);
    EXPECT_EQ(host.pixels(withIntegers), host.pixels(withFloats));
}

// A row of one 16-bit pixel is padded to a full 32-bit word, so three rows take three words, the
// same as 1 x 3. The check compares that product with the word count and never fetches the depth
// slot.
TEST_P(OneFormFrameTest, AFormOnePixelWidePassesWhateverItsDepth) {
    const sqInt form = host.newForm(host.newWords({0xFF102030, 0xFFFFFFFF, 0}), integer(1), integer(3), integer(16));
    expectSuccessOn(form);
}

// The sign of each extent is not looked at, only the product: -2 x -2 is 4, the number of words
// given.
TEST_P(OneFormFrameTest, NegativeWidthAndHeightWhoseProductFitsPass) {
    expectSuccessOn(host.newForm32(-2, -2, {0xFF102030, 0xFFFFFFFF, 0, 0xFF000001}));
}

TEST_P(OneFormFrameTest, ASmallIntegerWhereAnObjectBelongsFails) {
    // The receiver slot, read last: the host flags it, and nothing may be written.
    std::vector<sqInt> frame{integer(1), host.newForm32(4, 3, twelvePixels)};
    for (double value : GetParam().numbers) frame.push_back(number(value));
    // Taken once the frame is complete, because the Form and the numbers are themselves new
    // objects and would show up as a difference.
    const auto before = host.snapshot();
    EXPECT_EQ(host.call(GetParam().primitive, frame), kFailResult);
    // A failed primitive leaves its receiver and arguments on the stack, where the method's
    // fallback code needs them.
    EXPECT_EQ(host.stack(), frame);
    EXPECT_TRUE(host.snapshot() == before);
}

TEST_P(OneFormFrameTest, ASmallIntegerWhereAFloatBelongsFails) {
    // Without numbers the last argument is the Form itself, and the replacement below would test
    // something else. Unlike a Form's width and height, a numeric argument must be a Float; a
    // small integer is not converted.
    if (GetParam().numbers.empty()) GTEST_SKIP() << "no numeric argument";
    std::vector<sqInt> arguments = argumentsFor(host.newForm32(4, 3, twelvePixels));
    arguments.back() = integer(1);
    expectFailure(GetParam().primitive, arguments);
}

// For melt, with one number, the log reads stackFloatValue 0, stackObjectValue 1 for the Form,
// stackObjectValue 2 for the receiver, and so on to popthenPush 3, which drops all three and
// pushes the receiver back.
TEST_P(OneFormFrameTest, MakesItsProxyCallsInOneOrder) {
    // The stack from the top, the host's flag; the Form's shape, its bits, their kind, its extent,
    // the bits' size, the flag again; then the pixels and the answer.
    const sqInt form = host.newForm32(4, 3, twelvePixels);
    const sqInt bits = host.bitsOf(form);
    expectSuccessOn(form);
    const auto call = [](const std::string &name, std::vector<sqInt> arguments) {
        std::string text = name;
        for (sqInt argument : arguments) text += " " + std::to_string(argument);
        return text;
    };
    const auto numberCount = static_cast<sqInt>(GetParam().numbers.size());
    std::vector<std::string> expected;
    for (sqInt slot = 0; slot < numberCount; ++slot) expected.push_back(call("stackFloatValue", {slot}));
    for (const std::string &step :
         {call("stackObjectValue", {numberCount}), call("stackObjectValue", {numberCount + 1}), call("failed", {}),
          call("isPointers", {form}), call("slotSizeOf", {form}), call("fetchPointerofObject", {0, form}),
          call("isWords", {bits}), call("fetchPointerofObject", {1, form}), call("fetchPointerofObject", {2, form}),
          call("slotSizeOf", {bits}), call("failed", {}), call("firstIndexableField", {bits}),
          call("popthenPush", {numberCount + 2, receiver})})
        expected.push_back(step);
    std::vector<std::string> made;
    for (const standinvm::Call &c : host.calls()) {
        std::vector<sqInt> arguments(c.arguments.begin(), c.arguments.end());
        made.push_back(call(c.name, arguments));
    }
    EXPECT_EQ(made, expected);
}

// A new primitive with a single Form gets all the tests above by gaining a row here. The rows
// cover zero, one, two and six numbers, which shifts the Form's stack slot accordingly.
INSTANTIATE_TEST_SUITE_P(Primitives, OneFormFrameTest,
                         ::testing::Values(OneFormPrimitive{"adjustBrightnessAndContrast",
                                                            adjustBrightnessAndContrast,
                                                            {0.25, -0.5}},
                                           OneFormPrimitive{"adjustRBGBrightnessAndContrast",
                                                            adjustRBGBrightnessAndContrast,
                                                            {0.25, -0.1, 0.3, -0.5, 0.2, 1}},
                                           OneFormPrimitive{"oldBWTV", oldBWTV, {}},
                                           OneFormPrimitive{"oldColorTV", oldColorTV, {}},
                                           OneFormPrimitive{"melt", melt, {3.0}}),
                         [](const auto &info) { return std::string(info.param.name); });

// Every proxy call of a successful call, in order: which slots are read when, and when each Form's
// bits are checked, is what the VM and the tests of each primitive see.
struct CallOrderCase {
    const char *name;
    sqInt (*primitive)();
    // matrixSlots is the number of weights, 9 or 25, and 0 means that no matrix is pushed.
    int forms, numbers, matrixSlots;  // the arguments: Forms, then a matrix if any, then numbers
    std::vector<std::string> calls;
};

// What follows the stack reads in a primitive with one Form. The first failed call guards the
// arguments, the second the Form's extent and size, and only then is the pixels' address taken.
const std::vector<std::string> oneFormFrame{"failed", "isPointers", "slotSizeOf", "fetchPointerofObject", "isWords",
                                            "fetchPointerofObject", "fetchPointerofObject", "slotSizeOf", "failed",
                                            "firstIndexableField", "popthenPush"};

// The reads are taken by value, so the frame is appended to a copy and the shared oneFormFrame
// stays as it is for the next row.
std::vector<std::string> afterReads(std::vector<std::string> reads, const std::vector<std::string> &frame) {
    reads.insert(reads.end(), frame.begin(), frame.end());
    return reads;
}

std::vector<std::string> repeated(const char *name, int count) { return std::vector<std::string>(count, name); }

// The matrix is fetched, checked and addressed before the other arguments are read. Each Form's
// bits are checked before the next Form is touched. Width and height are fetched once for the
// pair, while both sizes are asked for. The number of weights changes none of this, so both
// convolutions share the list.
const std::vector<std::string> convolutionCalls{
    "stackObjectValue", "failed", "isWords", "slotSizeOf", "firstIndexableField",  // the matrix
    "stackFloatValue", "stackFloatValue", "stackObjectValue", "stackObjectValue", "stackObjectValue", "failed",
    "isPointers", "slotSizeOf", "fetchPointerofObject", "isWords",  // the source
    "isPointers", "slotSizeOf", "fetchPointerofObject", "isWords",  // the destination
    "fetchPointerofObject", "fetchPointerofObject", "slotSizeOf", "slotSizeOf", "failed",
    "firstIndexableField", "firstIndexableField", "popthenPush"};

class CallOrderTest : public PrimitiveTest, public ::testing::WithParamInterface<CallOrderCase> {};

TEST_P(CallOrderTest, MakesTheProxyCallsInItsOrder) {
    const CallOrderCase &c = GetParam();
    std::vector<sqInt> arguments;
    for (int k = 0; k < c.forms; ++k) arguments.push_back(host.newForm32(2, 1, {0xFF102030, 0xFF405060}));
    if (c.matrixSlots > 0) {
        std::vector<float> identity(c.matrixSlots, 0.0f);
        // The middle weight is the centre of the square: index 4 of 9, or 12 of 25.
        identity[c.matrixSlots / 2] = 1.0f;
        arguments.push_back(host.newFloatArray(identity));
    }
    for (int k = 0; k < c.numbers; ++k) arguments.push_back(number(k == 0 && c.matrixSlots > 0 ? 1.0 : 0.25));
    expectSuccess(c.primitive, arguments);
    EXPECT_EQ(host.callNames(), c.calls);
}

INSTANTIATE_TEST_SUITE_P(
    Primitives, CallOrderTest,
    ::testing::Values(
        CallOrderCase{"adjustBrightnessAndContrast", adjustBrightnessAndContrast, 1, 2, 0,
                      afterReads({"stackFloatValue", "stackFloatValue", "stackObjectValue", "stackObjectValue"},
                                 oneFormFrame)},
        CallOrderCase{"adjustRBGBrightnessAndContrast", adjustRBGBrightnessAndContrast, 1, 6, 0,
                      afterReads(afterReads(repeated("stackFloatValue", 6), repeated("stackObjectValue", 2)),
                                 oneFormFrame)},
        CallOrderCase{"melt", melt, 1, 1, 0,
                      afterReads({"stackFloatValue", "stackObjectValue", "stackObjectValue"}, oneFormFrame)},
        CallOrderCase{"oldBWTV", oldBWTV, 1, 0, 0, afterReads(repeated("stackObjectValue", 2), oneFormFrame)},
        CallOrderCase{"oldColorTV", oldColorTV, 1, 0, 0, afterReads(repeated("stackObjectValue", 2), oneFormFrame)},
        CallOrderCase{"matrix3X3Multiplication", matrix3X3Multiplication, 2, 2, 9, convolutionCalls},
        CallOrderCase{"matrix5X5Multiplication", matrix5X5Multiplication, 2, 2, 25, convolutionCalls},
        CallOrderCase{"backgroundSubstraction", backgroundSubstraction, 3, 1, 0,
                      {"stackFloatValue", "stackObjectValue", "stackObjectValue", "stackObjectValue",
                       "stackObjectValue", "failed",
                       "isPointers", "slotSizeOf", "fetchPointerofObject",  // all three bits fetched first
                       "isPointers", "slotSizeOf", "fetchPointerofObject",
                       "isPointers", "slotSizeOf", "fetchPointerofObject",
                       "isWords", "isWords", "isWords",  // then checked
                       "fetchPointerofObject", "fetchPointerofObject", "slotSizeOf", "slotSizeOf", "slotSizeOf",
                       "failed", "firstIndexableField", "firstIndexableField", "firstIndexableField",
                       "popthenPush"}}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
