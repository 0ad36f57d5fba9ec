// SPDX-License-Identifier: MIT
// Brightness and contrast over a Form, in place: the contrast first, then the brightness, on every word.
#include "KelmFiltersPlugin.h"
#include "PrimitiveFrame.h"
#include "adjust/AdjustTables.h"

using namespace kelm;

// The last argument of the send lies on top of the stack, so contrast is at index 0, brightness at
// 1, the Form at 2 and the receiver at 3.
sqInt adjustBrightnessAndContrast(void) {
    const double contrast = stackNumber(0);
    const double brightness = stackNumber(1);
    PrimitiveForms forms;
    // A number that could not be read has only flagged the call so far; this check turns the flag
    // into a failure before any pixel is written.
    if (!acceptForms(2, 1, BitsCheck::asFetched, &forms)) return failPrimitive();
    const double clampedBrightness = clampedToUnitRange(brightness);
    const double clampedContrast = clampedToUnitRange(contrast);
    adjustPixelsFast(forms.bitsPtr[0], forms.pixelCount, uniformAdjustment(clampedContrast, clampedBrightness));
    return answerReceiver(forms);
}

sqInt adjustRBGBrightnessAndContrast(void) {
    const double blueContrast = stackNumber(0);
    const double greenContrast = stackNumber(1);
    const double redContrast = stackNumber(2);
    const double blueBrightness = stackNumber(3);
    const double greenBrightness = stackNumber(4);
    const double redBrightness = stackNumber(5);
    PrimitiveForms forms;
    // Six numbers lie above the Form, hence index 6; the receiver is then at 7, and answering pops
    // eight slots.
    if (!acceptForms(6, 1, BitsCheck::asFetched, &forms)) return failPrimitive();
    // Contrasts come before brightnesses here, red first, the reverse of the stack reads; all six
    // are doubles, so the compiler would accept a swapped pair.
    const ColorAdjustment adjustment =
        channelAdjustment(clampedToUnitRange(redContrast), clampedToUnitRange(greenContrast),
                          clampedToUnitRange(blueContrast), clampedToUnitRange(redBrightness),
                          clampedToUnitRange(greenBrightness), clampedToUnitRange(blueBrightness));
    adjustPixelsFast(forms.bitsPtr[0], forms.pixelCount, adjustment);
    return answerReceiver(forms);
}
