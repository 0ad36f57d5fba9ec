// SPDX-License-Identifier: MIT
// Turns a fuzz input into the objects and the stack of one primitive call.
//
// Each argument is usually what its role asks for, and often not: Forms whose slots hold
// SmallIntegers, Floats of any value or other objects, bits of the right or wrong size and kind,
// negative, zero and wide extents, objects passed in several roles, matrices of any size and kind,
// and SmallIntegers or objects where a Float belongs. Every object is made in the stand-in host, each
// in its own allocation, and only ever refers to objects made before it. An empty input makes
// well-formed arguments. (Frames large enough for background subtraction's streamed stores would
// slow every run down a hundredfold; its tests cover them.)
#ifndef KELM_FUZZ_FUZZEDFRAME_H
#define KELM_FUZZ_FUZZEDFRAME_H

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <vector>

#include "StandInVm.h"

namespace fuzz {

enum class Role {
    None,         // past the last argument
    Form,         // a Form that is only read
    WrittenForm,  // the Form changed in place, or the destination
    Number,       // a Float
    Matrix3X3,    // a word object of 9 single-precision weights
    Matrix5X5,    // ... of 25
};

// The value of a SmallInteger or a Float, NaN for any other object.
double numericValue(standinvm::Host &host, sqInt oop);

// The integer that a Form's width or height slot holding `oop` reads as; 0 where reading it fails.
int32_t extentValue(standinvm::Host &host, sqInt oop);

class FuzzedFrame {
public:
    FuzzedFrame(standinvm::Host &host, FuzzedDataProvider &input) : host_(host), input_(input) {}

    // The receiver, then an object for each role, in the order of the send.
    template <typename Roles>
    std::vector<sqInt> make(const Roles &roles) {
        std::vector<sqInt> frame{receiver()};
        for (Role role : roles)
            if (role != Role::None) frame.push_back(argument(role));
        return frame;
    }

private:
    sqInt argument(Role role);
    sqInt receiver();
    sqInt form(int depth);
    sqInt freshForm(int depth);
    sqInt extent(int depth);
    sqInt bitsFor(sqInt widthOop, sqInt heightOop, int depth);
    sqInt number(int depth);
    sqInt matrix(size_t slotCount, int depth);
    sqInt anyObject(int depth);
    sqInt madeBefore();

    size_t anyCount();
    std::vector<uint32_t> pixelWords(size_t count);
    double interestingDouble();
    float interestingFloat();
    size_t choice(size_t count) { return input_.ConsumeIntegralInRange<size_t>(0, count - 1); }
    template <typename T, size_t N>
    T oneOf(const T (&values)[N]) { return values[choice(N)]; }
    sqInt remember(sqInt oop);

    standinvm::Host &host_;
    FuzzedDataProvider &input_;
    std::vector<sqInt> made_;   // every object made so far, for use in a later role
    std::vector<sqInt> forms_;  // the Forms among them
};

}  // namespace fuzz

#endif
