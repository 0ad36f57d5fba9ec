// SPDX-License-Identifier: MIT
#include "PngFile.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "InputStream.h"
#include "ToolError.h"

namespace kelmfilter {

namespace {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "an ARGB word is the bytes B, G, R, A in memory, as libpng's BGRA rows are");

// libpng reports errors by calling back, and its callback must not return. It cannot throw either
// (libpng is C and need not let an exception pass), so the callback keeps the message and
// longjmps back to the setjmp of one of the guarded calls below. Those hold only trivially
// destructible locals, so the jump skips no destructor.
struct Codec {
    InputStream *input = nullptr;
    FILE *output = nullptr;
    char message[256] = "";
    bool truncated = false;
    bool outOfMemory = false;
    png_structp png = nullptr;
    png_infop info = nullptr;
};

struct ReadCodec : Codec {
    ~ReadCodec() { png_destroy_read_struct(&png, &info, nullptr); }
};

struct WriteCodec : Codec {
    ~WriteCodec() { png_destroy_write_struct(&png, &info); }
};

[[noreturn]] void onPngError(png_structp png, png_const_charp message) {
    Codec *codec = static_cast<Codec *>(png_get_error_ptr(png));
    std::snprintf(codec->message, sizeof codec->message, "%s", message);
    png_longjmp(png, 1);
}

// Warnings (a colour profile libpng does not like, a damaged text chunk, data past the last row)
// leave the pixels as stored.
void onPngWarning(png_structp, png_const_charp) {}

// Every allocation of libpng and of its zlib streams, so that running out of memory is told apart
// from damage.
png_voidp allocate(png_structp png, png_alloc_size_t size) {
    void *memory = std::malloc(size);
    if (memory == nullptr) static_cast<Codec *>(png_get_mem_ptr(png))->outOfMemory = true;
    return memory;
}

void release(png_structp, png_voidp memory) { std::free(memory); }

void readFromInput(png_structp png, png_bytep data, size_t length) {
    Codec *codec = static_cast<Codec *>(png_get_io_ptr(png));
    if (codec->input->read(data, length) != length) {
        codec->truncated = !codec->input->failed();
        png_error(png, codec->truncated ? "the file ends early" : std::strerror(errno));
    }
}

void writeToFile(png_structp png, png_bytep data, size_t length) {
    Codec *codec = static_cast<Codec *>(png_get_io_ptr(png));
    if (std::fwrite(data, 1, length, codec->output) != length) png_error(png, std::strerror(errno));
}

void flushFile(png_structp) {}

// The guarded calls: each answers false once libpng has reported an error.
bool readInfo(Codec &codec) {
    if (setjmp(png_jmpbuf(codec.png))) return false;
    png_set_read_fn(codec.png, &codec, readFromInput);
    // libpng's own default limit (a million pixels a side) would refuse pictures a Form can hold.
    png_set_user_limits(codec.png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_read_info(codec.png, codec.info);
    return true;
}

bool updateInfo(Codec &codec, int *passes) {
    if (setjmp(png_jmpbuf(codec.png))) return false;
    *passes = png_set_interlace_handling(codec.png);
    png_read_update_info(codec.png, codec.info);
    return true;
}

bool readRow(Codec &codec, png_bytep row) {
    if (setjmp(png_jmpbuf(codec.png))) return false;
    png_read_row(codec.png, row, nullptr);
    return true;
}

bool readEnd(Codec &codec) {
    if (setjmp(png_jmpbuf(codec.png))) return false;
    png_read_end(codec.png, nullptr);
    return true;
}

// The Adam7 pass (0 to 6) that holds pixel (x, y).
int adam7Pass(uint32_t x, uint32_t y) {
    static const uint8_t kPasses[8][8] = {{0, 5, 3, 5, 1, 5, 3, 5}, {6, 6, 6, 6, 6, 6, 6, 6},
                                          {4, 5, 4, 5, 4, 5, 4, 5}, {6, 6, 6, 6, 6, 6, 6, 6},
                                          {2, 5, 3, 5, 2, 5, 3, 5}, {6, 6, 6, 6, 6, 6, 6, 6},
                                          {4, 5, 4, 5, 4, 5, 4, 5}, {6, 6, 6, 6, 6, 6, 6, 6}};
    return kPasses[y % 8][x % 8];
}

class PngReader : public PictureReader {
public:
    PngReader(std::unique_ptr<InputStream> input, const ReadLimits &limits)
        : input_(std::move(input)), acceptDamaged_(limits.acceptDamaged) {
        name_ = input_->name();
        // The size comes first, from the header chunk, before libpng (which on a 32-bit machine
        // refuses some sizes itself, as "invalid") can call a picture corrupt that is only too large.
        const std::vector<uint8_t> &start = input_->peek(kPngSignatureSize + 21);
        if (start.size() == kPngSignatureSize + 21 && std::memcmp(start.data() + 12, "IHDR", 4) == 0)
            checkPictureSize(name_, shapeOf(png_get_uint_32(start.data() + 16), png_get_uint_32(start.data() + 20),
                                            start[28] != 0),
                             limits);

        codec_.input = input_.get();
        codec_.png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &codec_, onPngError, onPngWarning, &codec_,
                                              allocate, release);
        if (codec_.png == nullptr) throwNotEnoughMemory(name_);
        codec_.info = png_create_info_struct(codec_.png);
        if (codec_.info == nullptr) throwNotEnoughMemory(name_);
        if (!readInfo(codec_)) throwFailure();
        width_ = int32_t(png_get_image_width(codec_.png, codec_.info));
        height_ = int32_t(png_get_image_height(codec_.png, codec_.info));
        interlaced_ = png_get_interlace_type(codec_.png, codec_.info) != PNG_INTERLACE_NONE;
        shape_ = shapeOf(uint32_t(width_), uint32_t(height_), interlaced_);
        // Palette pictures come as indices, which libpng would look up past the palette's end
        // without a word (as black): looked up here, where such an index is told.
        isPalette_ = png_get_color_type(codec_.png, codec_.info) == PNG_COLOR_TYPE_PALETTE;
        if (isPalette_) {
            png_colorp palette = nullptr;
            png_bytep paletteAlpha = nullptr;
            int entries = 0, alphas = 0;
            png_get_PLTE(codec_.png, codec_.info, &palette, &entries);
            if (!png_get_tRNS(codec_.png, codec_.info, &paletteAlpha, &alphas, nullptr)) alphas = 0;
            paletteSize_ = entries;
            for (int i = 0; i < 256; ++i) {
                const uint32_t alpha = i < alphas ? paletteAlpha[i] : 255;
                paletteWords_[i] = i < entries ? alpha << 24 | uint32_t(palette[i].red) << 16 |
                                                     uint32_t(palette[i].green) << 8 | palette[i].blue
                                               : kLostPixel;
            }
        }
        const bool alphaChannel = (png_get_color_type(codec_.png, codec_.info) & PNG_COLOR_MASK_ALPHA) != 0;
        shape_.mayBeTransparent = isPalette_ ? anyTransparent(paletteWords_, size_t(paletteSize_))
                                             : alphaChannel || png_get_valid(codec_.png, codec_.info, PNG_INFO_tRNS) != 0;
        checkPictureSize(name_, shape_, limits);

        if (isPalette_) {
            png_set_packing(codec_.png);  // an index a byte
        } else {
            // Samples are taken as stored: no gamma correction, so that a word written comes back
            // alike. The bytes B, G, R, A are a word as memory holds it.
            png_set_expand(codec_.png);    // grey below 8 bits to 8, tRNS to alpha
            png_set_scale_16(codec_.png);  // 16 bits to 8, rounded to the nearest
            png_set_gray_to_rgb(codec_.png);
            png_set_bgr(codec_.png);
            png_set_add_alpha(codec_.png, 0xFF, PNG_FILLER_AFTER);  // only where the file has no alpha
        }
        if (!updateInfo(codec_, &passes_)) throwFailure();
        const size_t bytesPerPixel = isPalette_ ? 1 : 4;
        if (png_get_rowbytes(codec_.png, codec_.info) != size_t(width_) * bytesPerPixel)
            throw ToolError(kBadInput, name_ + ": corrupt PNG file (unexpected row layout)");
        if (isPalette_) indices_.resize(size_t(width_) + 1);
    }

    void readRows(uint32_t *words, int32_t rows) override {
        if (interlaced_) {
            if (whole_.empty()) decodeWhole();
            const size_t count = size_t(rows) * size_t(width_);
            std::memcpy(words, whole_.data() + size_t(nextRow_) * size_t(width_), count * sizeof(uint32_t));
            nextRow_ += rows;
            return;
        }
        for (int32_t i = 0; i < rows; ++i, ++nextRow_) {
            uint32_t *row = words + size_t(i) * size_t(width_);
            if (lostFrom_ <= nextRow_ || !decodeRow(row)) std::fill(row, row + width_, kLostPixel);
        }
    }

    void finish() override {
        if (lostFrom_ == kNothingLost && !readEnd(codec_)) lose(height_, 0);
        if (largestIndex_ >= paletteSize_) {
            const std::string message = paletteMessage();
            if (!acceptDamaged_) throw ToolError(kBadInput, name_ + ": " + message);
            if (damage_.empty()) damage_ = message;
        }
    }

private:
    static constexpr int32_t kNothingLost = INT32_MAX;

    PictureShape shapeOf(uint64_t width, uint64_t height, bool interlaced) const {
        // libpng's two rows (of up to 8 bytes a pixel) and zlib's window; an interlaced picture whole.
        const uint64_t rows = 2 * (8 * width + 1) + width + (1u << 16);
        return {width, height, rows + (interlaced ? 4 * width * height : 0), true, input_->canBeReadAgain()};
    }


    // One row of a picture that is not interlaced; false once its data turns out damaged.
    bool decodeRow(uint32_t *row) {
        if (!readRow(codec_, isPalette_ ? indices_.data() : reinterpret_cast<png_bytep>(row))) {
            lose(nextRow_, 0);
            return false;
        }
        if (isPalette_) lookUp(indices_.data(), row, width_);
        return true;
    }

    void lookUp(const uint8_t *indices, uint32_t *row, int32_t count) {
        for (int32_t x = 0; x < count; ++x) {
            largestIndex_ = std::max<int>(largestIndex_, indices[x]);
            row[x] = paletteWords_[indices[x]];
        }
        refusePastPalette();
    }

    // An interlaced picture, every pass into one buffer of words; a palette's indices go into the
    // first bytes of each row's words and are looked up in place, from the row's end.
    void decodeWhole() {
        try {
            whole_.assign(size_t(width_) * size_t(height_), kLostPixel);
        } catch (const std::exception &) {  // bad_alloc, or length_error past the address space
            throwNotEnoughMemory(name_);
        }
        int32_t lostPass = passes_, lostRow = 0;
        for (int pass = 0; pass < passes_ && lostPass == passes_; ++pass)
            for (int32_t y = 0; y < height_; ++y)
                if (!readRow(codec_, reinterpret_cast<png_bytep>(whole_.data() + size_t(y) * size_t(width_)))) {
                    lostPass = pass;
                    lostRow = y;
                    lose(y, pass);
                    break;
                }
        for (int32_t y = 0; y < height_; ++y) {
            uint32_t *row = whole_.data() + size_t(y) * size_t(width_);
            const uint8_t *indices = reinterpret_cast<const uint8_t *>(row);
            for (int32_t x = width_ - 1; x >= 0; --x) {
                const int pass = adam7Pass(uint32_t(x), uint32_t(y));
                const bool decoded = pass < lostPass || (pass == lostPass && y < lostRow);
                if (!decoded) row[x] = kLostPixel;
                else if (isPalette_) {
                    largestIndex_ = std::max<int>(largestIndex_, indices[x]);
                    row[x] = paletteWords_[indices[x]];
                }
            }
        }
        refusePastPalette();
    }

    // An index past the palette, met in the rows read so far: an error unless damage is accepted (then
    // finish() tells of it).
    void refusePastPalette() const {
        if (largestIndex_ >= paletteSize_ && !acceptDamaged_) throw ToolError(kBadInput, name_ + ": " + paletteMessage());
    }

    // Damage found at `row` (of interlace pass `pass`): an error unless accepted; libpng is done.
    void lose(int32_t row, int pass) {
        const std::string message = failureMessage();
        if (codec_.outOfMemory) throwNotEnoughMemory(name_);
        if (!acceptDamaged_) throw ToolError(kBadInput, name_ + ": " + message);
        lostFrom_ = row;
        damage_ = message;
        if (interlaced_)
            damage_ += ": the pixels of interlace pass " + std::to_string(pass + 1) + " of " +
                       std::to_string(passes_) + " on, from row " + std::to_string(row) + ", lost";
        else if (row < height_)
            damage_ += ": the last " + std::to_string(height_ - row) + " of its " + std::to_string(height_) +
                       " rows lost";
    }

    std::string failureMessage() const {
        if (codec_.truncated) return "truncated PNG file";
        return std::string("corrupt PNG file (") + codec_.message + ")";
    }

    std::string paletteMessage() const {
        return "corrupt PNG file (palette index " + std::to_string(largestIndex_) + " past the " +
               std::to_string(paletteSize_) + " colours of the palette)";
    }

    [[noreturn]] void throwFailure() const {
        if (codec_.outOfMemory) throwNotEnoughMemory(name_);
        throw ToolError(kBadInput, name_ + ": " + failureMessage());
    }

    std::unique_ptr<InputStream> input_;
    ReadCodec codec_;
    bool acceptDamaged_;
    bool interlaced_ = false;
    int passes_ = 1;
    bool isPalette_ = false;
    int paletteSize_ = 256;
    int largestIndex_ = 0;
    uint32_t paletteWords_[256] = {};  // past paletteSize_, black
    std::vector<uint8_t> indices_;      // a row of a palette's indices
    std::vector<uint32_t> whole_;       // an interlaced picture
    int32_t nextRow_ = 0;
    int32_t lostFrom_ = kNothingLost;
};

bool startWriting(Codec &codec, int level, png_uint_32 width, png_uint_32 height, bool withAlpha) {
    if (setjmp(png_jmpbuf(codec.png))) return false;
    png_set_write_fn(codec.png, &codec, writeToFile, flushFile);
    png_set_user_limits(codec.png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);  // as for reading
    png_set_IHDR(codec.png, codec.info, width, height, 8, withAlpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Each row minus its left neighbour is what photographs compress best for the time it takes;
    // libpng's choice of a filter for each row pays only at the slow levels. Stored data is not filtered.
    png_set_compression_level(codec.png, level);
    png_set_filter(codec.png, PNG_FILTER_TYPE_BASE,
                   level == 0 ? PNG_FILTER_NONE : level <= 6 ? PNG_FILTER_SUB : PNG_ALL_FILTERS);
    png_write_info(codec.png, codec.info);
    return true;
}

bool writeRow(Codec &codec, png_bytep row) {
    if (setjmp(png_jmpbuf(codec.png))) return false;
    png_write_row(codec.png, row);
    return true;
}

bool writeEnd(Codec &codec) {
    if (setjmp(png_jmpbuf(codec.png))) return false;
    png_write_end(codec.png, codec.info);
    return true;
}

class PngWriter : public PictureWriter {
public:
    PngWriter(FILE *file, const std::string &name, int level, int32_t width, int32_t height, bool withAlpha)
        : name_(name), width_(width), withAlpha_(withAlpha), row_(size_t(width) * 4 + 1) {
        codec_.output = file;
        codec_.png = png_create_write_struct_2(PNG_LIBPNG_VER_STRING, &codec_, onPngError, onPngWarning, &codec_,
                                               allocate, release);
        if (codec_.png == nullptr) throwNotEnoughMemory(name_);
        codec_.info = png_create_info_struct(codec_.png);
        if (codec_.info == nullptr) throwNotEnoughMemory(name_);
        if (!startWriting(codec_, level, png_uint_32(width), png_uint_32(height), withAlpha)) throwFailure();
    }

    void writeRows(const uint32_t *words, int32_t rows) override {
        const int channels = withAlpha_ ? 4 : 3;
        for (int32_t y = 0; y < rows; ++y) {
            const uint32_t *row = words + size_t(y) * size_t(width_);
            uint8_t *out = row_.data();
            for (int32_t x = 0; x < width_; ++x, out += channels) {
                const uint32_t word = row[x];
                out[0] = uint8_t(word >> 16);
                out[1] = uint8_t(word >> 8);
                out[2] = uint8_t(word);
                if (withAlpha_) out[3] = uint8_t(word >> 24);
            }
            if (!withAlpha_ && anyTransparent(row, size_t(width_)))
                throw ToolError(kPluginProblem, name_ + ": a pixel meant to be opaque came out transparent");
            if (!writeRow(codec_, row_.data())) throwFailure();
        }
    }

    void finish() override {
        if (!writeEnd(codec_)) throwFailure();
    }

private:
    [[noreturn]] void throwFailure() const {
        if (codec_.outOfMemory) throwNotEnoughMemory(name_);
        throw ToolError(kBadInput, name_ + ": cannot write: " + codec_.message);
    }

    WriteCodec codec_;
    std::string name_;
    int32_t width_;
    bool withAlpha_;
    std::vector<uint8_t> row_;
};

}  // namespace

bool isPng(const std::vector<uint8_t> &start) {
    return start.size() >= kPngSignatureSize && png_sig_cmp(start.data(), 0, kPngSignatureSize) == 0;
}

std::unique_ptr<PictureReader> openPng(std::unique_ptr<InputStream> input, const ReadLimits &limits) {
    return std::make_unique<PngReader>(std::move(input), limits);
}

std::unique_ptr<PictureWriter> startPng(FILE *file, const std::string &name, int level, int32_t width, int32_t height,
                                        bool withAlpha) {
    return std::make_unique<PngWriter>(file, name, level, width, height, withAlpha);
}

}  // namespace kelmfilter
