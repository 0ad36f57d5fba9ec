// SPDX-License-Identifier: MIT
#include "Bands.h"

#include <algorithm>
#include <cstring>

#include "ToolError.h"

namespace kelmfilter {

namespace {

// The process itself: its code, the libraries it links and the plugin, their tables and stacks
// (4.6 MB at its peak on a picture of one pixel), with room to spare.
constexpr uint64_t kProcessBytes = 6u << 20;
// An encoder: libpng's row and zlib's deflate state, or libjpeg's rows of blocks.
uint64_t encoderBytes(uint64_t width) { return 64 * width + (1u << 20); }

// The Forms of one band: the picture's rows, and the background's and the result's where the
// command takes them. Made again, the old ones released, only when a band has another number of
// rows (the first, the last).
class BandForms {
public:
    BandForms(standinvm::Host &host, Forms layout, int32_t width) : host_(host), layout_(layout), width_(width) {}
    ~BandForms() { release(); }
    BandForms(const BandForms &) = delete;
    BandForms &operator=(const BandForms &) = delete;

    void holdRows(int32_t rows) {
        if (rows == rows_) return;
        release();
        rows_ = rows;
        // Where one cannot be made, the destructor releases those that were.
        picture_ = host_.newForm32(width_, rows);
        if (layout_ == Forms::PictureBackgroundAndResult) background_ = host_.newForm32(width_, rows);
        if (layout_ != Forms::Picture) result_ = host_.newForm32(width_, rows);
    }

    uint32_t *words(sqInt form) { return host_.wordsPtr(host_.bitsOf(form)); }
    sqInt picture() const { return picture_; }
    sqInt background() const { return background_; }
    sqInt result() const { return result_ != 0 ? result_ : picture_; }

    std::vector<sqInt> frame(const std::vector<sqInt> &arguments) const {
        std::vector<sqInt> frame{picture_};
        if (background_ != 0) frame.push_back(background_);
        if (result_ != 0) frame.push_back(result_);
        frame.insert(frame.end(), arguments.begin(), arguments.end());
        return frame;
    }

private:
    void release() {
        for (sqInt *form : {&picture_, &background_, &result_}) {
            if (*form == 0) continue;
            host_.release(host_.bitsOf(*form));
            host_.release(*form);
            *form = 0;
        }
        rows_ = -1;
    }

    standinvm::Host &host_;
    Forms layout_;
    int32_t width_;
    int32_t rows_ = -1;
    sqInt picture_ = 0, background_ = 0, result_ = 0;
};

// The rows of a band (besides those its reach adds): about kBandBytes of words, all of them when
// `whole`. A band stays in the processor's caches between decoding, filtering and encoding: 1 MB
// took less time and memory than 4 MB, alone and with twelve workers side by side.
constexpr uint64_t kBandBytes = 1u << 20;
int32_t rowsOfABand(int32_t width, int32_t height, int reach, bool whole) {
    if (whole) return height;
    const uint64_t rows = kBandBytes / (4 * uint64_t(std::max(width, 1)));
    // A band at least a few times the rows its reach adds, however wide the picture.
    return int32_t(std::min<uint64_t>(std::max<uint64_t>({rows, 4 * uint64_t(reach), 1}), uint64_t(height)));
}

}  // namespace

uint64_t memoryNeeded(const Command &command, const Settings &settings, const PictureShape &shape, bool whole) {
    const int reach = whole ? 0 : command.reach(settings);
    const int32_t width = int32_t(std::min<uint64_t>(shape.width, INT32_MAX));
    const int32_t height = int32_t(std::min<uint64_t>(shape.height, INT32_MAX));
    const uint64_t rows = uint64_t(rowsOfABand(width, height, reach, whole)) + 2 * uint64_t(reach);
    const uint64_t forms = command.forms == Forms::Picture ? 1 : command.forms == Forms::PictureAndResult ? 2 : 3;
    // The background is decoded beside the picture, with a decoder of its own.
    const uint64_t decoders = shape.decoderBytes * (command.forms == Forms::PictureBackgroundAndResult ? 2 : 1);
    return kProcessBytes + rows * 4 * shape.width * forms + 2 * uint64_t(reach) * 4 * shape.width + decoders +
           encoderBytes(shape.width);
}

void filterInBands(PrimitiveCall &call, const Command &command, const Settings &settings,
                   const std::vector<sqInt> &arguments, PictureReader &picture, PictureReader *background, bool whole,
                   RowSink &sink) {
    const int32_t width = picture.width(), height = picture.height();
    const size_t rowWords = size_t(width);
    const int reach = whole ? 0 : command.reach(settings);
    const int32_t step = rowsOfABand(width, height, reach, whole);
    BandForms forms(call.host(), command.forms, width);
    // The picture's rows that the next band reads again: those its first rows reach up to.
    std::vector<uint32_t> carried(2 * size_t(reach) * rowWords);
    int32_t carriedRows = 0, read = 0;
    for (int32_t first = 0; first < height;) {
        const int32_t end = std::min(height, first + step);
        const int32_t top = std::max(0, first - reach), bottom = std::min(height, end + reach);
        forms.holdRows(bottom - top);
        uint32_t *rows = forms.words(forms.picture());
        const int32_t again = read - top;
        if (again > 0)
            std::memcpy(rows, carried.data() + size_t(carriedRows - again) * rowWords, size_t(again) * rowWords * 4);
        picture.readRows(rows + size_t(again) * rowWords, bottom - read);
        if (forms.background() != 0) background->readRows(forms.words(forms.background()), bottom - top);
        read = bottom;
        if (call.callsPrimitive()) {
            try {
                call.run(forms.frame(arguments));
            } catch (const ToolError &error) {
                throw ToolError(error.status(), picture.name() + ": " + error.what());
            }
        }
        if (!sink.take(forms.words(forms.result()) + size_t(first - top) * rowWords, end - first)) return;
        carriedRows = bottom - std::max(top, end - reach);
        if (carriedRows > 0)
            std::memcpy(carried.data(), rows + size_t(bottom - top - carriedRows) * rowWords,
                        size_t(carriedRows) * rowWords * 4);
        first = end;
    }
}

}  // namespace kelmfilter
