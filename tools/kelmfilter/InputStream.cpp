// SPDX-License-Identifier: MIT
#include "InputStream.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "StandardStream.h"
#include "ToolError.h"

namespace kelmfilter {

// Reads a file or standard input through a small look-ahead buffer. peek() fills the buffer
// without using it up, and read() empties it before going on with the file, so a decoder gets
// every byte from the first. Peeking belongs before the first read, since later bytes are taken
// straight from the file.
InputStream::InputStream(const std::string &path, const std::string &name) : name_(name) {
    if (path == kStandardStream && isatty(STDIN_FILENO))
        throw ToolError(kUsage, "standard input is a terminal, not a picture: redirect it (< in.png) or pipe a "
                                "picture in");
    file_ = path == kStandardStream ? stdin : std::fopen(path.c_str(), "rb");
    if (file_ == nullptr) throw ToolError(kBadInput, name + ": cannot open: " + std::strerror(errno));
    struct stat status;
    canBeReadAgain_ = path != "-" && fstat(fileno(file_), &status) == 0 && S_ISREG(status.st_mode);
}

InputStream::~InputStream() {
    // Standard input was not opened here, so it is left open.
    if (file_ != stdin) std::fclose(file_);
}

void InputStream::throwReadError(int error) const {
    throw ToolError(kBadInput, name_ + ": cannot read: " + std::strerror(error));
}

// A longer peek reads only the bytes still lacking. A shorter one answers all that is held, which
// can be more than `count`.
const std::vector<uint8_t> &InputStream::peek(size_t count) {
    if (peeked_.size() < count) {
        const size_t had = peeked_.size();
        peeked_.resize(count);
        const size_t got = std::fread(peeked_.data() + had, 1, count - had, file_);
        peeked_.resize(had + got);
        if (std::ferror(file_)) throwReadError(errno);
    }
    return peeked_;
}

// With 8 bytes peeked, a first read of 65536 copies those 8 and asks the file for 65528.
size_t InputStream::read(uint8_t *data, size_t count) {
    const size_t fromPeeked = std::min(count, peeked_.size() - consumed_);
    std::memcpy(data, peeked_.data() + consumed_, fromPeeked);
    consumed_ += fromPeeked;
    return fromPeeked + (fromPeeked < count ? std::fread(data + fromPeeked, 1, count - fromPeeked, file_) : 0);
}

}  // namespace kelmfilter
