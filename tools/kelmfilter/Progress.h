// SPDX-License-Identifier: MIT
// A one-line bar on standard error, redrawn in place: only when standard error is a terminal. A
// batch shows the pictures done, a single picture its rows.
#ifndef KELM_TOOLS_KELMFILTER_PROGRESS_H
#define KELM_TOOLS_KELMFILTER_PROGRESS_H

#include <chrono>
#include <cstddef>
#include <cstdint>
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

// The rows of one picture done, on the bar, once the picture has taken long enough for a bar to be
// of use; redrawn a few times a second, and taken away at the end.
class RowProgress {
public:
    RowProgress(std::string name, int32_t height);
    ~RowProgress();
    RowProgress(const RowProgress &) = delete;
    RowProgress &operator=(const RowProgress &) = delete;
    void add(int32_t rows);

private:
    ProgressBar bar_;
    std::string what_;
    int32_t height_, done_ = 0;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now(), shown_{};
    bool everShown_ = false;
};

}  // namespace kelmfilter

#endif
