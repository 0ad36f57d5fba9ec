// SPDX-License-Identifier: MIT
// The command line: the global options, the command's own, the inputs and outputs; the overview
// and the help of each command.
#ifndef KELM_TOOLS_KELMFILTER_OPTIONS_H
#define KELM_TOOLS_KELMFILTER_OPTIONS_H

#include <optional>
#include <string>
#include <vector>

#include "Commands.h"
#include "ImageFile.h"

namespace kelmfilter {

struct Invocation {
    std::string pluginPath;
    bool versionWanted = false;
    bool seedGiven = false;
    unsigned seed = 0;
    const Command *command = nullptr;
    Settings settings;
    std::vector<std::string> inputs;
    std::string outputFile;
    std::optional<std::string> outputDirectory;  // -o DIR: a batch
    std::optional<ImageFormat> format;
    WriteSettings writing;
    bool qualityGiven = false, pngCompressionGiven = false;
    unsigned jobs = 0;  // 0: as many as there are processors to run on
    bool stopOnError = false;
    bool inPlace = false;

    bool isBatch() const { return outputDirectory.has_value(); }
};

// Reads the command line into `invocation`; answers false when it only asked for help, which has
// been printed. Throws ToolError(kUsage) for a command line that does not parse.
bool parseCommandLine(int argc, char **argv, Invocation &invocation);

// Where each input is written: the second positional, or DIR/<the input's name> (with the extension
// of --format, if given). Refuses a batch that would replace its own inputs unless --in-place.
std::vector<std::string> outputPaths(const Invocation &invocation);

// --quality and --png-compression set one format each: given where no output has it, they are a
// mistake (ToolError(kUsage)). Outputs whose format cannot be told fail later, each on its own.
void checkWriteOptions(const Invocation &invocation, const std::vector<std::string> &outputs);

}  // namespace kelmfilter

#endif
