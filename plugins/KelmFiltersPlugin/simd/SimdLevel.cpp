#include "SimdLevel.h"

#include <cpuid.h>

#include <cstdint>

namespace kelm {

namespace {

// The register state the operating system saves on a context switch (XCR0).
uint64_t savedRegisterState() {
    uint32_t low, high;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return static_cast<uint64_t>(high) << 32 | low;
}

SimdLevel detectSimdLevel() {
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

// A build may hold the library to a narrower level than the machine's (-DKELM_SIMD_LIMIT=Avx2, say),
// so that the narrower loops are fuzzed and timed on a wide machine too.
SimdLevel limitedLevel(SimdLevel level) {
#ifdef KELM_SIMD_LIMIT
    constexpr SimdLevel limit = SimdLevel::KELM_SIMD_LIMIT;
    if (static_cast<int>(level) > static_cast<int>(limit)) return limit;
#endif
    return level;
}

}  // namespace

SimdLevel machineSimdLevel() {
    // The processor does not change under a running process, so it is asked once; a function-local
    // constant rather than a global, and decided before any loop depends on it.
    static const SimdLevel level = limitedLevel(detectSimdLevel());
    return level;
}

}  // namespace kelm
