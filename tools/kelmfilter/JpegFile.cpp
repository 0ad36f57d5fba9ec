// SPDX-License-Identifier: MIT
#include "JpegFile.h"

#include <turbojpeg.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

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
    bool onlyWarned() const { return tjGetErrorCode(handle_) == TJERR_WARNING; }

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

Picture decodeJpeg(InputStream &input) {
    const std::string &name = input.name();
    std::vector<uint8_t> bytes = input.readAll();
    TurboJpeg decoder(tjInitDecompress());
    // libjpeg only warns of a file that ends early, and reads on as if it ended there.
    auto failure = [&](const std::string &error) {
        if (error.find("Premature end") != std::string::npos) return ToolError(kBadInput, name + ": truncated JPEG file");
        return ToolError(kBadInput, name + ": corrupt JPEG file (" + error + ")");
    };
    int width = 0, height = 0, subsampling = 0, colourSpace = 0;
    // A file that ends before its frame header leaves the size unset, with only a warning.
    if (tjDecompressHeader3(decoder, bytes.data(), bytes.size(), &width, &height, &subsampling, &colourSpace) != 0 ||
        width <= 0 || height <= 0)
        throw failure(decoder.error());
    checkFormSize(name, uint64_t(width), uint64_t(height));
    const uint64_t pixels = uint64_t(width) * uint64_t(height);
    if (pixels * 4 > SIZE_MAX) throwTooLargeForMemory(name, width, height);

    Picture picture;
    picture.width = width;
    picture.height = height;
    picture.words.resize(size_t(pixels));
    // libjpeg converts YCbCr and grey to RGB itself, but CMYK only to CMYK.
    const bool isCmyk = colourSpace == TJCS_CMYK || colourSpace == TJCS_YCCK;
    uint8_t *pixelBytes = reinterpret_cast<uint8_t *>(picture.words.data());
    if (tjDecompress2(decoder, bytes.data(), bytes.size(), pixelBytes, width, 0, height,
                      isCmyk ? TJPF_CMYK : TJPF_BGRA, 0) != 0) {
        const std::string error = decoder.error();
        // Other warnings (stray bytes between markers, common in cameras' files) keep the picture.
        if (!decoder.onlyWarned() || error.find("Premature end") != std::string::npos) throw failure(error);
    }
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
