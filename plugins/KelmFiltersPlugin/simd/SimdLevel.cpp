// SPDX-License-Identifier: MIT
#include "SimdLevel.h"

#include <cpuid.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace kelm {

namespace {

// The register state the operating system saves on a context switch (XCR0).
uint64_t savedRegisterState() {
    uint32_t low, high;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return static_cast<uint64_t>(high) << 32 | low;
}

}  // namespace

const char *simdLevelName(SimdLevel level) {
    switch (level) {
        case SimdLevel::Sse2:
            return "sse2";
        case SimdLevel::Avx2:
            return "avx2";
        case SimdLevel::Avx512:
            return "avx512";
        case SimdLevel::Avx512Vbmi:
            return "avx512vbmi";
    }
    return "";
}

SimdLevel processorSimdLevel() {
    unsigned eax, ebx, ecx, edx;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return SimdLevel::Sse2;
    const bool osSavesState = (ecx & bit_OSXSAVE) != 0;
    if (!osSavesState || !(ecx & bit_AVX)) return SimdLevel::Sse2;
    const uint64_t state = savedRegisterState();
    const bool ymmSaved = (state & 0x6) == 0x6;
    const bool zmmSaved = (state & 0xE6) == 0xE6;
    if (!ymmSaved || !__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return SimdLevel::Sse2;
    if (!(ebx & bit_AVX2)) return SimdLevel::Sse2;
    const unsigned avx512 = bit_AVX512F | bit_AVX512BW | bit_AVX512DQ | bit_AVX512VL;
    if (!zmmSaved || (ebx & avx512) != avx512) return SimdLevel::Avx2;
    if (!(ecx & bit_AVX512VBMI)) return SimdLevel::Avx512;
    return SimdLevel::Avx512Vbmi;
}

SimdLevel simdLevelAllowedBy(SimdLevel processorLevel, const char *setting) {
    if (setting == nullptr) return processorLevel;
    for (SimdLevel level : kSimdLevels)
        if (std::strcmp(setting, simdLevelName(level)) == 0 && level < processorLevel)
            return level;
    return processorLevel;
}

SimdLevel machineSimdLevel() {
    // The plugin's one piece of state beside interpreterProxy: written once, on the first call, before
    // any fast loop depends on it, and read-only after. A function-local constant rather than a
    // global: the processor does not change under a running process, and the environment is read
    // at the same moment, so that every loop of the process runs at the same level.
    static const SimdLevel level = simdLevelAllowedBy(processorSimdLevel(), std::getenv("KELM_SIMD_LEVEL"));
    return level;
}

}  // namespace kelm
