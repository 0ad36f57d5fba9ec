// SPDX-License-Identifier: MIT
// Where a picture is written. A new file or a regular one is written beside its place, in a file
// that has no name (O_TMPFILE) where the file system allows, else under a temporary name, and takes
// its place only once complete, keeping an existing file's mode (and owner and group when running
// as root); a symbolic link has its target replaced so, and stays a link. A device, a FIFO or a
// socket is written straight into; "-" is standard output.
#ifndef KELM_TOOLS_KELMFILTER_OUTPUTFILE_H
#define KELM_TOOLS_KELMFILTER_OUTPUTFILE_H

#include <cstdio>
#include <string>

namespace kelmfilter {

// What `path` is once its symbolic links are followed: nothing yet, a regular file, a directory,
// or a stream (standard output, a device, a FIFO, a socket).
enum class OutputKind { Absent, Regular, Directory, Stream };
OutputKind outputKindOf(const std::string &path);

// The file a chain of symbolic links from `path` ends at, which need not exist yet (a dangling
// link is written through, making its target). Throws ToolError(kBadInput) for links in a loop.
std::string followLinks(const std::string &path);

// Refuses, before any work, an output that cannot take a picture: a directory, links in a loop,
// or standard output when it is a terminal. Throws ToolError.
void checkOutput(const std::string &path);

class OutputFile {
public:
    // Opens the output; throws ToolError(kBadInput) "NAME: cannot create: ..." on failure.
    explicit OutputFile(const std::string &path);
    // Removes the temporary file unless committed.
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    FILE *stream() const { return file_; }
    const std::string &name() const { return name_; }
    // Flushes and closes, then renames the temporary file into place. Throws ToolError(kBadInput)
    // "NAME: cannot write: ..." (as for a full device), leaving no temporary file.
    void commit();

private:
    // The file the picture is written into: unnamed, or else under a temporary name; -1 and errno.
    int openUnnamed();
    // Names a file beside the target, kept pending for the signal handler: a new one, or (given
    // `unnamed`'s descriptor) the unnamed file. Answers its descriptor, or -1 and errno.
    int openTemporary(int unnamed);
    static bool linkUnnamed(int fd, const std::string &name);
    // Gives up the output with "NAME: cannot write: REASON".
    [[noreturn]] void fail(const std::string &reason);
    void discard();

    std::string name_;
    std::string target_;     // the file that gets the picture, links followed
    std::string directory_;  // the target's
    bool unnamed_ = false;   // written into a file without a name
    std::string temporary_;  // the name it is written under, if any
    FILE *file_ = nullptr;
};

}  // namespace kelmfilter

#endif
