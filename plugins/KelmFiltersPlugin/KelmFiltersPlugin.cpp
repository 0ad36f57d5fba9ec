// SPDX-License-Identifier: MIT
// Binding to the virtual machine and the module's name.
#include "KelmFiltersPlugin.h"

#include <cstdio>

#include "PrimitiveFrame.h"

VirtualMachine *interpreterProxy;

namespace {

// The VM loads the module only if this begins with the module name.
const char *const moduleName = "KelmFiltersPlugin 16 February 2004 (e)";

}  // namespace

sqInt setInterpreter(VirtualMachine *anInterpreter) {
    // Kept whatever the outcome: the host decides what to do with a module that does not fit.
    interpreterProxy = anInterpreter;
    if (interpreterProxy->majorVersion() != VM_PROXY_MAJOR) return 0;
    return interpreterProxy->minorVersion() >= VM_PROXY_MINOR ? 1 : 0;
}

const char *getModuleName(void) { return moduleName; }

namespace kelm {

int msg(const char *s) { return std::fprintf(stderr, "\n%s: %s", moduleName, s); }

void halt() {}

}  // namespace kelm
