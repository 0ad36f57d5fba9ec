// SPDX-License-Identifier: MIT
// The one kind of error the tool reports: a one-line message and the exit status it ends with.
#ifndef KELM_TOOLS_KELMFILTER_TOOLERROR_H
#define KELM_TOOLS_KELMFILTER_TOOLERROR_H

#include <stdexcept>
#include <string>

namespace kelmfilter {

enum ExitStatus {
    kSuccess = 0,
    kBadInput = 1,      // a file that cannot be read, written or used
    kUsage = 2,         // a command line that does not parse
    kPluginProblem = 3  // the library cannot be loaded, lacks a primitive, or a primitive failed
};

class ToolError : public std::runtime_error {
public:
    ToolError(ExitStatus status, const std::string &message) : std::runtime_error(message), status_(status) {}
    ExitStatus status() const { return status_; }

private:
    ExitStatus status_;
};

}  // namespace kelmfilter

#endif
