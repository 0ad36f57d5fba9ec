// SPDX-License-Identifier: MIT
// The command line: one table of the global options beside each command's own, read by one parser;
// the inputs and outputs it names.
#ifndef KELM_TOOLS_KELMFILTER_OPTIONS_H
#define KELM_TOOLS_KELMFILTER_OPTIONS_H

#include <string>
#include <vector>

#include "Commands.h"
#include "Settings.h"

namespace kelmfilter {

struct Invocation {
    const Command *command = nullptr;
    Settings settings;  // every option's value
    std::vector<std::string> inputs;
    std::string outputFile;

    bool isBatch() const { return settings.outputDirectory.has_value(); }
};

// The options every command takes.
const std::vector<Option> &globalOptions();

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
