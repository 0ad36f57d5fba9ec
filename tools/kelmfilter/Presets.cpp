// SPDX-License-Identifier: MIT
#include "Presets.h"

namespace kelmfilter {

const std::vector<Preset> &presets() {
    // Built on the first call and kept until the program ends, so the pointers findPreset hands
    // out stay valid.
    static const std::vector<Preset> table{
#include "Presets.inc"
    };
    return table;
}

const Preset *findPreset(const std::string &name) {
    for (const Preset &preset : presets())
        if (name == preset.name) return &preset;
    return nullptr;
}

std::string presetNames() {
    std::string names;
    // The separator goes before each name but the first.
    for (const Preset &preset : presets()) names += (names.empty() ? "" : ", ") + std::string(preset.name);
    return names;
}

}  // namespace kelmfilter
