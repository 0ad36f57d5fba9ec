// SPDX-License-Identifier: MIT
// What every codec is to the tools above it: a picture read or written row by row, as 32-bit ARGB
// pixel words (alpha in the top byte), and the limits a reader keeps to.
#ifndef KELM_TOOLS_KELMFILTER_PICTURECODEC_H
#define KELM_TOOLS_KELMFILTER_PICTURECODEC_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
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
    // False when the header promises every pixel opaque (no alpha channel, no transparent colour).
    bool mayBeTransparent = true;
    // Whether the same picture can be read again from the start (a regular file, not a pipe).
    bool canBeReadAgain = false;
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

// A picture being read, its header already read: rows come in order, from the top.
class PictureReader {
public:
    virtual ~PictureReader() = default;
    const std::string &name() const { return name_; }
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    const PictureShape &shape() const { return shape_; }
    bool mayBeTransparent() const { return shape_.mayBeTransparent; }
    bool canBeReadAgain() const { return shape_.canBeReadAgain; }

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
    std::string damage_;
};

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

// A picture being encoded into an open file, row by row from the top.
class PictureWriter {
public:
    virtual ~PictureWriter() = default;
    // Encodes the next `rows` rows; throws ToolError naming the output for a write error.
    virtual void writeRows(const uint32_t *words, int32_t rows) = 0;
    // After the last row.
    virtual void finish() = 0;
};

// Whether any of `count` words is not opaque.
bool anyTransparent(const uint32_t *words, size_t count);

}  // namespace kelmfilter

#endif
