// SPDX-License-Identifier: MIT
#include "PrimitiveFrame.h"

#include "KelmFiltersPlugin.h"

namespace kelm {

namespace {

// Bits, width and height.
constexpr sqInt formSlotCount = 3;

bool isSmallInteger(sqInt oop) { return (oop & 1) != 0; }

// Whether `oop` can be read as a Form: a pointer object with bits, width and height slots. Anything
// else, such as nil or a Bitmap passed by mistake, fails the primitive rather than have its memory
// read as slots.
bool isFormShaped(sqInt oop) {
    return !isSmallInteger(oop) && interpreterProxy->isPointers(oop) && interpreterProxy->slotSizeOf(oop) >= formSlotCount;
}

// A SmallInteger is not a word object, and is never handed to isWords.
bool isWordObject(sqInt oop) { return !isSmallInteger(oop) && interpreterProxy->isWords(oop) != 0; }

// The bits slot of `formOop`, unchecked; false if `formOop` is not Form-shaped.
bool fetchBitsOf(sqInt formOop, sqInt *bitsOop) {
    if (!isFormShaped(formOop)) return false;
    *bitsOop = interpreterProxy->fetchPointerofObject(0, formOop);
    return true;
}

// Whether `oop` holds exactly `count` slots; a count outside the 32-bit range never matches.
bool holdsSlots(sqInt oop, int64_t count) { return interpreterProxy->slotSizeOf(oop) == count; }

bool decodeForms(const sqInt *formOops, int formCount, BitsCheck check, PrimitiveForms *forms) {
    for (int k = 0; k < formCount; ++k) {
        if (!fetchBitsOf(formOops[k], &forms->bitsOop[k])) return false;
        if (check == BitsCheck::asFetched && !isWordObject(forms->bitsOop[k])) return false;
    }
    if (check == BitsCheck::afterAllFetched) {
        for (int k = 0; k < formCount; ++k)
            if (!isWordObject(forms->bitsOop[k])) return false;
    }
    forms->width = fetchIntOrFloatofObject(1, formOops[0]);
    forms->height = fetchIntOrFloatofObject(2, formOops[0]);
    const int64_t pixelCount = static_cast<int64_t>(forms->width) * forms->height;
    for (int k = 0; k < formCount; ++k)
        if (!holdsSlots(forms->bitsOop[k], pixelCount)) return false;
    if (hostFlaggedFailure()) return false;
    // Equal to a slot count, so within the 32-bit range.
    forms->pixelCount = static_cast<int32_t>(pixelCount);
    for (int k = 0; k < formCount; ++k)
        forms->bitsPtr[k] = static_cast<uint32_t *>(interpreterProxy->firstIndexableField(forms->bitsOop[k]));
    return true;
}

}  // namespace

sqInt fetchIntOrFloatofObject(sqInt index, sqInt oop) {
    const sqInt fieldOop = interpreterProxy->fetchPointerofObject(index, oop);
    if (isSmallInteger(fieldOop)) return fieldOop >> 1;
    const double floatValue = interpreterProxy->floatValueOf(fieldOop);
    if (floatValue >= -2147483648.0 && floatValue <= 2147483647.0) return static_cast<sqInt>(floatValue);
    interpreterProxy->primitiveFail();
    return 0;
}

double stackNumber(sqInt index) { return interpreterProxy->stackFloatValue(index); }

sqInt stackObject(sqInt index) { return interpreterProxy->stackObjectValue(index); }

bool acceptForms(sqInt firstFormIndex, int formCount, BitsCheck check, PrimitiveForms *forms) {
    // Read from the top down, where the last Form of the send lies first.
    sqInt formOops[PrimitiveForms::maxCount] = {};
    for (int depth = 0; depth < formCount; ++depth) formOops[formCount - 1 - depth] = stackObject(firstFormIndex + depth);
    forms->receiverIndex = firstFormIndex + formCount;
    forms->receiverOop = stackObject(forms->receiverIndex);
    return !hostFlaggedFailure() && decodeForms(formOops, formCount, check, forms);
}

const void *acceptWordArgument(sqInt argumentOop, sqInt slotCount) {
    if (!isWordObject(argumentOop) || !holdsSlots(argumentOop, slotCount)) {
        interpreterProxy->primitiveFail();
        return nullptr;
    }
    return interpreterProxy->firstIndexableField(argumentOop);
}

bool hostFlaggedFailure() { return interpreterProxy->failed() != 0; }

sqInt failPrimitive() { return interpreterProxy->primitiveFail(); }

sqInt answerReceiver(const PrimitiveForms &forms) {
    interpreterProxy->popthenPush(forms.receiverIndex + 1, forms.receiverOop);
    return 1;
}

}  // namespace kelm
