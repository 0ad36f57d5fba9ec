// SPDX-License-Identifier: MIT
#include "ImageFile.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "InputStream.h"
#include "JpegFile.h"
#include "OutputFile.h"
#include "PngFile.h"
#include "ToolError.h"

namespace kelmfilter {

std::string inputName(const std::string &path) { return path == kStandardStream ? "standard input" : path; }
std::string outputName(const std::string &path) { return path == kStandardStream ? "standard output" : path; }

void checkPictureSize(const std::string &name, const PictureShape &shape, const ReadLimits &limits) {
    const uint64_t width = shape.width, height = shape.height;
    const std::string size = std::to_string(width) + "x" + std::to_string(height) + " pixels";
    if (width > kMaxFormSide || height > kMaxFormSide || width * height > kMaxFormPixels)
        throw ToolError(kBadInput, name + ": " + size + " is too large for a Form (at most " +
                                       std::to_string(kMaxFormPixels) + " pixels, " + std::to_string(kMaxFormSide) +
                                       " a side)");
    const uint64_t pixels = width * height;
    if (pixels <= limits.maxPixels) return;
    const std::string need = limits.describeNeed ? "; " + limits.describeNeed(shape) : "";
    throw ToolError(kBadInput, name + ": " + size + " (" + std::to_string(pixels) + ") is more than the limit of " +
                                   std::to_string(limits.maxPixels) + " pixels" + need + ": --max-pixels " +
                                   std::to_string(pixels) + " allows it");
}

void throwNotEnoughMemory(const std::string &name) { throw ToolError(kBadInput, name + ": not enough memory"); }

std::unique_ptr<PictureReader> openPicture(const std::string &path, const ReadLimits &limits) {
    auto input = std::make_unique<InputStream>(path, inputName(path));
    const std::vector<uint8_t> &start = input->peek(kPngSignatureSize);
    if (isPng(start)) return openPng(std::move(input), limits);
    if (isJpeg(start)) return openJpeg(std::move(input), limits);
    throw ToolError(kBadInput, input->name() + ": not a PNG or JPEG file");
}

namespace {

class HeldPictureReader : public PictureReader {
public:
    HeldPictureReader(const Picture &picture, const std::string &name) : picture_(picture) {
        name_ = name;
        width_ = picture.width;
        height_ = picture.height;
        shape_ = {uint64_t(width_), uint64_t(height_), 0};
        canBeReadAgain_ = true;  // mayBeTransparent() stays "may be": only backgrounds are held, and
                                 // nothing asks that of a background
    }
    void readRows(uint32_t *words, int32_t rows) override {
        const size_t count = size_t(rows) * size_t(width_);
        std::memcpy(words, picture_.words.data() + next_, count * sizeof(uint32_t));
        next_ += count;
    }
    void finish() override {}

private:
    const Picture &picture_;
    size_t next_ = 0;
};

}  // namespace

Picture readWhole(PictureReader &reader) {
    Picture picture;
    picture.width = reader.width();
    picture.height = reader.height();
    try {
        picture.words.resize(size_t(picture.width) * size_t(picture.height));
    } catch (const std::exception &) {  // bad_alloc, or length_error past the address space
        throwNotEnoughMemory(reader.name());
    }
    reader.readRows(picture.words.data(), picture.height);
    reader.finish();
    return picture;
}

std::unique_ptr<PictureReader> readerOf(const Picture &picture, const std::string &name) {
    return std::make_unique<HeldPictureReader>(picture, name);
}

ImageFormat parseFormat(const std::string &text) {
    if (text == "png") return ImageFormat::Png;
    if (text == "jpeg" || text == "jpg") return ImageFormat::Jpeg;
    throw ToolError(kUsage, "--format: no format " + text + " (there are png and jpeg)");
}

namespace {

// As a name ("PNG") or as the value of --format ("png").
const char *formatName(ImageFormat format, bool asName) {
    if (format == ImageFormat::Png) return asName ? "PNG" : "png";
    return asName ? "JPEG" : "jpeg";
}

std::optional<ImageFormat> formatOfName(const std::string &path) {
    const size_t dot = path.rfind('.'), slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::nullopt;
    std::string extension = path.substr(dot);
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return std::tolower(c); });
    if (extension == ".png") return ImageFormat::Png;
    if (extension == ".jpg" || extension == ".jpeg") return ImageFormat::Jpeg;
    return std::nullopt;
}

}  // namespace

ImageFormat outputFormatOf(const std::string &path, const std::optional<ImageFormat> &given) {
    // The name given, else the name its links lead to ("latest" -> "photo.jpg").
    std::optional<ImageFormat> named = formatOfName(path);
    if (!named && path != kStandardStream) named = formatOfName(followLinks(path));

    if (named && given && *named != *given)
        throw ToolError(kUsage, path + ": the name says " + formatName(*named, true) + ", --format says " +
                                    formatName(*given, false));
    if (named) return *named;
    if (given) return *given;
    // Standard output, a device or a FIFO has no name to go by: PNG, as for a pipe.
    if (outputKindOf(path) == OutputKind::Stream) return ImageFormat::Png;
    throw ToolError(kUsage, path + ": cannot tell the format from the name: end it in .png, .jpg or .jpeg, "
                                   "or give --format png|jpeg");
}

std::unique_ptr<PictureWriter> startPicture(FILE *file, const std::string &name, ImageFormat format,
                                            const WriteSettings &settings, int32_t width, int32_t height,
                                            bool withAlpha) {
    if (format == ImageFormat::Png) return startPng(file, name, settings.pngCompression, width, height, withAlpha);
    return startJpeg(file, name, settings.quality, width, height);
}

bool anyTransparent(const uint32_t *words, size_t count) {
    return std::any_of(words, words + count, [](uint32_t word) { return word < 0xFF000000u; });
}

void writePicture(const std::string &path, ImageFormat format, const WriteSettings &settings, int32_t width,
                  int32_t height, const uint32_t *words) {
    OutputFile output(path);
    const bool withAlpha = anyTransparent(words, size_t(width) * size_t(height));
    const std::unique_ptr<PictureWriter> writer =
        startPicture(output.stream(), output.name(), format, settings, width, height, withAlpha);
    writer->writeRows(words, height);
    writer->finish();
    output.commit();
}

}  // namespace kelmfilter
