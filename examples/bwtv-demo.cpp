// Binds the plugin to the stand-in host, runs oldBWTV on a small generated Form and prints its words.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "KelmFiltersPlugin.h"
#include "StandInHost.h"

int main() {
    testhost::Host host;
    if (setInterpreter(host.record()) != 1) {
        std::fprintf(stderr, "the plugin did not bind to the host\n");
        return 1;
    }
    std::printf("module: %s\n", getModuleName());

    // A grey ramp, dark at the left and bright at the right.
    const int width = 8, height = 2;
    std::vector<uint32_t> pixels;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint32_t level = static_cast<uint32_t>(x * 255 / (width - 1));
            pixels.push_back(0xFF000000u | level << 16 | level << 8 | level);
        }
    const sqInt form = host.newForm32(width, height, pixels);
    const sqInt receiver = host.newPointers({});

    std::srand(2004);
    const sqInt result = host.call(oldBWTV, {receiver, form});
    if (result != 1 || host.stack() != std::vector<sqInt>{receiver}) {
        std::fprintf(stderr, "oldBWTV failed\n");
        return 1;
    }
    std::printf("oldBWTV on an %dx%d grey ramp (rand seeded with 2004):\n", width, height);
    const std::vector<uint32_t> out = host.pixels(form);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) std::printf("  %08X -> %08X", pixels[y * width + x], out[y * width + x]);
        std::printf("\n");
    }
    return 0;
}
