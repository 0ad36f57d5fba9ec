// SPDX-License-Identifier: MIT
#include "FuzzedFrame.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

namespace fuzz {

namespace {

using standinvm::Host;
using standinvm::Kind;

// Small enough that a call costs microseconds, large enough for rows of several strips of the row
// convolutions (256 pixels) and odd shapes.
constexpr size_t maxWords = 1100;
// Objects within objects, at most.
constexpr int maxDepth = 3;

// Doubles as the mark for "not a number object" in numericValue: comparisons with it are false, so
// extentValue can turn it into 0 with one range check.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

// Around the clamps, the truncations and the 32-bit and SmallInteger ranges.
const double specialDoubles[] = {
    0.0,           1.0,           -1.0,          0.5,           -0.5,          0.25,           2.0,
    -2.0,          0.99609375,    1.0 / 768,     -0.0,          nan,           -nan,           infinity,
    -infinity,     DBL_MAX,       -DBL_MAX,      DBL_MIN,       4.9e-324,      -4.9e-324,      1e-300,
    3.9,           -3.9,          255.0,         256.0,         2147483647.0,  2147483647.5,   2147483648.0,
    -2147483648.0, -2147483648.5, -2147483649.0, 4294967296.0,  1073741823.0,  1073741824.0,   65536.0,
    1e10,          -1e10,         1e300,         -1e300,        1e6,           123456.789,     -7.0,
};

// 1/9 and 1/25 are the weights of normalised 3x3 and 5x5 boxes and are inexact in binary. 1e-45f
// rounds to the smallest subnormal, and two weights of 3e38f already add up to infinity in single
// precision.
const float specialFloats[] = {
    0.0f,     1.0f,     -1.0f,    0.5f,    2.0f,     1.0f / 9, 1.0f / 25, -0.0f,    NAN,     -NAN,
    INFINITY, -INFINITY, FLT_MAX, -FLT_MAX, FLT_MIN, 1e-45f,   255.0f,    -255.0f,  1e20f,   -1e20f,
    4.0f,     -8.0f,    3e38f,    1e-30f,
};

const uint32_t specialPixels[] = {
    0x00000000, 0xFF000001, 0xFFFFFFFF, 0xFF000000, 0x00FFFFFF, 0xFF808080, 0x80808080,
    0x01010101, 0xFF010101, 0xFFFEFEFE, 0x00000001, 0xFFFF0000, 0xFF00FF00, 0xFF0000FF,
};

// Counts that pass the size check only with large or negative extents, or never.
const int32_t specialExtents[] = {1073741823, -1073741824, 65536, -65536, 46341, 32768, 1 << 20, -1, 1};
// Around the vector widths and the row convolutions' strips.
const int32_t wideExtents[] = {15, 16, 17, 31, 32, 33, 63, 64, 65, 255, 256, 257, 300, 511, 512, 513};

}  // namespace

// Drops the tag bit of a SmallInteger, so oop 7 gives 3. The host is asked whether it knows the
// oop before its kind is read, and whatever is neither a SmallInteger nor a Float gives NaN.
double numericValue(Host &host, sqInt oop) {
    if (Host::isSmallInteger(oop)) return oop >> 1;
    if (!host.knows(oop) || host.kindOf(oop) != Kind::Float) return nan;
    return host.object(oop, "numericValue")->floatValue;
}

// Truncates toward zero: 3.9 gives 3 and -3.9 gives -3. The check comes before the cast because
// converting an out-of-range double is undefined, and it is written negated so that NaN fails it
// too. 2147483647.5 is already out of range and gives 0.
int32_t extentValue(Host &host, sqInt oop) {
    const double value = numericValue(host, oop);
    if (!(value >= -2147483648.0 && value <= 2147483647.0)) return 0;
    return static_cast<int32_t>(value);
}

// Hands the oop back so that a creating call can be wrapped in place. What is recorded here is
// what madeBefore draws from; SmallIntegers and nil are returned without being recorded.
sqInt FuzzedFrame::remember(sqInt oop) {
    made_.push_back(oop);
    return oop;
}

// Mostly a few words, sometimes up to the most.
size_t FuzzedFrame::anyCount() { return choice(2) == 0 ? choice(41) : choice(maxWords + 1); }

// Lets one object turn up in several places, such as a matrix that is also a Form's bits. The
// empty case is split off because there is no index to choose.
sqInt FuzzedFrame::madeBefore() { return made_.empty() ? host_.nil() : made_[choice(made_.size())]; }

// Nesting starts at depth 0 for an argument. Both Form roles draw from the same generator, so
// source and destination can be the same Form.
sqInt FuzzedFrame::argument(Role role) {
    switch (role) {
        case Role::Form:
        case Role::WrittenForm: return form(0);
        case Role::Number: return number(0);
        case Role::Matrix3X3: return matrix(9, 0);
        case Role::Matrix5X5: return matrix(25, 0);
        case Role::None: break;
    }
    return host_.nil();
}

sqInt FuzzedFrame::receiver() {
    switch (choice(3)) {
        case 0: return remember(host_.newPointers({}));
        case 1: return madeBefore();
        default: return anyObject(0);
    }
}

// Reusing an entry of forms_ makes arguments overlap; until a first Form exists, that choice
// builds one instead.
sqInt FuzzedFrame::form(int depth) {
    switch (choice(3)) {
        case 0: return freshForm(depth);
        case 1: return forms_.empty() ? freshForm(depth) : forms_[choice(forms_.size())];
        default: return anyObject(depth);
    }
}

// The extents come first because bitsFor sizes the bits from them. The Form is recorded after its
// slots are filled, so nothing nested in it can refer back to it. Forms cut short are recorded in
// forms_ as well and can be drawn again later.
sqInt FuzzedFrame::freshForm(int depth) {
    const sqInt widthOop = extent(depth);
    const sqInt heightOop = extent(depth);
    const sqInt bitsOop = bitsFor(widthOop, heightOop, depth);
    std::vector<sqInt> slots{bitsOop, widthOop, heightOop, Host::smallInteger(32), host_.nil()};
    switch (choice(3)) {
        case 0: break;
        case 1: slots.resize(choice(slots.size())); break;  // too few slots to be a Form
        default:
            for (size_t extra = choice(3) + 1; extra > 0; --extra) slots.push_back(anyObject(depth + 1));
    }
    const sqInt formOop = remember(host_.newPointers(slots));
    forms_.push_back(formOop);
    return formOop;
}

sqInt FuzzedFrame::extent(int depth) {
    switch (choice(6)) {
        case 0: return Host::smallInteger(input_.ConsumeIntegralInRange<int32_t>(0, 12));
        case 1: return Host::smallInteger(-input_.ConsumeIntegralInRange<int32_t>(1, 12));
        case 2: return Host::smallInteger(choice(2) == 0 ? oneOf(specialExtents) : oneOf(wideExtents));
        case 3: {
            // Quarters added to a whole number: -12 + 0.75 is -11.25, which extentValue truncates
            // to -11, while -1 + 0.75 truncates to 0.
            const double fraction = choice(4) / 4.0;
            return remember(host_.newFloat(input_.ConsumeIntegralInRange<int32_t>(-12, 12) + fraction));
        }
        case 4: return remember(host_.newFloat(interestingDouble()));
        default: return anyObject(depth + 1);
    }
}

sqInt FuzzedFrame::bitsFor(sqInt widthOop, sqInt heightOop, int depth) {
    // Multiplied in 64 bits, since 46341 x 46341 is 2147488281, just past the 32-bit range. Two
    // negative extents give a positive count: -3 x -4 asks for 12 words.
    const int64_t expected = static_cast<int64_t>(extentValue(host_, widthOop)) * extentValue(host_, heightOop);
    // 300 x 3 = 900 words are made as asked; 300 x 4 = 1200 passes maxWords, so a count unrelated
    // to the extents is taken, as for a negative product.
    const size_t fitting = expected >= 0 && expected <= static_cast<int64_t>(maxWords) ? expected : anyCount();
    switch (choice(6)) {
        case 0: return remember(host_.newWords(pixelWords(fitting)));
        case 1: {  // a few words more or fewer
            // Signed, so that 1 word with an offset of -3 becomes -2 and is then raised to 0
            // rather than wrapping to a huge size.
            const int64_t off = static_cast<int64_t>(fitting) + input_.ConsumeIntegralInRange<int32_t>(-3, 3);
            return remember(host_.newWords(pixelWords(off < 0 ? 0 : static_cast<size_t>(off))));
        }
        // Four bytes per pixel, the same storage as the words would take, but in a byte object.
        // ConsumeBytes returns fewer once the input runs short.
        case 2: return remember(host_.newBytes(input_.ConsumeBytes<uint8_t>(4 * fitting)));
        case 3: return madeBefore();  // another Form's bits, a matrix, a Float...
        case 4: return Host::smallInteger(static_cast<int32_t>(fitting));
        default: return anyObject(depth + 1);
    }
}

sqInt FuzzedFrame::number(int depth) {
    switch (choice(4)) {
        case 0: return remember(host_.newFloat(interestingDouble()));
        case 1: return Host::smallInteger(input_.ConsumeIntegralInRange<int32_t>(-4, 4));  // the host rejects it
        case 2: return madeBefore();
        default: return anyObject(depth + 1);
    }
}

// slotCount is the count the primitive's matrix should have, 9 or 25.
sqInt FuzzedFrame::matrix(size_t slotCount, int depth) {
    switch (choice(5)) {
        case 0:
        case 1: {
            // The right size, or any size up to the larger matrix and beyond.
            const size_t count = choice(2) == 0 ? slotCount : choice(31);
            std::vector<float> weights(count);
            for (float &weight : weights) weight = interestingFloat();
            return remember(host_.newFloatArray(weights));
        }
        case 2: return remember(host_.newWords(pixelWords(slotCount)));  // a Bitmap read as weights
        case 3: return madeBefore();
        default: return anyObject(depth + 1);
    }
}

sqInt FuzzedFrame::anyObject(int depth) {
    // Ends the recursion: nested calls pass a greater depth, so an array made at depth 3 has nil
    // in all its slots.
    if (depth > maxDepth) return host_.nil();
    switch (choice(9)) {
        case 0: return host_.nil();
        // The whole 31-bit SmallInteger range; the largest, 2^30 - 1, still fits 32 bits once
        // tagged.
        case 1: return Host::smallInteger(input_.ConsumeIntegralInRange<int32_t>(-(1 << 30), (1 << 30) - 1));
        case 2: return remember(host_.newFloat(interestingDouble()));
        case 3: return remember(host_.newWords(pixelWords(anyCount())));
        case 4: return remember(host_.newBytes(input_.ConsumeBytes<uint8_t>(4 * anyCount())));
        case 5: {
            std::vector<sqInt> slots(choice(6));
            // The slots are filled before the array itself is made, so madeBefore cannot return
            // the array to its own slots.
            for (sqInt &slot : slots) slot = anyObject(depth + 1);
            return remember(host_.newPointers(slots));
        }
        case 6: return freshForm(depth + 1);
        case 7: return madeBefore();
        default: return remember(host_.newPointers({}));
    }
}

std::vector<uint32_t> FuzzedFrame::pixelWords(size_t count) {
    std::vector<uint32_t> words(count);
    switch (choice(4)) {
        case 0: {
            // Varied pixels from four bytes of input.
            uint32_t state = input_.ConsumeIntegral<uint32_t>() | 1u;
            // A xorshift generator: zero would stay zero, hence the lowest bit set in the seed,
            // and from a nonzero state it never reaches zero. State 1 becomes 0x2001, stays so
            // after the right shift, and ends as 0x00042021.
            for (uint32_t &word : words) {
                state ^= state << 13;
                state ^= state >> 17;
                state ^= state << 5;
                word = state;
            }
            break;
        }
        case 1:
            // Spends four input bytes per pixel, so the fuzzer can steer single pixels; past the
            // end of the input the words are 0.
            for (uint32_t &word : words) word = input_.ConsumeIntegral<uint32_t>();
            break;
        case 2: {
            const uint32_t pixel = oneOf(specialPixels);
            for (uint32_t &word : words) word = pixel;
            break;
        }
        default:
            for (uint32_t &word : words) word = oneOf(specialPixels);
    }
    return words;
}

double FuzzedFrame::interestingDouble() {
    switch (choice(4)) {
        case 0: return oneOf(specialDoubles);
        // Steps of 1/256 from -4 to 4, all exact in binary.
        case 1: return input_.ConsumeIntegralInRange<int32_t>(-1024, 1024) / 256.0;
        case 2: return static_cast<double>(input_.ConsumeIntegral<int32_t>());
        default: {
            // Any bit pattern at all, NaNs with odd payloads and subnormals included. memcpy
            // reinterprets the bits without breaking the aliasing rules.
            const uint64_t bits = input_.ConsumeIntegral<uint64_t>();
            double value;
            std::memcpy(&value, &bits, sizeof value);
            return value;
        }
    }
}

float FuzzedFrame::interestingFloat() {
    switch (choice(3)) {
        case 0: return oneOf(specialFloats);
        // Eighths from -8 to 8 are exact in a float, so sums of a few such weights carry no
        // rounding.
        case 1: return input_.ConsumeIntegralInRange<int32_t>(-64, 64) / 8.0f;
        default: {
            const uint32_t bits = input_.ConsumeIntegral<uint32_t>();
            float value;
            std::memcpy(&value, &bits, sizeof value);
            return value;
        }
    }
}

}  // namespace fuzz
