// Background subtraction of an actual Form against a background Form into a destination Form.
#include "KelmFiltersPlugin.h"
#include "PrimitiveFrame.h"
#include "effects/BackgroundSubtraction.h"

using namespace kelm;

sqInt backgroundSubstraction(void) {
    const double threshold = interpreterProxy->stackFloatValue(0);
    const sqInt destinationFormOop = interpreterProxy->stackObjectValue(1);
    const sqInt backgroundFormOop = interpreterProxy->stackObjectValue(2);
    const sqInt actualFormOop = interpreterProxy->stackObjectValue(3);
    const sqInt receiverOop = interpreterProxy->stackObjectValue(4);
    if (hostFlaggedFailure()) return failPrimitive();

    // All three bits are fetched before any is checked.
    sqInt actualBitsOop;
    sqInt backgroundBitsOop;
    sqInt destinationBitsOop;
    if (!fetchBitsOf(actualFormOop, &actualBitsOop)) return failPrimitive();
    if (!fetchBitsOf(backgroundFormOop, &backgroundBitsOop)) return failPrimitive();
    if (!fetchBitsOf(destinationFormOop, &destinationBitsOop)) return failPrimitive();
    if (!isWordObject(actualBitsOop)) return failPrimitive();
    if (!isWordObject(backgroundBitsOop)) return failPrimitive();
    if (!isWordObject(destinationBitsOop)) return failPrimitive();

    // Only the actual Form's extent is read; the other two are compared with it word for word.
    int32_t width;
    int32_t height;
    fetchExtentOf(actualFormOop, &width, &height);
    const int64_t expectedSize = static_cast<int64_t>(width) * height;
    if (!holdsSlots(actualBitsOop, expectedSize)) return failPrimitive();
    if (!holdsSlots(backgroundBitsOop, expectedSize)) return failPrimitive();
    if (!holdsSlots(destinationBitsOop, expectedSize)) return failPrimitive();
    if (hostFlaggedFailure()) return failPrimitive();

    const uint32_t *actualBitsPtr = pixelWordsOf(actualBitsOop);
    const uint32_t *backgroundBitsPtr = pixelWordsOf(backgroundBitsOop);
    uint32_t *destinationBitsPtr = pixelWordsOf(destinationBitsOop);
    keepForegroundFast(actualBitsPtr, backgroundBitsPtr, destinationBitsPtr, static_cast<int32_t>(expectedSize), threshold);
    return answerReceiver(4, receiverOop);
}
