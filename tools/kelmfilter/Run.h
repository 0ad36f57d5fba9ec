// SPDX-License-Identifier: MIT
// The run: the plugin loaded, its primitive found and its arguments made once, then each picture
// read, filtered in bands and written.
#ifndef KELM_TOOLS_KELMFILTER_RUN_H
#define KELM_TOOLS_KELMFILTER_RUN_H

#include <optional>
#include <string>
#include <vector>

#include "Commands.h"
#include "ImageFile.h"
#include "Memory.h"
#include "Options.h"
#include "PluginLibrary.h"
#include "StandInVm.h"

namespace kelmfilter {

// What a picture will take in memory, from its header.
struct PictureNeed {
    bool known = false;  // false for a pipe, and for a picture whose header cannot be read (it fails on its own)
    PictureShape shape;
    uint64_t bytes = 0;
};

class Run {
public:
    // Loads the plugin unless the command calls no primitive; throws ToolError(kPluginProblem).
    explicit Run(const Invocation &invocation);
    Run(const Run &) = delete;
    Run &operator=(const Run &) = delete;

    const std::string &primitiveName() const { return primitiveName_; }
    // The processor time spent in the primitive so far.
    double filterSeconds() const { return call_.seconds(); }

    // What `input` will take, from its header; unknown for one that is not a regular file.
    PictureNeed needOf(const std::string &input, const std::string &output) const;
    // Throws ToolError(kBadInput) "NAME: not enough memory: ..." for a picture that needs more than `available`.
    void checkFits(const std::string &input, const PictureNeed &need, const AvailableMemory &available) const;

    // Reads, filters and writes one picture; answers its megapixels. Every error names the input:
    // the messages of reading do, the others get its name in front (in a batch, a write error
    // too, which names only the output). `available`, if given, refuses a picture that needs more.
    // A damaged picture read all the same is warned of. Alone (not in a batch), it shows the rows
    // written on a terminal.
    double picture(const std::string &input, const std::string &output, bool isBatch,
                   const std::optional<AvailableMemory> &available);

private:
    // How a picture is filtered, the one choice every use of it takes, from its header and the
    // format it is written in; a picture refused from its header is said to need what this would.
    struct Layout {
        // A PNG is RGB when every pixel of the result is opaque, and only the result's pixels tell.
        bool scanAlpha;
        // In one band: melt, or where the result's alpha is to be looked at first and the picture
        // cannot be read twice (once to look at the result, once to write it).
        bool whole;
    };
    Layout layoutOf(ImageFormat format, const PictureShape &shape) const;
    PictureNeed needOf(const PictureShape &shape, const Layout &layout) const;
    ReadLimits limitsFor(ImageFormat format) const;
    std::unique_ptr<PictureReader> openBackground() const;

    const Invocation &invocation_;
    const Command &command_;
    const Settings &settings_;
    standinvm::Host host_;
    std::string primitiveName_;
    std::optional<PluginLibrary> plugin_;
    PrimitiveCall call_;
    std::vector<sqInt> arguments_;
};

}  // namespace kelmfilter

#endif
