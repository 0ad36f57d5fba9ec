// SPDX-License-Identifier: MIT
// JPEG through libjpeg-turbo's TurboJPEG, for the image-file layer (ImageFile.h).
#ifndef KELM_TOOLS_KELMFILTER_JPEGFILE_H
#define KELM_TOOLS_KELMFILTER_JPEGFILE_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "ImageFile.h"

namespace kelmfilter {

class InputStream;

// Whether the first bytes of an input are a JPEG's start of image.
bool isJpeg(const std::vector<uint8_t> &start);

// Reads a JPEG (baseline or progressive; colour, greyscale or CMYK) into opaque pixel words. An
// EXIF orientation is not applied: the pixels come as stored. Throws ToolError(kBadInput) naming
// the input for one that is truncated, corrupt, of 12-bit samples or too large (`limits`); one
// whose data is damaged too, unless `limits` accepts it (its `damage` then says what).
Picture decodeJpeg(InputStream &input, const ReadLimits &limits);

// Compresses `words` at `quality` (1 to 100) and writes them to `file`, alpha left out; answers
// the reason on failure, else "".
std::string encodeJpeg(FILE *file, int quality, int32_t width, int32_t height, const uint32_t *words);

}  // namespace kelmfilter

#endif
