#include "PngFile.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ToolError.h"

namespace kelmfilter {

namespace {

// libpng reports errors by calling back, and its callback must not return. It cannot throw either
// (libpng is C and need not let an exception pass), so the callback keeps the message and
// longjmps back to the setjmp in decode()/encode(). Those two functions hold only trivially
// destructible locals, so the jump skips no destructor; everything they allocate is owned by
// the context, which their callers free.
struct Codec {
    FILE *file = nullptr;
    char message[256] = "";
    bool truncated = false;
    png_structp png = nullptr;
    png_infop info = nullptr;
    uint8_t *rgba = nullptr;  // decoded samples, 4 bytes a pixel
    png_bytep *rows = nullptr;
};

[[noreturn]] void onPngError(png_structp png, png_const_charp message) {
    Codec *codec = static_cast<Codec *>(png_get_error_ptr(png));
    std::snprintf(codec->message, sizeof codec->message, "%s", message);
    png_longjmp(png, 1);
}

// Warnings (a colour profile libpng does not like, a damaged text chunk) do not stop a picture.
void onPngWarning(png_structp, png_const_charp) {}

void readFromFile(png_structp png, png_bytep data, size_t length) {
    Codec *codec = static_cast<Codec *>(png_get_io_ptr(png));
    if (std::fread(data, 1, length, codec->file) != length) {
        codec->truncated = !std::ferror(codec->file);
        png_error(png, codec->truncated ? "the file ends early" : std::strerror(errno));
    }
}

void writeToFile(png_structp png, png_bytep data, size_t length) {
    Codec *codec = static_cast<Codec *>(png_get_io_ptr(png));
    if (std::fwrite(data, 1, length, codec->file) != length) png_error(png, std::strerror(errno));
}

void flushFile(png_structp) {}

enum class Decoded { Ok, Failed, TooLargeForMemory };

// Decodes the file after its signature into codec.rgba; sets *width and *height.
Decoded decode(Codec &codec, png_uint_32 *width, png_uint_32 *height) {
    std::snprintf(codec.message, sizeof codec.message, "out of memory");
    codec.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &codec, onPngError, onPngWarning);
    if (codec.png == nullptr) return Decoded::Failed;
    codec.info = png_create_info_struct(codec.png);
    if (codec.info == nullptr) return Decoded::Failed;
    if (setjmp(png_jmpbuf(codec.png))) return Decoded::Failed;

    png_set_read_fn(codec.png, &codec, readFromFile);
    png_set_sig_bytes(codec.png, 8);
    // libpng's own default limit (a million pixels a side) would refuse pictures a Form can hold.
    png_set_user_limits(codec.png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_read_info(codec.png, codec.info);
    *width = png_get_image_width(codec.png, codec.info);
    *height = png_get_image_height(codec.png, codec.info);
    const uint64_t pixels = uint64_t(*width) * *height;
    if (pixels * 4 > SIZE_MAX) return Decoded::TooLargeForMemory;

    // Samples are taken as stored: no gamma correction, so that a word written comes back alike.
    png_set_expand(codec.png);    // palette to RGB, grey below 8 bits to 8, tRNS to alpha
    png_set_scale_16(codec.png);  // 16 bits to 8, rounded to the nearest
    png_set_gray_to_rgb(codec.png);
    png_set_add_alpha(codec.png, 0xFF, PNG_FILLER_AFTER);  // only where the file has no alpha
    png_set_interlace_handling(codec.png);
    png_read_update_info(codec.png, codec.info);
    if (png_get_rowbytes(codec.png, codec.info) != size_t(*width) * 4) png_error(codec.png, "unexpected row layout");

    codec.rgba = static_cast<uint8_t *>(std::malloc(size_t(pixels) * 4 + 1));
    codec.rows = static_cast<png_bytep *>(std::malloc(sizeof(png_bytep) * (*height + 1)));
    if (codec.rgba == nullptr || codec.rows == nullptr) png_error(codec.png, "out of memory");
    for (png_uint_32 y = 0; y < *height; ++y) codec.rows[y] = codec.rgba + size_t(y) * *width * 4;
    png_read_image(codec.png, codec.rows);
    png_read_end(codec.png, nullptr);
    return Decoded::Ok;
}

// Encodes `words` as RGBA rows, one row buffer of width × 4 bytes in codec.rgba.
bool encode(Codec &codec, png_uint_32 width, png_uint_32 height, const uint32_t *words) {
    std::snprintf(codec.message, sizeof codec.message, "out of memory");
    codec.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &codec, onPngError, onPngWarning);
    if (codec.png == nullptr) return false;
    codec.info = png_create_info_struct(codec.png);
    if (codec.info == nullptr) return false;
    if (setjmp(png_jmpbuf(codec.png))) return false;

