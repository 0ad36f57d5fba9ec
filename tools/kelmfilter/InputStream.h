// SPDX-License-Identifier: MIT
// An open input whose first bytes can be looked at before a decoder reads them, so that the format
// is told from the content even of a pipe, which cannot seek back.
#ifndef KELM_TOOLS_KELMFILTER_INPUTSTREAM_H
#define KELM_TOOLS_KELMFILTER_INPUTSTREAM_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kelmfilter {

class InputStream {
public:
    // Opens `path`, or takes standard input for "-"; throws ToolError(kBadInput) naming `name`, or
    // ToolError(kUsage) for standard input that is a terminal.
    InputStream(const std::string &path, const std::string &name);
    ~InputStream();
    InputStream(const InputStream &) = delete;
    InputStream &operator=(const InputStream &) = delete;

    const std::string &name() const { return name_; }
    // The first `count` bytes (fewer if the input is shorter), still unread; throws on a read error.
    const std::vector<uint8_t> &peek(size_t count);
    // Reads up to `count` bytes; answers how many. At the end, `failed()` tells an error from the end.
    size_t read(uint8_t *data, size_t count);
    bool failed() const { return std::ferror(file_) != 0; }
    // Whether opening the same path again reads the same bytes: a regular file, not a pipe.
    bool canBeReadAgain() const { return canBeReadAgain_; }
    // "NAME: cannot read: <the last error>" as a ToolError(kBadInput).
    [[noreturn]] void throwReadError(int error) const;

private:
    std::string name_;
    FILE *file_;
    std::vector<uint8_t> peeked_;
    size_t consumed_ = 0;  // of peeked_
    bool canBeReadAgain_ = false;
};

}  // namespace kelmfilter

#endif
