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

// libpng reports errors by calling back, and its callback must not return. It cannot throw either
// (libpng is C and need not let an exception pass), so the callback keeps the message and
// longjmps back to the setjmp in decode()/encode(). Those two functions hold only trivially
// destructible locals, so the jump skips no destructor; everything they allocate is owned by
// the context, which their callers free.
struct Codec {
    InputStream *input = nullptr;
    FILE *output = nullptr;
    char message[256] = "";
    bool truncated = false;
    uint64_t maxPixels = 0;
    png_structp png = nullptr;
    png_infop info = nullptr;
    uint8_t *rgba = nullptr;  // decoded samples, 4 bytes a pixel, or a palette's indices, 1 byte a pixel
    bool isPalette = false;
    int paletteSize = 0;
    uint32_t paletteWords[256] = {};  // past paletteSize, black
    png_bytep *rows = nullptr;
};

[[noreturn]] void onPngError(png_structp png, png_const_charp message) {
    Codec *codec = static_cast<Codec *>(png_get_error_ptr(png));
    std::snprintf(codec->message, sizeof codec->message, "%s", message);
    png_longjmp(png, 1);
}

// Warnings (a colour profile libpng does not like, a damaged text chunk, data past the last row)
// leave the pixels as stored; pixel data that is lost is an error.
void onPngWarning(png_structp, png_const_charp) {}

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

enum class Decoded { Ok, Failed, TooLarge, TooLargeForMemory };

// Decodes the whole input, signature included, into codec.rgba; sets *width and *height.
Decoded decode(Codec &codec, png_uint_32 *width, png_uint_32 *height) {
    std::snprintf(codec.message, sizeof codec.message, "out of memory");
    codec.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &codec, onPngError, onPngWarning);
    if (codec.png == nullptr) return Decoded::Failed;
    codec.info = png_create_info_struct(codec.png);
    if (codec.info == nullptr) return Decoded::Failed;
    if (setjmp(png_jmpbuf(codec.png))) return Decoded::Failed;

    png_set_read_fn(codec.png, &codec, readFromInput);
    // libpng's own default limit (a million pixels a side) would refuse pictures a Form can hold.
    png_set_user_limits(codec.png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_read_info(codec.png, codec.info);
    *width = png_get_image_width(codec.png, codec.info);
    *height = png_get_image_height(codec.png, codec.info);
    const uint64_t pixels = uint64_t(*width) * *height;
    if (pixels > codec.maxPixels || pixels > kMaxFormPixels) return Decoded::TooLarge;
    if (pixels * 4 > SIZE_MAX) return Decoded::TooLargeForMemory;

    // Palette pictures come as indices, which libpng would look up past the palette's end without
    // a word (as black): looked up here, where such an index is told.
    png_colorp palette = nullptr;
    png_bytep paletteAlpha = nullptr;
    int entries = 0, alphas = 0;
    codec.isPalette = png_get_color_type(codec.png, codec.info) == PNG_COLOR_TYPE_PALETTE;
    if (codec.isPalette) {
        png_get_PLTE(codec.png, codec.info, &palette, &entries);
        if (!png_get_tRNS(codec.png, codec.info, &paletteAlpha, &alphas, nullptr)) alphas = 0;
        codec.paletteSize = entries;
        for (int i = 0; i < 256; ++i) {
            const uint32_t alpha = i < alphas ? paletteAlpha[i] : 255;
            codec.paletteWords[i] = i < entries ? alpha << 24 | uint32_t(palette[i].red) << 16 |
                                                      uint32_t(palette[i].green) << 8 | palette[i].blue
                                                : 0xFF000000u;
        }
        png_set_packing(codec.png);  // an index a byte
    } else {
        // Samples are taken as stored: no gamma correction, so that a word written comes back alike.
        png_set_expand(codec.png);    // grey below 8 bits to 8, tRNS to alpha
        png_set_scale_16(codec.png);  // 16 bits to 8, rounded to the nearest
        png_set_gray_to_rgb(codec.png);
        png_set_add_alpha(codec.png, 0xFF, PNG_FILLER_AFTER);  // only where the file has no alpha
    }
    png_set_interlace_handling(codec.png);
    png_read_update_info(codec.png, codec.info);
    const size_t bytesPerPixel = codec.isPalette ? 1 : 4;
    if (png_get_rowbytes(codec.png, codec.info) != size_t(*width) * bytesPerPixel)
        png_error(codec.png, "unexpected row layout");

    codec.rgba = static_cast<uint8_t *>(std::malloc(size_t(pixels) * bytesPerPixel + 1));
    codec.rows = static_cast<png_bytep *>(std::malloc(sizeof(png_bytep) * (*height + 1)));
    if (codec.rgba == nullptr || codec.rows == nullptr) png_error(codec.png, "out of memory");
    for (png_uint_32 y = 0; y < *height; ++y) codec.rows[y] = codec.rgba + size_t(y) * *width * bytesPerPixel;
    png_read_image(codec.png, codec.rows);
    png_read_end(codec.png, nullptr);
    return Decoded::Ok;
}

