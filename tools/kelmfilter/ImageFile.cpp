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

// Chooses the codec for a picture: by content when reading, by name and --format when writing. For
// input, the first bytes are peeked at and the stream, with those bytes still unread, is handed to
// the matching decoder, which then owns it. For output, the format is settled first, then an
// encoder is started on an open stream, given the rows and finished, and only then is the file
// committed.
std::unique_ptr<PictureReader> openPicture(const std::string &path, const ReadLimits &limits) {
    auto input = std::make_unique<InputStream>(path, inputName(path));
    const std::vector<uint8_t> &start = input->peek(kPngSignatureSize);
    if (isPng(start)) return openPng(std::move(input), limits);
    if (isJpeg(start)) return openJpeg(std::move(input), limits);
    throw ToolError(kBadInput, input->name() + ": not a PNG or JPEG file");
}

// The match is exact, so "PNG" is refused here although a file name may end in .PNG.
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

// Looks at the last extension only: "a.jpg.bak" has no known format. A dot before the last slash
// belongs to a directory, as in "out.d/photo", and does not count.
std::optional<ImageFormat> formatOfName(const std::string &path) {
    const size_t dot = path.rfind('.'), slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::nullopt;
    std::string extension = path.substr(dot);
    // The lambda takes an unsigned char because tolower() is undefined for the negative values a
    // plain char can have.
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return std::tolower(c); });
    if (extension == ".png") return ImageFormat::Png;
    if (extension == ".jpg" || extension == ".jpeg") return ImageFormat::Jpeg;
    return std::nullopt;
}

}  // namespace

ImageFormat outputFormatOf(const std::string &path, const std::optional<ImageFormat> &given) {
    // The name given, else the name its links lead to ("latest" -> "photo.jpg").
    std::optional<ImageFormat> named = formatOfName(path);
    // Links are followed only when the path's own name tells nothing, so "latest.png" is written
    // as PNG even if it leads to "photo.jpg".
    if (!named && path != kStandardStream) named = formatOfName(followLinks(path));

    // A conflict such as out.jpg with --format png is refused, so that neither side silently wins.
    if (named && given && *named != *given)
        throw ToolError(kUsage, path + ": the name says " + formatName(*named, true) + ", --format says " +
                                    formatName(*given, false));
    if (named) return *named;
    // Comes before the default for streams, so that --format jpeg works for standard output.
    if (given) return *given;
    // Standard output, a device or a FIFO has no name to go by: PNG, as for a pipe.
    if (outputKindOf(path) == OutputKind::Stream) return ImageFormat::Png;
    throw ToolError(kUsage, path + ": cannot tell the format from the name: end it in .png, .jpg or .jpeg, "
                                   "or give --format png|jpeg");
}

// Each format takes only its own settings: quality and the absence of alpha matter to JPEG,
// compression and `withAlpha` to PNG.
std::unique_ptr<PictureWriter> startPicture(FILE *file, const std::string &name, ImageFormat format,
                                            const WriteSettings &settings, int32_t width, int32_t height,
                                            bool withAlpha) {
    if (format == ImageFormat::Png) return startPng(file, name, settings.pngCompression, width, height, withAlpha);
    return startJpeg(file, name, settings.quality, width, height);
}

void writePicture(const std::string &path, ImageFormat format, const WriteSettings &settings, int32_t width,
                  int32_t height, const uint32_t *words) {
    OutputFile output(path);
    // The encoder needs to know about alpha before the first row, so all the words are looked at
    // first. The casts come before the product because 50000 x 50000 is past the range of int32_t.
    const bool withAlpha = anyTransparent(words, size_t(width) * size_t(height));
    const std::unique_ptr<PictureWriter> writer =
        startPicture(output.stream(), output.name(), format, settings, width, height, withAlpha);
    writer->writeRows(words, height);
    // Has to come before commit(): the encoder may still hold its last bytes, as the JPEG one does
    // in its buffer. An error thrown up to here skips the commit.
    writer->finish();
    output.commit();
}

}  // namespace kelmfilter
