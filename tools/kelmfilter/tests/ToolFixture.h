// SPDX-License-Identifier: MIT
// Runs the built kelmfilter as a subprocess in a scratch directory, with PNG and JPEG files made and
// read by libpng and TurboJPEG directly (not by the tool's own code, which is what is being tested).
#ifndef KELM_TOOLS_KELMFILTER_TESTS_TOOLFIXTURE_H
#define KELM_TOOLS_KELMFILTER_TESTS_TOOLFIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

// A PNG as the file holds it: rows of packed samples, with the chunks that go with them.
struct RawPng {
    int colorType;  // PNG_COLOR_TYPE_*
    int bitDepth;
    uint32_t width, height;
    std::vector<uint8_t> rows;  // height rows of packed samples, big-endian for 16 bits
    std::vector<uint8_t> palette;  // r, g, b for each entry
    std::vector<uint8_t> paletteAlpha;  // tRNS for a palette
    int transparentGrey = -1;  // tRNS for grey
    bool interlaced = false;
};

struct ToolRun {
    int status;
    std::string out, err;
};

// What the tool's standard input and output are, besides /dev/null and a file.
struct Streams {
    std::string input;            // a file of the scratch directory to read from, if not empty
    bool inputIsATerminal = false;   // the slave side of a pseudo-terminal
    bool outputIsATerminal = false;  // likewise
    bool errorIsATerminal = false;   // likewise, and what the tool writes there is the run's `err`
    // The tool's file systems as those without files that have no name (O_TMPFILE): a filter of
    // its system calls refuses them.
    bool withoutUnnamedFiles = false;
    uint64_t addressSpaceLimit = 0;  // bytes, as ulimit -v sets it, if not 0
    int onlyProcessor = -1;          // the one processor the tool may run on, if not -1
};

// A tool started and not yet waited for.
struct StartedTool {
    pid_t pid;
    std::string outPath, errPath;
};

class ToolTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string path(const std::string &name) const { return directory + "/" + name; }
    // Runs `executable` (default: the built kelmfilter) with `arguments` inside the scratch directory.
    ToolRun run(const std::vector<std::string> &arguments, const std::string &executable = "") const;
    ToolRun runWith(const std::vector<std::string> &arguments, const Streams &streams) const;
    ToolRun runOrDie(const std::vector<std::string> &arguments) const;
    StartedTool start(const std::vector<std::string> &arguments, const Streams &streams = {}) const;
    ToolRun finish(const StartedTool &tool) const;
    // A file system of `kilobytes` (tmpfs) mounted at `name` in the scratch directory until the
    // test ends; false, with the reason, where this machine lets no test mount one.
    bool mountSmallDisk(const std::string &name, int kilobytes, std::string *why);

    void writePng(const std::string &name, const RawPng &png) const;
    void writeWords(const std::string &name, uint32_t width, uint32_t height, const std::vector<uint32_t> &words) const;
    // The words of an 8-bit RGB or RGBA PNG, as libpng's simplified reader sees them.
    std::vector<uint32_t> readWords(const std::string &name, uint32_t *width = nullptr, uint32_t *height = nullptr) const;
    std::vector<uint8_t> readBytes(const std::string &name) const;
    // A JPEG of `pixels` (in TurboJPEG's `pixelFormat`, TJPF_*) made by TurboJPEG.
    void writeJpeg(const std::string &name, uint32_t width, uint32_t height, const std::vector<uint8_t> &pixels,
                   int pixelFormat, int subsampling, int quality, int flags = 0) const;
    // The opaque words TurboJPEG decodes a colour or grey JPEG to.
    std::vector<uint32_t> readJpegWords(const std::string &name, uint32_t *width = nullptr,
                                        uint32_t *height = nullptr) const;
    void writeBytes(const std::string &name, const std::vector<uint8_t> &bytes) const;
    // Every entry of the scratch directory, sorted, hidden ones included.
    std::vector<std::string> entries(const std::string &subdirectory = "") const;

    std::string directory;

private:
    std::vector<std::string> mounted_;
    StartedTool startWith(const std::vector<std::string> &arguments, const std::string &executable,
                          const Streams &streams, int *terminal) const;
    ToolRun launch(const std::vector<std::string> &arguments, const std::string &executable,
                   const Streams &streams) const;
};

// The bytes B, G, R, A of each word, as TurboJPEG's TJPF_BGRA takes them.
std::vector<uint8_t> bgraBytes(const std::vector<uint32_t> &words);
// The largest difference of one colour channel between two pictures of the same size (alpha aside).
int largestChannelDifference(const std::vector<uint32_t> &a, const std::vector<uint32_t> &b);

// The processes whose parent is `pid`.
std::vector<pid_t> childrenOf(pid_t pid);
// Whether process `pid` has a file open whose path has `part` in it ("(deleted)" for one removed
// or never named).
bool hasFileOpenIn(pid_t pid, const std::string &part);

// Whether the built library exports `name`: primitives still being built are skipped.
bool pluginHasPrimitive(const std::string &name);

#define REQUIRE_PRIMITIVE(name) \
    if (!pluginHasPrimitive(name)) GTEST_SKIP() << "the library has no " << (name) << " yet"

#endif
