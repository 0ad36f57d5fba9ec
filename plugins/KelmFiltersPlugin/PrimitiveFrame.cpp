#include "PrimitiveFrame.h"

#include "KelmFiltersPlugin.h"

namespace kelm {

namespace {

// Bits, width and height.
constexpr sqInt formSlotCount = 3;

}  // namespace

sqInt fetchIntOrFloatofObject(sqInt index, sqInt oop) {
    const sqInt fieldOop = interpreterProxy->fetchPointerofObject(index, oop);
    if (isSmallInteger(fieldOop)) return fieldOop >> 1;
    const double floatValue = interpreterProxy->floatValueOf(fieldOop);
    if (floatValue >= -2147483648.0 && floatValue <= 2147483647.0) return static_cast<sqInt>(floatValue);
    interpreterProxy->primitiveFail();
    return 0;
}

bool isFormShaped(sqInt oop) {
    return !isSmallInteger(oop) && interpreterProxy->isPointers(oop) && interpreterProxy->slotSizeOf(oop) >= formSlotCount;
}

bool isWordObject(sqInt bitsOop) { return !isSmallInteger(bitsOop) && interpreterProxy->isWords(bitsOop) != 0; }

bool fetchBitsOf(sqInt formOop, sqInt *bitsOop) {
    if (!isFormShaped(formOop)) return false;
    *bitsOop = interpreterProxy->fetchPointerofObject(0, formOop);
    return true;
}

bool fetchWordBitsOf(sqInt formOop, sqInt *bitsOop) { return fetchBitsOf(formOop, bitsOop) && isWordObject(*bitsOop); }

void fetchExtentOf(sqInt formOop, int32_t *width, int32_t *height) {
    *width = fetchIntOrFloatofObject(1, formOop);
    *height = fetchIntOrFloatofObject(2, formOop);
}

bool holdsSlots(sqInt bitsOop, int64_t count) { return interpreterProxy->slotSizeOf(bitsOop) == count; }

uint32_t *pixelWordsOf(sqInt bitsOop) { return static_cast<uint32_t *>(interpreterProxy->firstIndexableField(bitsOop)); }

bool hostFlaggedFailure() { return interpreterProxy->failed() != 0; }

bool decodeForm(sqInt formOop, FormBits *form) {
    if (!fetchWordBitsOf(formOop, &form->bitsOop)) return false;
    fetchExtentOf(formOop, &form->width, &form->height);
    if (!holdsSlots(form->bitsOop, static_cast<int64_t>(form->width) * form->height)) return false;
    if (hostFlaggedFailure()) return false;
    form->bitsPtr = pixelWordsOf(form->bitsOop);
    return true;
}

sqInt failPrimitive() { return interpreterProxy->primitiveFail(); }

sqInt answerReceiver(sqInt argumentCount, sqInt receiverOop) {
    interpreterProxy->popthenPush(argumentCount + 1, receiverOop);
    return 1;
}

}  // namespace kelm