// Encodes `words` as RGB or RGBA rows, one row buffer of width × 4 bytes in codec.rgba.
bool encode(Codec &codec, int level, png_uint_32 width, png_uint_32 height, const uint32_t *words, bool withAlpha) {
    std::snprintf(codec.message, sizeof codec.message, "out of memory");
    codec.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &codec, onPngError, onPngWarning);
    if (codec.png == nullptr) return false;
    codec.info = png_create_info_struct(codec.png);
    if (codec.info == nullptr) return false;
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
    const int channels = withAlpha ? 4 : 3;
    for (png_uint_32 y = 0; y < height; ++y) {
        const uint32_t *row = words + size_t(y) * width;
        uint8_t *out = codec.rgba;
        for (png_uint_32 x = 0; x < width; ++x, out += channels) {
            const uint32_t word = row[x];
            out[0] = uint8_t(word >> 16);
            out[1] = uint8_t(word >> 8);
            out[2] = uint8_t(word);
            if (withAlpha) out[3] = uint8_t(word >> 24);
        }
        png_write_row(codec.png, codec.rgba);
    }
    png_write_end(codec.png, codec.info);
    return true;
}

}  // namespace

bool isPng(const std::vector<uint8_t> &start) {
    return start.size() >= kPngSignatureSize && png_sig_cmp(start.data(), 0, kPngSignatureSize) == 0;
}

Picture decodePng(InputStream &input, const ReadLimits &limits) {
    const std::string &name = input.name();
    // The size comes first, from the header chunk, before libpng (which on a 32-bit machine refuses
    // some sizes itself, as "invalid") can call a picture corrupt that is only too large.
    const std::vector<uint8_t> &start = input.peek(kPngSignatureSize + 16);
    if (start.size() == kPngSignatureSize + 16 && std::memcmp(start.data() + 12, "IHDR", 4) == 0) {
        const uint64_t headerWidth = png_get_uint_32(start.data() + 16), headerHeight = png_get_uint_32(start.data() + 20);
        checkPictureSize(name, headerWidth, headerHeight, limits);
    }

    Codec codec;
    codec.input = &input;
    codec.maxPixels = limits.maxPixels;
    png_uint_32 width = 0, height = 0;
    const Decoded result = decode(codec, &width, &height);
    Picture picture;
    if (result == Decoded::Ok) {
        picture.width = int32_t(width);
        picture.height = int32_t(height);
        picture.words.resize(size_t(width) * height);
        int largestIndex = 0;
        for (size_t i = 0; i < picture.words.size(); ++i) {
            if (codec.isPalette) {
                largestIndex = std::max<int>(largestIndex, codec.rgba[i]);
                picture.words[i] = codec.paletteWords[codec.rgba[i]];
                continue;
            }
            const uint8_t *p = codec.rgba + 4 * i;
            picture.words[i] = uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
        }
        if (codec.isPalette && largestIndex >= codec.paletteSize)
            picture.damage = "corrupt PNG file (palette index " + std::to_string(largestIndex) + " past the " +
                             std::to_string(codec.paletteSize) + " colours of the palette)";
    }
    png_destroy_read_struct(&codec.png, &codec.info, nullptr);
    std::free(codec.rgba);
    std::free(codec.rows);

    switch (result) {
        case Decoded::Ok:
            if (!picture.damage.empty() && !limits.acceptDamaged) throw ToolError(kBadInput, name + ": " + picture.damage);
            return picture;
        case Decoded::TooLarge: checkPictureSize(name, width, height, limits); break;
        case Decoded::TooLargeForMemory: throwTooLargeForMemory(name, width, height);
        case Decoded::Failed: break;
    }
    if (codec.truncated) throw ToolError(kBadInput, name + ": truncated PNG file");
    throw ToolError(kBadInput, name + ": corrupt PNG file (" + codec.message + ")");
}

std::string encodePng(FILE *file, int level, int32_t width, int32_t height, const uint32_t *words) {
    Codec codec;
    codec.output = file;
    std::vector<uint8_t> row(size_t(width) * 4 + 1);
    codec.rgba = row.data();
    const size_t pixels = size_t(width) * size_t(height);
    const bool withAlpha = std::any_of(words, words + pixels, [](uint32_t word) { return word < 0xFF000000u; });
    const bool encoded = encode(codec, level, png_uint_32(width), png_uint_32(height), words, withAlpha);
    png_destroy_write_struct(&codec.png, &codec.info);
    return encoded ? "" : codec.message;
}

}  // namespace kelmfilter
