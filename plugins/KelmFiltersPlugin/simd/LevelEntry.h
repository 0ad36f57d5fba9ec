// SPDX-License-Identifier: MIT
// For the files that the build compiles once for each of their vector levels (its table of levels in
// plugins/KelmFiltersPlugin/CMakeLists.txt, which also declares the entry points and lists them in
// the filter's level table): KELM_LEVEL names the level as SimdLevel.h does (Sse2,
// Avx2, ...), and an entry point carries it in its name (convolveRowsAvx2), as the level tables and
// the disassembly check of the vector levels expect.
#ifndef KELM_SIMD_LEVELENTRY_H
#define KELM_SIMD_LEVELENTRY_H

#ifndef KELM_LEVEL
#error "built only through the table of levels, which names KELM_LEVEL"
#endif

#define KELM_LEVEL_JOINED_(a, b) a##b
#define KELM_LEVEL_JOINED(a, b) KELM_LEVEL_JOINED_(a, b)
// `name` at this level: convolveRows becomes convolveRowsAvx2.
#define KELM_LEVEL_ENTRY(name) KELM_LEVEL_JOINED(name, KELM_LEVEL)
// The lanes of this level: Avx2Lanes.
#define KELM_LEVEL_LANES KELM_LEVEL_JOINED(KELM_LEVEL, Lanes)

#endif
