// SPDX-License-Identifier: MIT
#include "Progress.h"

#include <unistd.h>

#include <cstdio>

namespace kelmfilter {

ProgressBar::ProgressBar() : enabled_(isatty(STDERR_FILENO)) {}

void ProgressBar::show(size_t done, size_t total, const std::string &what) {
    if (!enabled_) return;
    // Rounded down: 7 of 20 fills 10 of the 30 places. The total must not be 0, nor done exceed
    // it.
    const int width = 30, filled = int(done * width / total);
    // The carriage return draws over the old bar, and the escape erases what a longer one left.
    std::fprintf(stderr, "\r[%s%s] %zu/%zu %.40s\033[K", std::string(filled, '#').c_str(),
                 std::string(width - filled, '.').c_str(), done, total, what.c_str());
    std::fflush(stderr);
}

void ProgressBar::clear() {
    if (enabled_) std::fprintf(stderr, "\r\033[K");
}

namespace {

constexpr std::chrono::milliseconds kFirstShown{500}, kRedrawn{100};

}  // namespace

RowProgress::RowProgress(std::string name, int32_t height) : what_("rows of " + name), height_(height) {}

RowProgress::~RowProgress() {
    if (everShown_) bar_.clear();
}

void RowProgress::add(int32_t rows) {
    done_ += rows;
    const auto now = std::chrono::steady_clock::now();
    // Rows count even when nothing is drawn: the first bar waits 500 ms from construction, later
    // ones 100 ms from the last drawn.
    if (now - start_ < kFirstShown || (everShown_ && now - shown_ < kRedrawn)) return;
    bar_.show(size_t(done_), size_t(height_), what_);
    shown_ = now;
    everShown_ = true;
}

}  // namespace kelmfilter
