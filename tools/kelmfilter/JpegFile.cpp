// SPDX-License-Identifier: MIT
#include "JpegFile.h"

#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>

// After <cstdio>: jpeglib.h needs FILE and size_t declared.
#include <jerror.h>
#include <jpeglib.h>
#include <turbojpeg.h>

#include "InputStream.h"
#include "ToolError.h"

namespace kelmfilter {

namespace {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "an ARGB word is the bytes B, G, R, A in memory, as TurboJPEG's BGRA pixels are");

constexpr int kMaxJpegSide = 65535;

class TurboJpeg {
public:
    explicit TurboJpeg(tjhandle handle) : handle_(handle) {
        if (handle_ == nullptr) throw ToolError(kBadInput, std::string("cannot start TurboJPEG: ") + tjGetErrorStr2(nullptr));
    }
    ~TurboJpeg() { tjDestroy(handle_); }
    TurboJpeg(const TurboJpeg &) = delete;
    TurboJpeg &operator=(const TurboJpeg &) = delete;
    operator tjhandle() const { return handle_; }
    std::string error() const { return tjGetErrorStr2(handle_); }

private:
    tjhandle handle_;
};

// CMYK as libjpeg keeps it, inverted (Adobe's convention: 255 is no ink), to RGB the way
// libjpeg-turbo's own tools convert it.
uint32_t cmykToWord(const uint8_t *cmyk) {
    auto channel = [&](int ink) { return uint32_t((cmyk[ink] * cmyk[3] + 127) / 255); };
    return 0xFF000000u | channel(0) << 16 | channel(1) << 8 | channel(2);
}

}  // namespace

bool isJpeg(const std::vector<uint8_t> &start) {
    return start.size() >= 3 && start[0] == 0xFF && start[1] == 0xD8 && start[2] == 0xFF;
}

namespace {

// libjpeg reports errors by calling back, and its callback must not return: it longjmps back to
// the setjmp in decompress(), which holds only trivially destructible locals, so the jump skips no
// destructor. Warnings are kept: those that mean lost or made-up pixels make the picture damaged.
struct Decoder {
    jpeg_decompress_struct jpeg{};
    jpeg_error_mgr errors{};
    jmp_buf failed;
    char error[JMSG_LENGTH_MAX] = "";
    int precision = 0;  // of a picture refused for its sample size
    char damage[JMSG_LENGTH_MAX] = "";  // the first warning of lost or made-up pixels
    bool endedEarly = false;
};

[[noreturn]] void onJpegError(j_common_ptr common) {
    Decoder *decoder = reinterpret_cast<Decoder *>(common->client_data);
    if (common->err->msg_code == JERR_BAD_PRECISION) decoder->precision = common->err->msg_parm.i[0];
    common->err->format_message(common, decoder->error);
    std::longjmp(decoder->failed, 1);
}

// Bytes skipped between markers, an unknown JFIF revision or Adobe transform and a bad colour
// profile leave the pixels as stored; every other warning means some were lost or made up.
bool keepsThePixels(int code) {
    return code == JWRN_EXTRANEOUS_DATA || code == JWRN_JFIF_MAJOR || code == JWRN_ADOBE_XFORM ||
           code == JWRN_BOGUS_ICC;
}

void onJpegMessage(j_common_ptr common, int level) {
    if (level >= 0) return;  // traces
    Decoder *decoder = reinterpret_cast<Decoder *>(common->client_data);
    const int code = common->err->msg_code;
    if (code == JWRN_JPEG_EOF) decoder->endedEarly = true;
    if (keepsThePixels(code) || decoder->damage[0] != '\0') return;
    common->err->format_message(common, decoder->damage);
}

enum class Decompressed { Ok, Failed, NoImage };

// Reads the header, lets `checkSize` refuse the picture's size (it may throw no exception: it
// answers false instead), then decodes into words the caller's `allocate` makes.
template <typename CheckSize, typename Allocate>
Decompressed decompress(Decoder &decoder, const std::vector<uint8_t> &bytes, CheckSize checkSize, Allocate allocate,
                        bool *isCmyk) {
    decoder.jpeg.err = jpeg_std_error(&decoder.errors);
    decoder.errors.error_exit = onJpegError;
    decoder.errors.emit_message = onJpegMessage;
    decoder.jpeg.client_data = &decoder;
    if (setjmp(decoder.failed)) return Decompressed::Failed;
    jpeg_create_decompress(&decoder.jpeg);
    jpeg_mem_src(&decoder.jpeg, bytes.data(), static_cast<unsigned long>(bytes.size()));
    if (jpeg_read_header(&decoder.jpeg, TRUE) != JPEG_HEADER_OK) return Decompressed::NoImage;
    if (!checkSize(decoder.jpeg.image_width, decoder.jpeg.image_height)) return Decompressed::Ok;
    // libjpeg converts YCbCr and grey to RGB itself, but CMYK only to CMYK.
    *isCmyk = decoder.jpeg.jpeg_color_space == JCS_CMYK || decoder.jpeg.jpeg_color_space == JCS_YCCK;
    decoder.jpeg.out_color_space = *isCmyk ? JCS_CMYK : JCS_EXT_BGRA;
    jpeg_start_decompress(&decoder.jpeg);
    uint8_t *pixels = allocate();
    if (pixels == nullptr) return Decompressed::Failed;
    const size_t rowBytes = size_t(decoder.jpeg.output_width) * 4;
    while (decoder.jpeg.output_scanline < decoder.jpeg.output_height) {
        JSAMPROW row = pixels + rowBytes * decoder.jpeg.output_scanline;
        jpeg_read_scanlines(&decoder.jpeg, &row, 1);
    }
    jpeg_finish_decompress(&decoder.jpeg);
    return Decompressed::Ok;
}

}  // namespace

