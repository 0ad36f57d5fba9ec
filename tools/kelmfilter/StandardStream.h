// SPDX-License-Identifier: MIT
// "-" for standard input or output, and how messages name a path that may be it.
#ifndef KELM_TOOLS_KELMFILTER_STANDARDSTREAM_H
#define KELM_TOOLS_KELMFILTER_STANDARDSTREAM_H

#include <string>

namespace kelmfilter {

// "-" is standard input or output; every other path is a file.
const char kStandardStream[] = "-";

// How messages name `path`: itself, or "standard input"/"standard output" for "-".
inline std::string inputName(const std::string &path) { return path == kStandardStream ? "standard input" : path; }
inline std::string outputName(const std::string &path) { return path == kStandardStream ? "standard output" : path; }

}  // namespace kelmfilter

#endif
