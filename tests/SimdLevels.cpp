// SPDX-License-Identifier: MIT
// simd_levels: prints each vector level, narrowest first, as KELM_SIMD_LEVEL names it, and whether
// this processor runs it: "sse2 yes", ..., "avx512vbmi no". scripts/test.sh runs the tests once at
// each level it runs.
#include <cstdio>

#include "simd/SimdLevel.h"

int main() {
    for (kelm::SimdLevel level : kelm::kSimdLevels)
        std::printf("%s %s\n", kelm::simdLevelName(level), level <= kelm::processorSimdLevel() ? "yes" : "no");
    return 0;
}
