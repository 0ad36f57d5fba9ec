// SPDX-License-Identifier: MIT
// PNG through libpng, for the image-file layer (ImageFile.h).
#ifndef KELM_TOOLS_KELMFILTER_PNGFILE_H
#define KELM_TOOLS_KELMFILTER_PNGFILE_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "ImageFile.h"

namespace kelmfilter {

class InputStream;

constexpr size_t kPngSignatureSize = 8;
// Whether the first bytes of an input are a PNG signature.
bool isPng(const std::vector<uint8_t> &start);

// Reads any PNG (grey, grey+alpha, RGB, RGBA or palette; 1 to 16 bits) into pixel words, alpha
// from the file (an alpha channel or a transparent colour), else 255. Throws ToolError(kBadInput)
// naming the input for one that is truncated, corrupt or too large (`limits`); one with made-up
// pixels too (palette indices past the palette), unless `limits` accepts it.
Picture decodePng(InputStream &input, const ReadLimits &limits);

// Writes `words` to `file` as an 8-bit PNG, RGB when every pixel is opaque, else RGBA, compressed at
// zlib's `level` (0 to 9); answers libpng's message on failure, else "".
std::string encodePng(FILE *file, int level, int32_t width, int32_t height, const uint32_t *words);

}  // namespace kelmfilter

#endif
