// SPDX-License-Identifier: MIT
// The tool's commands: one for each primitive (plus `convert`), their options, the Forms and
// arguments each primitive takes, and what each needs of a picture to be filtered in bands.
#ifndef KELM_TOOLS_KELMFILTER_COMMANDS_H
#define KELM_TOOLS_KELMFILTER_COMMANDS_H

#include <optional>
#include <string>
#include <vector>

#include "ImageFile.h"
#include "PluginLibrary.h"
#include "StandInVm.h"

namespace kelmfilter {

// Calls one primitive of the library over and over, timing only the calls themselves.
class PrimitiveCall {
public:
    PrimitiveCall(standinvm::Host &host, PluginLibrary::Primitive primitive, std::string name);

    standinvm::Host &host() { return host_; }
    // False for a command that calls no primitive (convert).
    bool callsPrimitive() const { return primitive_ != nullptr; }
    // Pushes the receiver and `arguments` and calls the primitive; throws ToolError(kPluginProblem)
    // unless it answers 1 with the receiver alone on the stack, the host unharmed.
    void run(const std::vector<sqInt> &arguments);
    // The processor time spent in the primitive: what it costs, however many processes share
    // the processors.
    double seconds() const { return seconds_; }

private:
    standinvm::Host &host_;
    PluginLibrary::Primitive primitive_;
    std::string name_;
    sqInt receiver_;
    double seconds_ = 0.0;
};

// Every option value of every command; each command reads the ones it has.
struct Settings {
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
    ReadLimits reading;  // for the background as for the pictures
};

struct Option {
    const char *name;   // without the leading dashes
    const char *value;  // what the value stands for, in the help
    const char *help;
    void (*parse)(Settings &, const std::string &text);
    // The values it takes, for an option whose values come from a table; listed in the help.
    std::string (*choices)() = nullptr;
};

// The Forms a primitive takes, in this order, before its other arguments: the picture (filtered in
// place unless there is a result Form), the background, the result.
enum class Forms { Picture, PictureAndResult, PictureBackgroundAndResult };

// What the alpha of the result depends on: nothing (every pixel opaque), the picture's, or the
// filter's pixels.
enum class Alpha { Opaque, FromPicture, FromResult };

struct Command {
    const char *name;
    const char *summary;  // one line in the overview
    const char *details;  // the rest of `CMD --help`: what it does, ranges
    const char *examples;  // command lines, one a line, each with what it does after a #
    std::vector<Option> options;
    // Checks the settings once all options are read (and reads the files they name).
    void (*complete)(Settings &);
    // The primitive it calls; empty for a command that calls none.
    std::string (*primitiveName)(const Settings &);
    Forms forms;
    // The primitive's arguments after its Forms, made once for a whole run.
    std::vector<sqInt> (*arguments)(standinvm::Host &, const Settings &);
    // How many rows above and below its own a result row depends on: 0 for a filter of single
    // pixels, 1 and 2 for the 3x3 and 5x5 convolutions. A band of rows is filtered with that many
    // rows of the picture around it, so that its rows are those of the whole picture.
    int (*reach)(const Settings &);
    // Pixels move across the whole picture (melt): it cannot be filtered in bands.
    bool wholePicture;
    Alpha alpha;
    // Refuses a picture of this size before any of its pixels is read; throws ToolError.
    void (*checkSize)(const Settings &, int32_t width, int32_t height);
};

const std::vector<Command> &commands();
const Command *findCommand(const std::string &name);
// The usage line, what it does, its own options and examples; the caller adds the global options.
void printCommandHelp(const Command &command);

// A decimal number (spaces around it allowed) that must be finite; throws ToolError(kUsage) naming
// `option` otherwise.
double parseNumber(const std::string &option, const std::string &text);
// `text` without the spaces around it, which every number may have.
std::string trimmed(const std::string &text);

}  // namespace kelmfilter

#endif
