// SPDX-License-Identifier: MIT
// The named matrices of convolve --preset: the 3x3 kernels and their 5x5 counterparts, read at
// build time from KelmFilters class>>kernels in smalltalk/KelmFilters.st, where they are written.
#ifndef KELM_TOOLS_KELMFILTER_PRESETS_H
#define KELM_TOOLS_KELMFILTER_PRESETS_H

#include <string>
#include <vector>

namespace kelmfilter {

// A matrix of 9 or 25 weights, row by row, with its divisor and bias.
struct Preset {
    const char *name, *description;
    std::vector<float> matrix;
    double koef, bias;
};

const std::vector<Preset> &presets();
// The preset called `name`, or nullptr.
const Preset *findPreset(const std::string &name);
// "sharpen, blur, ...", for the help and for messages.
std::string presetNames();

}  // namespace kelmfilter

#endif
