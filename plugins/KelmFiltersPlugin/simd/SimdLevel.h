// SPDX-License-Identifier: MIT
// The vector instruction sets a fast loop may use, widest last. Every level includes those before it.
#ifndef KELM_SIMD_SIMDLEVEL_H
#define KELM_SIMD_SIMDLEVEL_H

#include "LevelNamespace.h"

namespace kelm {

enum class SimdLevel {
    Sse2,        // both builds assume it
    Avx2,        // 256-bit integer and float work
    Avx512,      // F, BW, DQ and VL
    Avx512Vbmi,  // and byte permutes across the whole register
};

constexpr SimdLevel kSimdLevels[] = {SimdLevel::Sse2, SimdLevel::Avx2, SimdLevel::Avx512, SimdLevel::Avx512Vbmi};

// How KELM_SIMD_LEVEL names a level: "sse2", "avx2", "avx512", "avx512vbmi".
const char *simdLevelName(SimdLevel level);

// The widest level that this processor and its operating system support, asked anew on each call.
SimdLevel processorSimdLevel();

// The level `processorLevel` is held to by a KELM_SIMD_LEVEL of `setting` (null when unset): a level
// it names that the processor has, else the processor's own. The setting can only lower the level,
// so that a user who suspects a fast loop can fall back to a narrower one; a name it does not know,
// or a level the processor lacks, is ignored without a word (the plugin never prints).
SimdLevel simdLevelAllowedBy(SimdLevel processorLevel, const char *setting);

// The level the fast loops run at: the processor's, held to KELM_SIMD_LEVEL, found on the first call.
SimdLevel machineSimdLevel();

inline namespace KELM_LEVEL_NAMESPACE {
inline bool machineSupports(SimdLevel level) { return level <= machineSimdLevel(); }
}  // namespace KELM_LEVEL_NAMESPACE

}  // namespace kelm

#endif
