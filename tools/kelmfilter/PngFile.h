// SPDX-License-Identifier: MIT
// PNG through libpng, row by row, below the formats (ImageFile.h).
#ifndef KELM_TOOLS_KELMFILTER_PNGFILE_H
#define KELM_TOOLS_KELMFILTER_PNGFILE_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "PictureCodec.h"

namespace kelmfilter {

class InputStream;

constexpr size_t kPngSignatureSize = 8;
// Whether the first bytes of an input are a PNG signature.
bool isPng(const std::vector<uint8_t> &start);

// Reads any PNG (grey, grey+alpha, RGB, RGBA or palette; 1 to 16 bits; interlaced or not) as pixel
// words, alpha from the file (an alpha channel or a transparent colour), else 255. An interlaced
// picture is decoded whole at its first row; any other a row at a time. Damage (a file that ends
// early, a chunk whose CRC fails, too little image data, palette indices past the palette) throws
// ToolError(kBadInput) naming the input, unless `limits` accepts it: then the pixels decoded before
// it are kept and the others are kLostPixel.
std::unique_ptr<PictureReader> openPng(std::unique_ptr<InputStream> input, const ReadLimits &limits);

// Writes 8-bit PNG rows to `file`, RGBA or RGB, compressed at zlib's `level` (0 to 9).
std::unique_ptr<PictureWriter> startPng(FILE *file, const std::string &name, int level, int32_t width, int32_t height,
                                        bool withAlpha);

}  // namespace kelmfilter

#endif
