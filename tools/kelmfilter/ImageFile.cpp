// SPDX-License-Identifier: MIT
#include "ImageFile.h"

#include <algorithm>
#include <cctype>

#include "InputStream.h"
#include "JpegFile.h"
#include "OutputFile.h"
#include "PngFile.h"
#include "ToolError.h"

namespace kelmfilter {

// Picks the decoder or encoder for a picture and refuses sizes and names that do not fit. On the
// way in, readPicture looks at the first bytes and hands the still unread input to the PNG or JPEG
// decoder; the size checks build the refusals that decoders throw. On the way out, outputFormatOf
// settles the format from the name, its links and --format, and writePicture runs the encoder into
// an OutputFile, which it then commits or fails. Refusals are ToolErrors: kUsage for the command
// line, kBadInput for pictures.
std::string inputName(const std::string &path) { return path == kStandardStream ? "standard input" : path; }
std::string outputName(const std::string &path) { return path == kStandardStream ? "standard output" : path; }

namespace {

void checkFormSize(const std::string &name, uint64_t width, uint64_t height) {
    // The sides are tested first, so the product is taken only of values up to 1073741823 and
    // cannot overflow 64 bits. Sides in range can still hold too many pixels: 65536x32768 is
    // 2147483648, one over the limit.
    if (width > kMaxFormSide || height > kMaxFormSide || width * height > kMaxFormPixels)
        throw ToolError(kBadInput, name + ": " + std::to_string(width) + "x" + std::to_string(height) +
                                       " pixels is too large for a Form (at most " + std::to_string(kMaxFormPixels) +
                                       " pixels, " + std::to_string(kMaxFormSide) + " a side)");
}

}  // namespace

void checkPictureSize(const std::string &name, uint64_t width, uint64_t height, const ReadLimits &limits) {
    checkFormSize(name, width, height);
    const uint64_t pixels = width * height;
    if (pixels <= limits.maxPixels) return;
    // Reading holds the decoded samples and the Form's words at once: 8 bytes a pixel.
    const uint64_t megabytes = (pixels * 8 + 999999) / 1000000;
    // Megabytes are rounded up: 1000001 pixels take 8000008 bytes, told as 9 MB. The --max-pixels
    // value offered is the exact pixel count, which is enough because a picture right at the limit
    // passes.
    throw ToolError(kBadInput, name + ": " + std::to_string(width) + "x" + std::to_string(height) + " pixels (" +
                                   std::to_string(pixels) + ") is more than the limit of " +
                                   std::to_string(limits.maxPixels) + " pixels; reading it needs " +
                                   std::to_string(megabytes) + " MB of memory: --max-pixels " +
                                   std::to_string(pixels) + " allows it");
}

void throwTooLargeForMemory(const std::string &name, uint64_t width, uint64_t height) {
    throw ToolError(kBadInput, name + ": " + std::to_string(width) + "x" + std::to_string(height) +
                                   " pixels do not fit in this process's address space");
}

Picture readPicture(const std::string &path, const ReadLimits &limits) {
    InputStream input(path, inputName(path));
    // Peeking consumes nothing, so the decoder still meets the signature as its first bytes.
    const std::vector<uint8_t> &start = input.peek(kPngSignatureSize);
    if (isPng(start)) return decodePng(input, limits);
    if (isJpeg(start)) return decodeJpeg(input, limits);
    throw ToolError(kBadInput, input.name() + ": not a PNG or JPEG file");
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
    // A dot before the last slash belongs to a directory: "out.d/picture" has no extension, while
    // "out.d/photo.old.PNG" has ".PNG".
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
    // Links count only when the given name has no known extension: "latest.png" leading to
    // "photo.jpg" is written as PNG.
    if (!named && path != kStandardStream) named = formatOfName(followLinks(path));

    if (named && given && *named != *given)
        throw ToolError(kUsage, path + ": the name says " + formatName(*named, true) + ", --format says " +
                                    formatName(*given, false));
    if (named) return *named;
    if (given) return *given;
    // Standard output, a device or a FIFO has no name to go by: PNG, as for a pipe.
    if (outputKindOf(path) == OutputKind::Stream) return ImageFormat::Png;
    // Left over are regular files, directories and names that do not exist yet, with neither a
    // known extension nor --format.
    throw ToolError(kUsage, path + ": cannot tell the format from the name: end it in .png, .jpg or .jpeg, "
                                   "or give --format png|jpeg");
}

void writePicture(const std::string &path, ImageFormat format, const WriteSettings &settings, int32_t width,
                  int32_t height, const uint32_t *words) {
    OutputFile output(path);
    const std::string error =
        format == ImageFormat::Png ? encodePng(output.stream(), settings.pngCompression, width, height, words)
                                   : encodeJpeg(output.stream(), settings.quality, width, height, words);
    // Encoders answer a failure as text, and fail() throws, so commit() is not reached. If an
    // encoder throws instead, as when TurboJPEG cannot start, the destructor of `output` drops the
    // unfinished file.
    if (!error.empty()) output.fail(error);
    output.commit();
}

}  // namespace kelmfilter
