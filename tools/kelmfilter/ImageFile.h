// SPDX-License-Identifier: MIT
// The picture formats, PNG and JPEG, above their codecs: the format of an input is found from its
// first bytes, that of an output from its name.
#ifndef KELM_TOOLS_KELMFILTER_IMAGEFILE_H
#define KELM_TOOLS_KELMFILTER_IMAGEFILE_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "PictureCodec.h"
#include "StandardStream.h"

namespace kelmfilter {

enum class ImageFormat { Png, Jpeg };

// Opens a PNG or a JPEG at `path` (or standard input) and reads its header. Throws
// ToolError(kBadInput) with a one-line message naming the input for one that is missing,
// unreadable, of another format, too large for a Form or for `limits`, or whose header is broken.
std::unique_ptr<PictureReader> openPicture(const std::string &path, const ReadLimits &limits);

// "png" or "jpeg" (also "jpg"); throws ToolError(kUsage) for anything else.
ImageFormat parseFormat(const std::string &text);
// The format `path` is written in: its extension's (.png, .jpg, .jpeg in any case), or that of
// the file its symbolic links lead to, which `given` (--format) must agree with. A name without
// one of those takes `given`; standard output and files that are no regular file (a device, a
// FIFO) default to PNG. Throws ToolError(kUsage).
ImageFormat outputFormatOf(const std::string &path, const std::optional<ImageFormat> &given);

struct WriteSettings {
    int quality = 90;         // JPEG, 1 to 100
    int pngCompression = kDefaultPngCompression;  // zlib's level, 0 to 9
    static constexpr int kDefaultPngCompression = 2;
};

// An encoder of `format` writing to `file`, which `name` names in messages. A PNG is RGBA when
// `withAlpha`, else RGB (and then a word that is not opaque is an error: ToolError(kPluginProblem)).
// Throws ToolError(kBadInput) for a picture the format cannot hold.
std::unique_ptr<PictureWriter> startPicture(FILE *file, const std::string &name, ImageFormat format,
                                            const WriteSettings &settings, int32_t width, int32_t height,
                                            bool withAlpha);

// Writes the words in `format` to `path`, which may be standard output, a device or a FIFO; a file
// appears complete or not at all. Throws ToolError(kBadInput).
void writePicture(const std::string &path, ImageFormat format, const WriteSettings &settings, int32_t width,
                  int32_t height, const uint32_t *words);

}  // namespace kelmfilter

#endif
