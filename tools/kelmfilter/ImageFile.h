// SPDX-License-Identifier: MIT
// Pictures in and out of files, row by row: PNG or JPEG, as 32-bit ARGB pixel words (alpha in the
// top byte). The format of an input is found from its first bytes, that of an output from its name.
#ifndef KELM_TOOLS_KELMFILTER_IMAGEFILE_H
#define KELM_TOOLS_KELMFILTER_IMAGEFILE_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelmfilter {

// What a header tells of a picture, before any pixel is decoded.
struct PictureShape {
    uint64_t width = 0;
    uint64_t height = 0;
    // What the decoder holds besides the rows it hands out: a whole interlaced PNG, the
    // coefficients of a progressive JPEG, its row buffers.
    uint64_t decoderBytes = 0;
};

// What a reader accepts: pictures of at most `maxPixels` pixels (told from the header, before any
// pixel buffer is made), and damaged data (lost or made-up pixels) only when asked to.
struct ReadLimits {
    uint64_t maxPixels = kDefaultMaxPixels;
    bool acceptDamaged = false;
    // For the message that refuses a picture past maxPixels: what working on it would take, such as
    // "convolve needs 14 MB of memory for it". Unset, the message names no figure.
    std::function<std::string(const PictureShape &)> describeNeed;
    static constexpr uint64_t kDefaultMaxPixels = 16384ull * 16384ull;
};

// The largest Form: width and height are SmallIntegers, and width × height a signed 32-bit int.
constexpr uint64_t kMaxFormSide = 1073741823;
constexpr uint64_t kMaxFormPixels = 2147483647;

// For the decoders: throw ToolError(kBadInput) naming the input for a picture too large for a
// Form, or for `limits` (saying what it needs and how to raise the limit).
void checkPictureSize(const std::string &name, const PictureShape &shape, const ReadLimits &limits);
// "NAME: not enough memory" as a ToolError(kBadInput), for a decoder or anything else that ran out.
[[noreturn]] void throwNotEnoughMemory(const std::string &name);

// The word that stands for a pixel lost to damage: opaque black.
constexpr uint32_t kLostPixel = 0xFF000000u;

enum class ImageFormat { Png, Jpeg };

// "-" is standard input or output; every other path is a file.
const char kStandardStream[] = "-";
// How messages name `path`: itself, or "standard input"/"standard output" for "-".
std::string inputName(const std::string &path);
std::string outputName(const std::string &path);

// A picture being read, its header already read: rows come in order, from the top.
class PictureReader {
public:
    virtual ~PictureReader() = default;
    const std::string &name() const { return name_; }
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    const PictureShape &shape() const { return shape_; }
    // False when the header promises every pixel opaque (no alpha channel, no transparent colour).
    bool mayBeTransparent() const { return mayBeTransparent_; }
    // Whether the same picture can be read again from the start (a regular file, not a pipe).
    bool canBeReadAgain() const { return canBeReadAgain_; }

    // The next `rows` rows into `words` (rows × width words). Damaged data throws
    // ToolError(kBadInput) unless accepted: then what was lost is kLostPixel and reading goes on.
    virtual void readRows(uint32_t *words, int32_t rows) = 0;
    // After the last row: reads the rest of the file, which may be damaged too.
    virtual void finish() = 0;
    // What was lost or made up, once accepted (the warning's text); "" for a sound picture.
    const std::string &damage() const { return damage_; }

protected:
    std::string name_;
    int32_t width_ = 0, height_ = 0;
    PictureShape shape_;
    bool mayBeTransparent_ = true;
    bool canBeReadAgain_ = false;
    std::string damage_;
};

// Opens a PNG or a JPEG at `path` (or standard input) and reads its header. Throws
// ToolError(kBadInput) with a one-line message naming the input for one that is missing,
// unreadable, of another format, too large for a Form or for `limits`, or whose header is broken.
std::unique_ptr<PictureReader> openPicture(const std::string &path, const ReadLimits &limits);

// A whole picture in memory, for what is read once and used again (a background from standard
// input) and for the tools that make pictures.
struct Picture {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint32_t> words;  // row by row from the top-left corner
};
// Every row of `reader`, which has read none yet, and its finish(); "NAME: not enough memory" where
// they cannot be held.
Picture readWhole(PictureReader &reader);
// Hands out the rows of `picture`, which must outlive the reader.
std::unique_ptr<PictureReader> readerOf(const Picture &picture, const std::string &name);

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

// A picture being encoded into an open file, row by row from the top.
class PictureWriter {
public:
    virtual ~PictureWriter() = default;
    // Encodes the next `rows` rows; throws ToolError naming the output for a write error.
    virtual void writeRows(const uint32_t *words, int32_t rows) = 0;
    // After the last row.
    virtual void finish() = 0;
};

// An encoder of `format` writing to `file`, which `name` names in messages. A PNG is RGBA when
// `withAlpha`, else RGB (and then a word that is not opaque is an error: ToolError(kPluginProblem)).
// Throws ToolError(kBadInput) for a picture the format cannot hold.
std::unique_ptr<PictureWriter> startPicture(FILE *file, const std::string &name, ImageFormat format,
                                            const WriteSettings &settings, int32_t width, int32_t height,
                                            bool withAlpha);

// Whether any of `count` words is not opaque.
bool anyTransparent(const uint32_t *words, size_t count);

// Writes the words in `format` to `path`, which may be standard output, a device or a FIFO; a file
// appears complete or not at all. Throws ToolError(kBadInput).
void writePicture(const std::string &path, ImageFormat format, const WriteSettings &settings, int32_t width,
                  int32_t height, const uint32_t *words);

}  // namespace kelmfilter

#endif
