// SPDX-License-Identifier: MIT
#include "Run.h"

#include <sys/stat.h>

#include <cstdio>

#include "Bands.h"
#include "OutputFile.h"
#include "Progress.h"
#include "ToolError.h"

namespace kelmfilter {

namespace {

bool isRegularFile(const std::string &path) {
    struct stat status;
    return path != kStandardStream && stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// Writes the result's rows as they come: the output is made at the first of them (so that a
// picture that fails before has written nothing), RGBA or RGB as `withAlpha` says, or as the
// rows of a whole picture show when it does not; counts them on `progress`, if given.
class WritingSink : public RowSink {
public:
    WritingSink(const std::string &path, ImageFormat format, const WriteSettings &settings, int32_t width,
                int32_t height, std::optional<bool> withAlpha, std::string errorPrefix, RowProgress *progress)
        : path_(path), format_(format), settings_(settings), width_(width), height_(height), withAlpha_(withAlpha),
          errorPrefix_(std::move(errorPrefix)), progress_(progress) {}

    bool take(const uint32_t *words, int32_t rows) override {
        try {
            if (!writer_) start(words, rows);
            writer_->writeRows(words, rows);
            if (progress_ != nullptr) progress_->add(rows);
        } catch (const ToolError &error) {
            throw ToolError(error.status(), errorPrefix_ + error.what());
        }
        return true;
    }

    void finish() {
        try {
            writer_->finish();
            output_->commit();
        } catch (const ToolError &error) {
            throw ToolError(error.status(), errorPrefix_ + error.what());
        }
    }

private:
    void start(const uint32_t *words, int32_t rows) {
        const bool withAlpha = withAlpha_ ? *withAlpha_ : anyTransparent(words, size_t(rows) * size_t(width_));
        output_.emplace(path_);
        writer_ = startPicture(output_->stream(), output_->name(), format_, settings_, width_, height_, withAlpha);
    }

    const std::string &path_;
    ImageFormat format_;
    const WriteSettings &settings_;
    int32_t width_, height_;
    std::optional<bool> withAlpha_;
    std::string errorPrefix_;
    RowProgress *progress_;
    std::optional<OutputFile> output_;  // before the writer, which writes into it
    std::unique_ptr<PictureWriter> writer_;
};

// Looks at the result's rows for a pixel that is not opaque, and stops at the first.
class OpacitySink : public RowSink {
public:
    explicit OpacitySink(int32_t width) : width_(width) {}
    bool take(const uint32_t *words, int32_t rows) override {
        found_ = anyTransparent(words, size_t(rows) * size_t(width_));
        return !found_;
    }
    bool found() const { return found_; }

private:
    int32_t width_;
    bool found_ = false;
};

void warnOfDamage(const PictureReader &reader) {
    if (!reader.damage().empty())
        std::fprintf(stderr, "kelmfilter: warning: %s: %s, read as far as it goes (--accept-damaged)\n",
                     reader.name().c_str(), reader.damage().c_str());
}

}  // namespace

Run::Run(const Invocation &invocation)
    : invocation_(invocation),
      command_(*invocation.command),
      settings_(invocation.settings),
      primitiveName_(command_.primitiveName(settings_)),
      call_(host_,
            // A command that calls no primitive (convert) needs no plugin.
            primitiveName_.empty()
                ? nullptr
                : plugin_.emplace(PluginLibrary::pathFor(settings_.pluginPath), host_).primitive(primitiveName_),
            primitiveName_),
      arguments_(command_.arguments(host_, settings_)) {}

Run::Layout Run::layoutOf(ImageFormat format, const PictureShape &shape) const {
    // JPEG has no alpha to tell.
    const bool scanAlpha =
        format == ImageFormat::Png &&
        (command_.alpha == Alpha::FromResult || (command_.alpha == Alpha::FromPicture && shape.mayBeTransparent));
    return {scanAlpha, command_.wholePicture || (scanAlpha && !shape.canBeReadAgain)};
}

PictureNeed Run::needOf(const PictureShape &shape, const Layout &layout) const {
    return {true, shape, memoryNeeded(command_, settings_, shape, layout.whole)};
}

ReadLimits Run::limitsFor(ImageFormat format) const {
    ReadLimits limits = settings_.reading;
    limits.describeNeed = [this, format](const PictureShape &shape) {
        return std::string(command_.name) + " needs " + megabytes(needOf(shape, layoutOf(format, shape)).bytes) +
               " of memory for it";
    };
    return limits;
}

std::unique_ptr<PictureReader> Run::openBackground() const {
    if (command_.forms != Forms::PictureBackgroundAndResult) return nullptr;
    if (settings_.heldBackground) return readerOf(*settings_.heldBackground, inputName(settings_.backgroundPath));
    return openPicture(settings_.backgroundPath, settings_.reading);
}

PictureNeed Run::needOf(const std::string &input, const std::string &output) const {
    // A pipe's header, once read here, would be gone for the worker: its need is left unknown, and
    // the worker checks it against the memory there is. So is that of a picture whose header or
    // output cannot be told: it fails on its own.
    if (!isRegularFile(input)) return {};
    try {
        const ImageFormat format = outputFormatOf(output, settings_.format);
        const std::unique_ptr<PictureReader> reader = openPicture(input, settings_.reading);
        return needOf(reader->shape(), layoutOf(format, reader->shape()));
    } catch (const ToolError &) {
        return {};
    }
}

void Run::checkFits(const std::string &input, const PictureNeed &need, const AvailableMemory &available) const {
    if (!need.known || need.bytes <= available.bytes) return;
    throw ToolError(kBadInput, inputName(input) + ": not enough memory: " + command_.name + " needs " +
                                   megabytes(need.bytes) + " for " + std::to_string(need.shape.width) + "x" +
                                   std::to_string(need.shape.height) + " pixels, and " + megabytes(available.bytes) +
                                   " are available (" + available.source + ")");
}

double Run::picture(const std::string &input, const std::string &output, bool isBatch,
                    const std::optional<AvailableMemory> &available) {
    const std::string name = inputName(input);
    auto naming = [&](const ToolError &error) { return ToolError(error.status(), name + ": " + error.what()); };
    ImageFormat format;
    try {
        format = outputFormatOf(output, invocation_.settings.format);
    } catch (const ToolError &error) {
        throw naming(error);
    }
    const ReadLimits limits = limitsFor(format);
    const std::unique_ptr<PictureReader> picture = openPicture(input, limits);
    const int32_t width = picture->width(), height = picture->height();
    try {
        command_.checkSize(settings_, width, height);
    } catch (const ToolError &error) {
        throw naming(error);
    }
    const Layout layout = layoutOf(format, picture->shape());
    if (available) checkFits(input, needOf(picture->shape(), layout), *available);

    // Where only the result's pixels tell its alpha, and the picture is not held whole, a first pass
    // filters until it meets one that is not opaque.
    std::optional<bool> withAlpha;
    if (!layout.scanAlpha) {
        withAlpha = false;
    } else if (!layout.whole) {
        const std::unique_ptr<PictureReader> again = openPicture(input, limits);
        const std::unique_ptr<PictureReader> background = openBackground();
        OpacitySink opacity(width);
        filterInBands(call_, command_, settings_, arguments_, *again, background.get(), false, opacity);
        withAlpha = opacity.found();
    }

    const std::unique_ptr<PictureReader> background = openBackground();
    // A single picture shows its rows on a terminal; a batch shows its pictures.
    std::optional<RowProgress> progress;
    if (!isBatch) progress.emplace(name, height);
    WritingSink sink(output, format, invocation_.settings.writing, width, height, withAlpha, isBatch ? name + ": " : "",
                     progress ? &*progress : nullptr);
    filterInBands(call_, command_, settings_, arguments_, *picture, background.get(), layout.whole, sink);
    picture->finish();
    if (background) background->finish();
    sink.finish();
    warnOfDamage(*picture);
    if (background) warnOfDamage(*background);
    return double(width) * height / 1e6;
}

}  // namespace kelmfilter
