// SPDX-License-Identifier: MIT
// JPEG through libjpeg, row by row, below the formats (ImageFile.h).
#ifndef KELM_TOOLS_KELMFILTER_JPEGFILE_H
#define KELM_TOOLS_KELMFILTER_JPEGFILE_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "PictureCodec.h"

namespace kelmfilter {

class InputStream;

// Whether the first bytes of an input are a JPEG's start of image.
bool isJpeg(const std::vector<uint8_t> &start);

// Reads a JPEG (baseline or progressive; colour, greyscale or CMYK) as opaque pixel words. An
// EXIF orientation is not applied: the pixels come as stored. Throws ToolError(kBadInput) naming
// the input for one that is truncated, corrupt, of 12-bit samples or too large (`limits`); one
// whose data is damaged too, as soon as the damage shows, unless `limits` accepts it (its
// `damage()` then says what).
std::unique_ptr<PictureReader> openJpeg(std::unique_ptr<InputStream> input, const ReadLimits &limits);

// Compresses rows at `quality` (1 to 100) into `file`, alpha left out, with the settings TurboJPEG's
// tjCompress2 takes for them (so the same bytes): colour at full resolution from 90 on, halved
// below; the accurate DCT from 96 on.
std::unique_ptr<PictureWriter> startJpeg(FILE *file, const std::string &name, int quality, int32_t width,
                                         int32_t height);

}  // namespace kelmfilter

#endif
