// SPDX-License-Identifier: MIT
// The steps every primitive takes: reading its stack slots, reading and checking its Forms and any
// argument object, answering, failing. The primitives reach the VM only through these.
//
// A primitive reads all its stack slots first, then decodes its Forms, and only once every check has
// passed takes pointers to their pixel words; so a failed call writes nothing and leaves the stack as
// it was.
#ifndef KELM_PRIMITIVEFRAME_H
#define KELM_PRIMITIVEFRAME_H

#include <cstdint>

#include "sqVirtualMachine.h"

namespace kelm {

// Named slot `index` of `oop` as an integer: a SmallInteger's value, or a Float in the 32-bit range
// truncated toward zero. Any other Float flags the call as failed and answers 0.
sqInt fetchIntOrFloatofObject(sqInt index, sqInt oop);

int msg(const char *s);
void halt();

// A numeric argument (a Float, or the call is flagged as failed) and an object argument.
double stackNumber(sqInt index);
sqInt stackObject(sqInt index);

// When the bits of a primitive's Forms are checked for being word objects: each as soon as it is
// fetched, or all of them once every Form's bits have been fetched.
enum class BitsCheck { asFetched, afterAllFetched };

// The Forms of a primitive, in the order of the send, and its receiver, once the frame has accepted
// them. The first Form gives the extent; the others hold as many words, whatever their own width and
// height slots say.
struct PrimitiveForms {
    static constexpr int maxCount = 3;
    sqInt receiverIndex;  // the number of arguments
    sqInt receiverOop;
    int32_t width;
    int32_t height;
    int32_t pixelCount;
    sqInt bitsOop[maxCount];
    uint32_t *bitsPtr[maxCount];
};

// Reads the `formCount` Forms (at most maxCount) and the receiver: the last Form of the send at stack
// index `firstFormIndex`, the others below it, the receiver below the first Form. Then,
// unless the host flagged the call while a stack slot was read, decodes the Forms. False when anything
// is rejected; the caller then fails.
//
// The order of the proxy calls is part of each primitive's contract, and the tests hold it: change
// none of it. Forms and receiver are read top down, then the host's flag is asked; each Form's shape
// is checked and its bits fetched, in the order of the send; `check` says whether each Form's bits are
// checked for being words before the next Form's are fetched (the convolutions, the one-Form
// primitives) or only once all are fetched (background subtraction); then the first Form's width and
// height, each Form's word count, the host's flag again, and last the pixel pointers.
bool acceptForms(sqInt firstFormIndex, int formCount, BitsCheck check, PrimitiveForms *forms);

// The words of an argument object that must be a word object of exactly `slotCount` slots, or null,
// with the call flagged as failed, if it is anything else.
const void *acceptWordArgument(sqInt argumentOop, sqInt slotCount);

// Whether the host flagged the call while a stack slot or a width was read (a SmallInteger where a
// Float belongs, say).
bool hostFlaggedFailure();

// The failure convention: nothing written, the stack untouched.
sqInt failPrimitive();

// The result convention: the arguments and the receiver are replaced by the receiver.
sqInt answerReceiver(const PrimitiveForms &forms);

}  // namespace kelm

#endif
