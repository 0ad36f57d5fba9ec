// The two convolutions: a source Form filtered into a destination Form of the same pixel count.
#include "KelmFiltersPlugin.h"
#include "PrimitiveFrame.h"
#include "convolve/Convolution.h"
#include "convolve/RowConvolution.h"

using namespace kelm;

namespace {

// The weights of `matrix`, a word object of exactly `slotCount` slots whose words are read as
// single-precision numbers; null if it is anything else. A failure the host flagged while the slot
// was read is left for the caller to report.
const float *loadArgumentMatrix(sqInt matrix, sqInt slotCount) {
    if (hostFlaggedFailure()) return nullptr;
    if (!isWordObject(matrix) || interpreterProxy->slotSizeOf(matrix) != slotCount) {
        interpreterProxy->primitiveFail();
        return nullptr;
    }
    return static_cast<const float *>(interpreterProxy->firstIndexableField(matrix));
}

const float *loadArgumentMatrix3X3(sqInt matrix) { return loadArgumentMatrix(matrix, 9); }
const float *loadArgumentMatrix5X5(sqInt matrix) { return loadArgumentMatrix(matrix, 25); }

template <const float *(*loadMatrix)(sqInt), Kernel kernel, int32_t radius>
sqInt convolveForm() {
    // The matrix first, so that a rejected one leaves every other slot unread.
    const sqInt matrix1 = interpreterProxy->stackObjectValue(2);
    const float *matrix = loadMatrix(matrix1);
    if (matrix == nullptr) return failPrimitive();
    const double koef = interpreterProxy->stackFloatValue(1);
    const double bias = interpreterProxy->stackFloatValue(0);
    const sqInt destFormOop = interpreterProxy->stackObjectValue(3);
    const sqInt sourceFormOop = interpreterProxy->stackObjectValue(4);
    const sqInt receiverOop = interpreterProxy->stackObjectValue(5);
    if (hostFlaggedFailure()) return failPrimitive();

    sqInt sourceBitsOop;
    sqInt destBitsOop;
    if (!fetchWordBitsOf(sourceFormOop, &sourceBitsOop)) return failPrimitive();
    if (!fetchWordBitsOf(destFormOop, &destBitsOop)) return failPrimitive();
    int32_t width;
    int32_t height;
    fetchExtentOf(sourceFormOop, &width, &height);
    // The destination's own extent is never read: any shape of the same pixel count will do.
    const int64_t pixelCount = static_cast<int64_t>(width) * height;
    if (!holdsSlots(sourceBitsOop, pixelCount)) return failPrimitive();
    if (!holdsSlots(destBitsOop, pixelCount)) return failPrimitive();
    if (hostFlaggedFailure()) return failPrimitive();

    const uint32_t *sourceBitsPtr = pixelWordsOf(sourceBitsOop);
    uint32_t *destBitsPtr = pixelWordsOf(destBitsOop);
    // In place the plain kernel's visiting order is part of the result; into another Form the row
    // loops give the same words faster.
    if (sourceBitsPtr == destBitsPtr)
        kernel(sourceBitsPtr, destBitsPtr, width, height, matrix, koef, bias);
    else
        machineLoop(rowConvolutionLevels<radius>)(sourceBitsPtr, destBitsPtr, width, height, matrix, koef, bias);
    return answerReceiver(5, receiverOop);
}

}  // namespace

sqInt matrix3X3Multiplication(void) {
    return convolveForm<loadArgumentMatrix3X3, sourcedestwidthheightmatrix3X3koefbias, 1>();
}

sqInt matrix5X5Multiplication(void) {
    return convolveForm<loadArgumentMatrix5X5, sourcedestwidthheightmatrix5X5koefbias, 2>();
}
