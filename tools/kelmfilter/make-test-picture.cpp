// SPDX-License-Identifier: MIT
// Makes the bundled test picture and its background: gradients, colour bars, a grey ramp, a
// patch of noise and (in the picture only) a few shapes. Integer arithmetic and a generator of
// our own, so that every build makes the same words.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ImageFile.h"
#include "ToolError.h"

namespace {

uint32_t rgb(int r, int g, int b) {
    auto channel = [](int v) { return uint32_t(v < 0 ? 0 : v > 255 ? 255 : v); };
    return 0xFF000000u | channel(r) << 16 | channel(g) << 8 | channel(b);
}

int red(uint32_t word) { return int(word >> 16 & 0xFF); }
int green(uint32_t word) { return int(word >> 8 & 0xFF); }
int blue(uint32_t word) { return int(word & 0xFF); }

struct Noise {
    uint32_t state = 2004;
    int next(int spread) {  // xorshift32, then -spread..spread
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return int(state % uint32_t(2 * spread + 1)) - spread;
    }
};

// Twice the signed area of (a, b, p): which side of the edge a-b the point p lies on.
long edge(long ax, long ay, long bx, long by, long px, long py) { return (bx - ax) * (py - ay) - (by - ay) * (px - ax); }

void paint(int width, int height, bool withShapes, std::vector<uint32_t> &words) {
    static const uint32_t bars[] = {0xFFFFFFFF, 0xFFFFFF00, 0xFF00FFFF, 0xFF00FF00,
                                    0xFFFF00FF, 0xFFFF0000, 0xFF0000FF, 0xFF000001};
    Noise noise;
    words.assign(size_t(width) * height, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int grain = noise.next(40);  // drawn for every pixel, so both pictures share it
            uint32_t word;
            if (y < height / 6) {
                word = bars[x * 8 / width];
            } else if (y >= height - height / 8) {
                const int level = x * 255 / (width - 1);
                word = rgb(level, level, level);
            } else {
                // Red grows to the right, blue downward, green toward the centre line.
                const int r = x * 255 / (width - 1), b = y * 255 / (height - 1);
                word = rgb(r, 200 - std::abs(2 * x - width) * 150 / width, b);
                if (x > width * 5 / 8 && y > height * 2 / 5 && y < height * 3 / 4)
                    word = rgb(red(word) + grain, green(word) + grain, blue(word) + grain);
            }
            if (withShapes) {
                const long cx = width * 3 / 10, cy = height / 2, radius = height / 6;
                const long dx = x - cx, dy = y - cy, distance2 = dx * dx + dy * dy;
                if (distance2 <= radius * radius) {  // a lit sphere, brightest at the upper left
                    const long lx = x - (cx - radius / 3), ly = y - (cy - radius / 3);
                    const int light = 255 - int((lx * lx + ly * ly) * 200 / (radius * radius * 2));
                    word = rgb(light, light * 3 / 5, light / 5);
                }
                if (x >= width * 11 / 20 && x < width * 3 / 4 && y >= height * 3 / 10 && y < height * 11 / 20)
                    word = rgb(40, 60, 200);
                const long ax = width * 7 / 10, ay = height * 5 / 8, bx = width * 19 / 20, by = height * 5 / 8,
                           px = width * 33 / 40, py = height * 3 / 10;
                if (edge(ax, ay, bx, by, x, y) <= 0 && edge(bx, by, px, py, x, y) <= 0 && edge(px, py, ax, ay, x, y) <= 0)
                    word = rgb(30, 190, 60);
            }
            words[size_t(y) * width + x] = word;
        }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3 && argc != 5) {
        std::fprintf(stderr, "usage: make-test-picture PICTURE.png BACKGROUND.png [WIDTH HEIGHT]\n");
        return 2;
    }
    const int width = argc == 5 ? std::atoi(argv[3]) : 160, height = argc == 5 ? std::atoi(argv[4]) : 120;
    if (width < 16 || height < 16 || width > 8192 || height > 8192) {
        std::fprintf(stderr, "make-test-picture: width and height must be 16 to 8192\n");
        return 2;
    }
    try {
        std::vector<uint32_t> words;
        paint(width, height, true, words);
        kelmfilter::writePicture(argv[1], kelmfilter::ImageFormat::Png, kelmfilter::WriteSettings{90, 9}, width, height, words.data());
        paint(width, height, false, words);
        kelmfilter::writePicture(argv[2], kelmfilter::ImageFormat::Png, kelmfilter::WriteSettings{90, 9}, width, height, words.data());
    } catch (const kelmfilter::ToolError &error) {
        std::fprintf(stderr, "make-test-picture: %s\n", error.what());
        return 1;
    }
    return 0;
}
