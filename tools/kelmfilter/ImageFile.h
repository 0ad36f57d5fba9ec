// SPDX-License-Identifier: MIT
// Pictures in and out of files: PNG or JPEG, as 32-bit ARGB pixel words (alpha in the top byte).
// The format of an input is found from its first bytes, that of an output from its name.
#ifndef KELM_TOOLS_KELMFILTER_IMAGEFILE_H
#define KELM_TOOLS_KELMFILTER_IMAGEFILE_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelmfilter {

struct Picture {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint32_t> words;  // row by row from the top-left corner
};

// The largest Form: width and height are SmallIntegers, and width × height a signed 32-bit int.
constexpr uint64_t kMaxFormSide = 1073741823;
constexpr uint64_t kMaxFormPixels = 2147483647;

// For the decoders: throw ToolError(kBadInput) naming the input for a picture too large for a
// Form, or for this process's memory.
void checkFormSize(const std::string &name, uint64_t width, uint64_t height);
[[noreturn]] void throwTooLargeForMemory(const std::string &name, uint64_t width, uint64_t height);

enum class ImageFormat { Png, Jpeg };

// "-" is standard input or output; every other path is a file.
const char kStandardStream[] = "-";
// How messages name `path`: itself, or "standard input"/"standard output" for "-".
std::string inputName(const std::string &path);
std::string outputName(const std::string &path);

// Reads a PNG or a JPEG from `path` (or standard input). Throws ToolError(kBadInput) with a
// one-line message naming the input for one that is missing, unreadable, of another format,
// truncated, corrupt or too large for a Form.
Picture readPicture(const std::string &path);

// "png" or "jpeg" (also "jpg"); throws ToolError(kUsage) for anything else.
ImageFormat parseFormat(const std::string &text);
// The format `path` is written in: its extension's (.png, .jpg, .jpeg in any case), or that of
// the file its symbolic links lead to, which `given` (--format) must agree with. A name without
// one of those takes `given`; standard output and files that are no regular file (a device, a
// FIFO) default to PNG. Throws ToolError(kUsage).
ImageFormat outputFormatOf(const std::string &path, const std::optional<ImageFormat> &given);

// Writes the words in `format` (`quality` 1 to 100 for JPEG) to `path`, which may be standard
// output, a device or a FIFO; a file appears complete or not at all. Throws ToolError(kBadInput).
void writePicture(const std::string &path, ImageFormat format, int quality, int32_t width, int32_t height,
                  const uint32_t *words);

}  // namespace kelmfilter

#endif
