// The random-driven effects, each rewriting one Form in place.
#include "KelmFiltersPlugin.h"
#include "PrimitiveFrame.h"
#include "effects/Stochastic.h"

using namespace kelm;

namespace {

// oldBWTV and oldColorTV take the Form alone.
template <void (*work)(uint32_t *, int32_t)>
sqInt rewriteFormAtRandom() {
    const sqInt formOop = interpreterProxy->stackObjectValue(0);
    const sqInt receiverOop = interpreterProxy->stackObjectValue(1);
    FormBits form;
    if (hostFlaggedFailure() || !decodeForm(formOop, &form)) return failPrimitive();
    work(form.bitsPtr, form.width * form.height);
    return answerReceiver(1, receiverOop);
}

}  // namespace

sqInt oldBWTV(void) { return rewriteFormAtRandom<ditherAtRandomFast>(); }

sqInt oldColorTV(void) { return rewriteFormAtRandom<switchChannelsAtRandomFast>(); }

sqInt melt(void) {
    const double intensity = interpreterProxy->stackFloatValue(0);
    const sqInt formOop = interpreterProxy->stackObjectValue(1);
    const sqInt receiverOop = interpreterProxy->stackObjectValue(2);
    FormBits form;
    if (hostFlaggedFailure() || !decodeForm(formOop, &form)) return failPrimitive();
    meltPixelsFast(form.bitsPtr, form.width, form.height, intensity);
    return answerReceiver(2, receiverOop);
}
