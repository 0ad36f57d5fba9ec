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
    std::string damage;  // what was lost or made up, for damaged data read all the same; else ""
};

// What a reader accepts: pictures of at most `maxPixels` pixels (told from the header, before any
// pixel buffer is made), and damaged data (lost or made-up pixels) only when asked to.
struct ReadLimits {
    uint64_t maxPixels = kDefaultMaxPixels;
    bool acceptDamaged = false;
    static constexpr uint64_t kDefaultMaxPixels = 16384ull * 16384ull;
};

// The largest Form: width and height are SmallIntegers, and width × height a signed 32-bit int.
constexpr uint64_t kMaxFormSide = 1073741823;
constexpr uint64_t kMaxFormPixels = 2147483647;

// For the decoders: throw ToolError(kBadInput) naming the input for a picture too large for a
// Form, for `limits` (saying the memory it needs and how to raise the limit), or for this
// process's memory.
void checkPictureSize(const std::string &name, uint64_t width, uint64_t height, const ReadLimits &limits);
[[noreturn]] void throwTooLargeForMemory(const std::string &name, uint64_t width, uint64_t height);

enum class ImageFormat { Png, Jpeg };

// "-" is standard input or output; every other path is a file.
const char kStandardStream[] = "-";
// How messages name `path`: itself, or "standard input"/"standard output" for "-".
std::string inputName(const std::string &path);
std::string outputName(const std::string &path);

// Reads a PNG or a JPEG from `path` (or standard input). Throws ToolError(kBadInput) with a
// one-line message naming the input for one that is missing, unreadable, of another format,
// truncated, corrupt, damaged (unless accepted) or too large for a Form or for `limits`.
Picture readPicture(const std::string &path, const ReadLimits &limits);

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

// Writes the words in `format` to `path`, which may be standard output, a device or a FIFO; a file
// appears complete or not at all. Throws ToolError(kBadInput).
void writePicture(const std::string &path, ImageFormat format, const WriteSettings &settings, int32_t width,
                  int32_t height, const uint32_t *words);

}  // namespace kelmfilter

#endif
