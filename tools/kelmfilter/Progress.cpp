// SPDX-License-Identifier: MIT
#include "Progress.h"

#include <unistd.h>

#include <cstdio>

namespace kelmfilter {

ProgressBar::ProgressBar() : enabled_(isatty(STDERR_FILENO)) {}

void ProgressBar::show(size_t done, size_t total, const std::string &what) {
    if (!enabled_) return;
    const int width = 30, filled = int(done * width / total);
    std::fprintf(stderr, "\r[%s%s] %zu/%zu %.40s\033[K", std::string(filled, '#').c_str(),
                 std::string(width - filled, '.').c_str(), done, total, what.c_str());
    std::fflush(stderr);
}

void ProgressBar::clear() {
    if (enabled_) std::fprintf(stderr, "\r\033[K");
}

}  // namespace kelmfilter
