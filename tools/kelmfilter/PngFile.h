// PNG files in and out, as 32-bit ARGB pixel words (alpha in the top byte), through libpng.
#ifndef KELM_TOOLS_KELMFILTER_PNGFILE_H
#define KELM_TOOLS_KELMFILTER_PNGFILE_H

#include <cstdint>
#include <string>
#include <vector>

namespace kelmfilter {

struct Picture {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint32_t> words;  // row by row from the top-left corner
};

// The largest Form: width and height are SmallIntegers, and width × height a signed 32-bit int.
constexpr uint64_t kMaxFormSide = 1073741823;
constexpr uint64_t kMaxFormPixels = 2147483647;

// Reads any PNG (grey, grey+alpha, RGB, RGBA or palette; 1 to 16 bits) into pixel words, alpha
// from the file (an alpha channel or a transparent colour), else 255. Throws ToolError(kBadInput)
// with a one-line message for a file that is missing, unreadable, no PNG, truncated, corrupt or
// too large for a Form.
Picture readPng(const std::string &path);

// Writes `words` as an 8-bit RGBA PNG. The file appears complete or not at all: it is written
// beside `path` under a temporary name and renamed. Throws ToolError(kBadInput) on failure.
void writePng(const std::string &path, int32_t width, int32_t height, const uint32_t *words);

}  // namespace kelmfilter

#endif
