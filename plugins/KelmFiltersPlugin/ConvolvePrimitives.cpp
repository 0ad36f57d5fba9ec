// SPDX-License-Identifier: MIT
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
    return static_cast<const float *>(acceptWordArgument(matrix, slotCount));
}

const float *loadArgumentMatrix3X3(sqInt matrix) { return loadArgumentMatrix(matrix, 9); }
const float *loadArgumentMatrix5X5(sqInt matrix) { return loadArgumentMatrix(matrix, 25); }

template <const float *(*loadMatrix)(sqInt), Kernel kernel, int32_t radius>
sqInt convolveForm() {
    // The matrix first, so that a rejected one leaves every other slot unread.
    const float *matrix = loadMatrix(stackObject(2));
    if (matrix == nullptr) return failPrimitive();
    const double koef = stackNumber(1);
    const double bias = stackNumber(0);
    // The source, then the destination, whose own extent is never read: any shape of the same pixel
    // count will do.
    PrimitiveForms forms;
    if (!acceptForms(3, 2, BitsCheck::asFetched, &forms)) return failPrimitive();
    const uint32_t *sourceBitsPtr = forms.bitsPtr[0];
    uint32_t *destBitsPtr = forms.bitsPtr[1];
    // In place the plain kernel's visiting order is part of the result; into another Form the row
    // loops give the same words faster.
    if (sourceBitsPtr == destBitsPtr)
        kernel(sourceBitsPtr, destBitsPtr, forms.width, forms.height, matrix, koef, bias);
    else
        runRowConvolution(machineLoop(rowConvolutionLevels<radius>), sourceBitsPtr, destBitsPtr, forms.width,
                          forms.height, 2 * radius + 1, matrix, koef, bias);
    return answerReceiver(forms);
}

}  // namespace

sqInt matrix3X3Multiplication(void) {
    return convolveForm<loadArgumentMatrix3X3, sourcedestwidthheightmatrix3X3koefbias, 1>();
}

sqInt matrix5X5Multiplication(void) {
    return convolveForm<loadArgumentMatrix5X5, sourcedestwidthheightmatrix5X5koefbias, 2>();
}
