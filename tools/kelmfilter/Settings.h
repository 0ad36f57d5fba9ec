// SPDX-License-Identifier: MIT
// What the command line sets: every option's value, the global options' and each command's, and
// the one kind of entry that every option table is made of.
#ifndef KELM_TOOLS_KELMFILTER_SETTINGS_H
#define KELM_TOOLS_KELMFILTER_SETTINGS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ImageFile.h"
#include "PictureCodec.h"

namespace kelmfilter {

// Every option value; each command reads the ones it has.
struct Settings {
    // The global options.
    std::string pluginPath;
    bool helpWanted = false;
    bool versionWanted = false;
    bool seedGiven = false;
    unsigned seed = 0;
    std::optional<std::string> outputDirectory;  // -o DIR: a batch
    std::optional<ImageFormat> format;
    WriteSettings writing;
    bool qualityGiven = false, pngCompressionGiven = false;
    unsigned jobs = 0;  // 0: as many as there are processors to run on
    bool stopOnError = false;
    bool inPlace = false;
    ReadLimits reading;  // for the background as for the pictures

    // The commands' own.
    double brightness = 0.0;
    double contrast = 0.0;
    std::vector<double> rgbBrightness{0.0, 0.0, 0.0};
    std::vector<double> rgbContrast{0.0, 0.0, 0.0};
    std::vector<float> matrix;
    std::string presetName;
    bool koefGiven = false, biasGiven = false;
    double koef = 1.0;
    double bias = 0.0;
    double intensity = 1.0;
    std::string backgroundPath;
    bool backgroundGiven = false;
    int32_t backgroundWidth = 0, backgroundHeight = 0;  // from its header
    // A background that cannot be read again (standard input) is read once and held.
    std::optional<Picture> heldBackground;
    double threshold = 0.1;
};

// An option: --NAME, -LETTER or both, with a value or without; the help is made from these.
struct Option {
    const char *name;   // without the leading dashes; nullptr for one that is a letter alone
    char letter;        // 0 for one without a letter
    const char *value;  // what the value stands for, in the help; nullptr for an option without one
    std::string help;
    // Takes the value ("" for an option without one); throws ToolError(kUsage) naming the option.
    void (*parse)(Settings &, const std::string &text);
    // The values it takes, for an option whose values come from a table; listed in the help.
    std::string (*choices)() = nullptr;
};

}  // namespace kelmfilter

#endif