    png_set_write_fn(codec.png, &codec, writeToFile, flushFile);
    png_set_user_limits(codec.png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);  // as for reading
    png_set_IHDR(codec.png, codec.info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(codec.png, codec.info);
    for (png_uint_32 y = 0; y < height; ++y) {
        const uint32_t *row = words + size_t(y) * width;
        for (png_uint_32 x = 0; x < width; ++x) {
            const uint32_t word = row[x];
            codec.rgba[4 * x + 0] = uint8_t(word >> 16);
            codec.rgba[4 * x + 1] = uint8_t(word >> 8);
            codec.rgba[4 * x + 2] = uint8_t(word);
            codec.rgba[4 * x + 3] = uint8_t(word >> 24);
        }
        png_write_row(codec.png, codec.rgba);
    }
    png_write_end(codec.png, codec.info);
    return true;
}

std::string failure(const std::string &path, const std::string &what) { return path + ": " + what; }

// The temporary file being written, removed if a signal ends the process before the rename.
char pendingTemporary[4096];

void removePendingTemporaryAndDie(int signal) {
    if (pendingTemporary[0] != '\0') unlink(pendingTemporary);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void guardAgainstSignals(const std::string &temporary) {
    static const bool installed = [] {
        for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) std::signal(signal, removePendingTemporaryAndDie);
        return true;
    }();
    (void)installed;
    std::snprintf(pendingTemporary, sizeof pendingTemporary, "%s", temporary.c_str());
}

mode_t currentUmask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

}  // namespace

Picture readPng(const std::string &path) {
    FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) throw ToolError(kBadInput, failure(path, std::string("cannot open: ") + std::strerror(errno)));

    png_byte signature[8];
    const size_t got = std::fread(signature, 1, sizeof signature, file);
    if (got < sizeof signature && std::ferror(file)) {
        const int error = errno;
        std::fclose(file);
        throw ToolError(kBadInput, failure(path, std::string("cannot read: ") + std::strerror(error)));
    }
    if (got < sizeof signature || png_sig_cmp(signature, 0, sizeof signature) != 0) {
        std::fclose(file);
        throw ToolError(kBadInput, failure(path, "not a PNG file"));
    }

    // The size comes first, from the header chunk, before libpng (which on a 32-bit machine refuses
    // some sizes itself, as "invalid") can call a picture corrupt that is only too large.
    png_byte header[16];
    if (std::fread(header, 1, sizeof header, file) == sizeof header && std::memcmp(header + 4, "IHDR", 4) == 0) {
        const uint64_t headerWidth = png_get_uint_32(header + 8), headerHeight = png_get_uint_32(header + 12);
        if (headerWidth > kMaxFormSide || headerHeight > kMaxFormSide || headerWidth * headerHeight > kMaxFormPixels) {
            std::fclose(file);
            throw ToolError(kBadInput, failure(path, std::to_string(headerWidth) + "x" + std::to_string(headerHeight) +
                                                         " pixels is too large for a Form (at most " +
                                                         std::to_string(kMaxFormPixels) + " pixels, " +
                                                         std::to_string(kMaxFormSide) + " a side)"));
        }
    }
    if (std::fseek(file, sizeof signature, SEEK_SET) != 0) {
        const int error = errno;
        std::fclose(file);
        throw ToolError(kBadInput, failure(path, std::string("cannot read: ") + std::strerror(error)));
    }

    Codec codec;
    codec.file = file;
    png_uint_32 width = 0, height = 0;
    const Decoded result = decode(codec, &width, &height);
    Picture picture;
    if (result == Decoded::Ok) {
        picture.width = int32_t(width);
        picture.height = int32_t(height);
        picture.words.resize(size_t(width) * height);
        for (size_t i = 0; i < picture.words.size(); ++i) {
            const uint8_t *p = codec.rgba + 4 * i;
            picture.words[i] = uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
        }
    }
    png_destroy_read_struct(&codec.png, &codec.info, nullptr);
    std::free(codec.rgba);
    std::free(codec.rows);
    std::fclose(file);

    switch (result) {
        case Decoded::Ok: return picture;
        case Decoded::TooLargeForMemory:
            throw ToolError(kBadInput, failure(path, std::to_string(width) + "x" + std::to_string(height) +
                                                         " pixels do not fit in this process's address space"));
        case Decoded::Failed: break;
    }
    if (codec.truncated) throw ToolError(kBadInput, failure(path, "truncated PNG file"));
    throw ToolError(kBadInput, failure(path, std::string("corrupt PNG file (") + codec.message + ")"));
}

void writePng(const std::string &path, int32_t width, int32_t height, const uint32_t *words) {
    const size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string temporary = directory + "/." + name + ".tmp-XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0) throw ToolError(kBadInput, failure(path, std::string("cannot create: ") + std::strerror(errno)));
    guardAgainstSignals(temporary);
    struct Unguard {
        ~Unguard() { pendingTemporary[0] = '\0'; }
    } unguard;
    // mkstemp makes the file private; the output gets the mode any new file would.
    fchmod(fd, 0666 & ~currentUmask());
    FILE *file = fdopen(fd, "wb");
    if (file == nullptr) {
        close(fd);
        unlink(temporary.c_str());
        throw ToolError(kBadInput, failure(path, std::string("cannot write: ") + std::strerror(errno)));
    }

    Codec codec;
    codec.file = file;
    std::vector<uint8_t> row(size_t(width) * 4 + 1);
    codec.rgba = row.data();
    const bool encoded = encode(codec, png_uint_32(width), png_uint_32(height), words);
    png_destroy_write_struct(&codec.png, &codec.info);
    const bool flushed = std::fflush(file) == 0 && !std::ferror(file);
    const int error = errno;
    const bool closed = std::fclose(file) == 0;
    if (!encoded || !flushed || !closed) {
        unlink(temporary.c_str());
        const std::string reason = !encoded ? std::string(codec.message) : std::strerror(error);
        throw ToolError(kBadInput, failure(path, "cannot write: " + reason));
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        const int renameError = errno;
        unlink(temporary.c_str());
        throw ToolError(kBadInput, failure(path, std::string("cannot write: ") + std::strerror(renameError)));
    }
}

}  // namespace kelmfilter
