// SPDX-License-Identifier: MIT
// Background subtraction of an actual Form against a background Form into a destination Form.
#include "KelmFiltersPlugin.h"
#include "PrimitiveFrame.h"
#include "effects/BackgroundSubtraction.h"

using namespace kelm;

sqInt backgroundSubstraction(void) {
    const double threshold = stackNumber(0);
    // The actual Form, the background and the destination; only the actual Form's extent is read,
    // the other two are compared with it word for word. All three bits are fetched before any is
    // checked.
    PrimitiveForms forms;
    if (!acceptForms(1, 3, BitsCheck::afterAllFetched, &forms)) return failPrimitive();
    keepForegroundFast(forms.bitsPtr[0], forms.bitsPtr[1], forms.bitsPtr[2], forms.pixelCount, threshold);
    return answerReceiver(forms);
}
