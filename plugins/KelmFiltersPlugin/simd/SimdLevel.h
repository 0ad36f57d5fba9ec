// The vector instruction sets a fast loop may use, widest last. Every level includes those before it.
#ifndef KELM_SIMD_SIMDLEVEL_H
#define KELM_SIMD_SIMDLEVEL_H

namespace kelm {

enum class SimdLevel {
    Sse2,        // both builds assume it
    Avx2,        // 256-bit integer and float work
    Avx512,      // F, BW, DQ and VL
    Avx512Vbmi,  // and byte permutes across the whole register
};

// The widest level that this processor and its operating system support, found on the first call.
SimdLevel machineSimdLevel();

inline bool machineSupports(SimdLevel level) { return static_cast<int>(level) <= static_cast<int>(machineSimdLevel()); }

}  // namespace kelm

#endif