Picture decodeJpeg(InputStream &input, const ReadLimits &limits) {
    const std::string &name = input.name();
    const std::vector<uint8_t> bytes = input.readAll();
    Decoder decoder;
    Picture picture;
    std::optional<ToolError> refused;
    bool isCmyk = false;
    auto checkSize = [&](uint64_t width, uint64_t height) {
        try {
            checkPictureSize(name, width, height, limits);
            if (width * height * 4 > SIZE_MAX) throwTooLargeForMemory(name, width, height);
        } catch (const ToolError &error) {
            refused = error;
            return false;
        }
        picture.width = int32_t(width);
        picture.height = int32_t(height);
        return true;
    };
    auto allocate = [&]() -> uint8_t * {
        try {
            picture.words.resize(size_t(picture.width) * size_t(picture.height));
        } catch (const std::bad_alloc &) {
            refused = ToolError(kBadInput, name + ": out of memory");
            return nullptr;
        }
        return reinterpret_cast<uint8_t *>(picture.words.data());
    };
    const Decompressed result = decompress(decoder, bytes, checkSize, allocate, &isCmyk);
    jpeg_destroy_decompress(&decoder.jpeg);
    if (refused) throw *refused;
    if (result != Decompressed::Ok || (decoder.endedEarly && picture.words.empty())) {
        if (decoder.endedEarly) throw ToolError(kBadInput, name + ": truncated JPEG file");
        if (decoder.precision == 12 || decoder.precision == 16)
            throw ToolError(kBadInput, name + ": unsupported JPEG file (" + std::to_string(decoder.precision) +
                                           "-bit samples)");
        throw ToolError(kBadInput, name + ": corrupt JPEG file (" +
                                       (result == Decompressed::NoImage ? "no image" : decoder.error) + ")");
    }
    if (decoder.endedEarly) picture.damage = "truncated JPEG file";
    else if (decoder.damage[0] != '\0') picture.damage = std::string("corrupt JPEG file (") + decoder.damage + ")";
    if (!picture.damage.empty() && !limits.acceptDamaged) throw ToolError(kBadInput, name + ": " + picture.damage);
    if (isCmyk)
        for (uint32_t &word : picture.words) word = cmykToWord(reinterpret_cast<const uint8_t *>(&word));
    return picture;
}

std::string encodeJpeg(FILE *file, int quality, int32_t width, int32_t height, const uint32_t *words) {
    if (width > kMaxJpegSide || height > kMaxJpegSide)
        return std::to_string(width) + "x" + std::to_string(height) + " pixels is too large for a JPEG (at most " +
               std::to_string(kMaxJpegSide) + " a side)";
    TurboJpeg encoder(tjInitCompress());
    // Full-resolution colour at high quality, as sharp edges and coloured dots (edges, colortv)
    // need; halved colour resolution below 90, where smaller files are the point.
    const int subsampling = quality >= 90 ? TJSAMP_444 : TJSAMP_420;
    unsigned char *jpeg = nullptr;
    unsigned long size = 0;
    const bool compressed = tjCompress2(encoder, reinterpret_cast<const unsigned char *>(words), width, 0, height,
                                        TJPF_BGRX, &jpeg, &size, subsampling, quality, 0) == 0;
    std::string error = compressed ? "" : encoder.error();
    if (compressed && std::fwrite(jpeg, 1, size, file) != size) error = std::strerror(errno);
    tjFree(jpeg);
    return error;
}

}  // namespace kelmfilter
