// simd_levels: prints the vector levels this processor runs, one name a line, narrowest first, as
// KELM_SIMD_LEVEL names them (scripts/test.sh runs the tests once at each).
#include <cstdio>

#include "simd/SimdLevel.h"

int main() {
    for (kelm::SimdLevel level : kelm::kSimdLevels)
        if (level <= kelm::processorSimdLevel()) std::printf("%s\n", kelm::simdLevelName(level));
    return 0;
}
