// SPDX-License-Identifier: MIT
// The random-driven effects, each rewriting one Form in place.
#include "KelmFiltersPlugin.h"
#include "PrimitiveFrame.h"
#include "effects/Stochastic.h"

using namespace kelm;

namespace {

// oldBWTV and oldColorTV take the Form alone.
template <void (*work)(uint32_t *, int32_t)>
sqInt rewriteFormAtRandom() {
    PrimitiveForms forms;
    if (!acceptForms(0, 1, BitsCheck::asFetched, &forms)) return failPrimitive();
    work(forms.bitsPtr[0], forms.pixelCount);
    return answerReceiver(forms);
}

}  // namespace

sqInt oldBWTV(void) { return rewriteFormAtRandom<ditherAtRandomFast>(); }

sqInt oldColorTV(void) { return rewriteFormAtRandom<switchChannelsAtRandomFast>(); }

sqInt melt(void) {
    const double intensity = stackNumber(0);
    PrimitiveForms forms;
    if (!acceptForms(1, 1, BitsCheck::asFetched, &forms)) return failPrimitive();
    meltPixelsFast(forms.bitsPtr[0], forms.width, forms.height, intensity);
    return answerReceiver(forms);
}
