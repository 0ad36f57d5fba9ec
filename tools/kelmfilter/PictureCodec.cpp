// SPDX-License-Identifier: MIT
#include "PictureCodec.h"

#include <algorithm>
#include <cstring>

#include "ToolError.h"

namespace kelmfilter {

// Guards the size of pictures and moves them between row-by-row reading and memory. The size check
// works on header figures alone, first against what a Form can hold, which no option raises, then
// against the caller's limit. readWhole drains a reader into a Picture, and readerOf wraps a
// Picture as a reader again, so a source that can be read once can be used repeatedly.
void checkPictureSize(const std::string &name, const PictureShape &shape, const ReadLimits &limits) {
    const uint64_t width = shape.width, height = shape.height;
    const std::string size = std::to_string(width) + "x" + std::to_string(height) + " pixels";
    // The sides are tested before the product, so the multiplication sees at most 1073741823 a
    // side and cannot overflow 64 bits. 50000x50000 passes both side tests and fails on its
    // 2500000000 pixels.
    if (width > kMaxFormSide || height > kMaxFormSide || width * height > kMaxFormPixels)
        throw ToolError(kBadInput, name + ": " + size + " is too large for a Form (at most " +
                                       std::to_string(kMaxFormPixels) + " pixels, " + std::to_string(kMaxFormSide) +
                                       " a side)");
    const uint64_t pixels = width * height;
    if (pixels <= limits.maxPixels) return;
    // Calling an unset std::function would throw, hence the test.
    const std::string need = limits.describeNeed ? "; " + limits.describeNeed(shape) : "";
    throw ToolError(kBadInput, name + ": " + size + " (" + std::to_string(pixels) + ") is more than the limit of " +
                                   std::to_string(limits.maxPixels) + " pixels" + need + ": --max-pixels " +
                                   std::to_string(pixels) + " allows it");
}

void throwNotEnoughMemory(const std::string &name) { throw ToolError(kBadInput, name + ": not enough memory"); }

namespace {

class HeldPictureReader : public PictureReader {
public:
    HeldPictureReader(const Picture &picture, const std::string &name) : picture_(picture) {
        name_ = name;
        width_ = picture.width;
        height_ = picture.height;
        // It stays "may be transparent": only backgrounds are held, and nothing asks that of one.
        shape_ = {uint64_t(width_), uint64_t(height_), 0, true, true};
    }
    // Calls continue from one another, so together they must ask for no more rows than the picture
    // has.
    void readRows(uint32_t *words, int32_t rows) override {
        const size_t count = size_t(rows) * size_t(width_);
        std::memcpy(words, picture_.words.data() + next_, count * sizeof(uint32_t));
        next_ += count;
    }
    void finish() override {}

private:
    const Picture &picture_;
    // Counted in words, not rows: after two rows of a picture 5 wide it is 10.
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
    // Throws if the rest of the file is refused, so no Picture is returned then.
    reader.finish();
    return picture;
}

std::unique_ptr<PictureReader> readerOf(const Picture &picture, const std::string &name) {
    return std::make_unique<HeldPictureReader>(picture, name);
}

bool anyTransparent(const uint32_t *words, size_t count) {
    // Alpha is the top byte, so one comparison decides: 0xFEFFFFFF is below the bound, opaque
    // black equals it. No words at all answer false.
    return std::any_of(words, words + count, [](uint32_t word) { return word < 0xFF000000u; });
}

}  // namespace kelmfilter
