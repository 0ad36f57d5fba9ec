// SPDX-License-Identifier: MIT
// The tool's commands: one for each primitive (plus `convert`), their options, the Forms and
// arguments each primitive takes, and what each needs of a picture to be filtered in bands.
#ifndef KELM_TOOLS_KELMFILTER_COMMANDS_H
#define KELM_TOOLS_KELMFILTER_COMMANDS_H

#include <string>
#include <vector>

#include "Settings.h"
#include "StandInVm.h"

namespace kelmfilter {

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
}  // namespace kelmfilter

#endif
