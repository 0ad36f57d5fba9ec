// The steps every primitive takes: reading and checking its Forms, answering, failing.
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

inline bool isSmallInteger(sqInt oop) { return (oop & 1) != 0; }

// A Form's bits once the frame has accepted them.
struct FormBits {
    sqInt bitsOop;
    uint32_t *bitsPtr;
    int32_t width;
    int32_t height;
};

// Whether `oop` can be read as a Form: a pointer object with bits, width and height slots. Anything
// else, such as nil or a Bitmap passed by mistake, fails the primitive rather than have its memory
// read as slots.
bool isFormShaped(sqInt oop);

// Whether `bitsOop` is a word object; a SmallInteger is not, and is never handed to isWords.
bool isWordObject(sqInt bitsOop);

// The bits slot of `formOop`, unchecked; false if `formOop` is not Form-shaped.
bool fetchBitsOf(sqInt formOop, sqInt *bitsOop);

// The bits of `formOop` (Form-shaped, or the call fails), which must be a word object.
bool fetchWordBitsOf(sqInt formOop, sqInt *bitsOop);

// Width, then height, of `formOop`.
void fetchExtentOf(sqInt formOop, int32_t *width, int32_t *height);

// Whether `bitsOop` holds exactly `count` slots; a count outside the 32-bit range never matches.
bool holdsSlots(sqInt bitsOop, int64_t count);

uint32_t *pixelWordsOf(sqInt bitsOop);

// Whether the host flagged the call while a stack slot or a width was read (a SmallInteger where a
// Float belongs, say). Asked after the slots are read and again after the last check.
bool hostFlaggedFailure();

// Decodes the single Form of a primitive: bits, width, height, size check, host's flag, pointer.
bool decodeForm(sqInt formOop, FormBits *form);

// The failure convention: nothing written, the stack untouched.
sqInt failPrimitive();

// The result convention: the arguments and the receiver are replaced by the receiver.
sqInt answerReceiver(sqInt argumentCount, sqInt receiverOop);

}  // namespace kelm

#endif
