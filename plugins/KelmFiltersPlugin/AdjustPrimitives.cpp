// Brightness and contrast over a Form, in place: the contrast first, then the brightness, on every word.
#include "KelmFiltersPlugin.h"
#include "PrimitiveFrame.h"
#include "adjust/AdjustTables.h"

using namespace kelm;

sqInt adjustBrightnessAndContrast(void) {
    const double contrast = interpreterProxy->stackFloatValue(0);
    const double brightness = interpreterProxy->stackFloatValue(1);
    const sqInt formOop = interpreterProxy->stackObjectValue(2);
    const sqInt receiverOop = interpreterProxy->stackObjectValue(3);
    FormBits form;
    if (hostFlaggedFailure() || !decodeForm(formOop, &form)) return failPrimitive();
    const double clampedBrightness = clampedToUnitRange(brightness);
    const double clampedContrast = clampedToUnitRange(contrast);
    adjustPixelsFast(form.bitsPtr, form.width * form.height, uniformAdjustment(clampedContrast, clampedBrightness));
    return answerReceiver(3, receiverOop);
}

sqInt adjustRBGBrightnessAndContrast(void) {
    const double blueContrast = interpreterProxy->stackFloatValue(0);
    const double greenContrast = interpreterProxy->stackFloatValue(1);
    const double redContrast = interpreterProxy->stackFloatValue(2);
    const double blueBrightness = interpreterProxy->stackFloatValue(3);
    const double greenBrightness = interpreterProxy->stackFloatValue(4);
    const double redBrightness = interpreterProxy->stackFloatValue(5);
    const sqInt formOop = interpreterProxy->stackObjectValue(6);
    const sqInt receiverOop = interpreterProxy->stackObjectValue(7);
    FormBits form;
    if (hostFlaggedFailure() || !decodeForm(formOop, &form)) return failPrimitive();
    const ColorAdjustment adjustment =
        channelAdjustment(clampedToUnitRange(redContrast), clampedToUnitRange(greenContrast),
                          clampedToUnitRange(blueContrast), clampedToUnitRange(redBrightness),
                          clampedToUnitRange(greenBrightness), clampedToUnitRange(blueBrightness));
    adjustPixelsFast(form.bitsPtr, form.width * form.height, adjustment);
    return answerReceiver(7, receiverOop);
}
