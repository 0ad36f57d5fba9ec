// SPDX-License-Identifier: MIT
// A one-line bar on standard error, redrawn in place: only when standard error is a terminal.
#ifndef KELM_TOOLS_KELMFILTER_PROGRESS_H
#define KELM_TOOLS_KELMFILTER_PROGRESS_H

#include <cstddef>
#include <string>

namespace kelmfilter {

class ProgressBar {
public:
    ProgressBar();
    // `done` of `total` (pictures, rows), and what they are of.
    void show(size_t done, size_t total, const std::string &what);
    // Takes the bar away, so that a message starts a clean line.
    void clear();

private:
    bool enabled_;
};

}  // namespace kelmfilter

#endif
