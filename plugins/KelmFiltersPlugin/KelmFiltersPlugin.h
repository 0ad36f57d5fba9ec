// SPDX-License-Identifier: MIT
// What the shared library exports: the binding, the module name and the eight primitives.
#ifndef KELM_KELMFILTERSPLUGIN_H
#define KELM_KELMFILTERSPLUGIN_H

#include "sqVirtualMachine.h"

#define KELM_EXPORT extern "C" __attribute__((visibility("default")))

KELM_EXPORT VirtualMachine *interpreterProxy;

KELM_EXPORT sqInt setInterpreter(VirtualMachine *anInterpreter);
KELM_EXPORT const char *getModuleName(void);

KELM_EXPORT sqInt adjustBrightnessAndContrast(void);
KELM_EXPORT sqInt adjustRBGBrightnessAndContrast(void);
KELM_EXPORT sqInt matrix3X3Multiplication(void);
KELM_EXPORT sqInt matrix5X5Multiplication(void);
KELM_EXPORT sqInt melt(void);
KELM_EXPORT sqInt oldBWTV(void);
KELM_EXPORT sqInt oldColorTV(void);
KELM_EXPORT sqInt backgroundSubstraction(void);

#endif
