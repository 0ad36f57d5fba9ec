// SPDX-License-Identifier: MIT
// The build names KELM_LEVEL_NAMESPACE after the level of each file it compiles for a wider
// instruction set (avx2, avx512, avx512vbmi; sse2 for every other), and every header whose inline
// code such a file compiles, like the file itself, puts that code in `inline namespace
// KELM_LEVEL_NAMESPACE`, so that no copy built for a wider set can be merged with a baseline one at
// link time.
#ifndef KELM_SIMD_LEVELNAMESPACE_H
#define KELM_SIMD_LEVELNAMESPACE_H

#ifndef KELM_LEVEL_NAMESPACE
#define KELM_LEVEL_NAMESPACE sse2
#endif

#endif
