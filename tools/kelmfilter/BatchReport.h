// SPDX-License-Identifier: MIT
// What a batch tells: each picture's messages in the inputs' order as soon as those before it are
// in, a progress bar on a terminal meanwhile, and a closing count with the rates.
#ifndef KELM_TOOLS_KELMFILTER_BATCHREPORT_H
#define KELM_TOOLS_KELMFILTER_BATCHREPORT_H

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "Progress.h"
#include "WorkerPool.h"

namespace kelmfilter {

class BatchReport {
public:
    BatchReport(const std::vector<std::string> &inputs, bool stopOnError);

    // The bar, at the next picture to be reported.
    void showProgress();
    // The outcome of picture `index`; reports every outcome that is now in order. Answers false
    // once a failure has been reported where the batch is to stop at the first.
    bool take(size_t index, Outcome outcome);
    bool allReported() const { return reported_ == outcomes_.size(); }
    // The exit status: that of the first failure.
    int status() const { return status_; }

    // The count (with those not run, after a stop at a failure) and the rates: `jobs` workers, at
    // most `mostAtOnce` at a time; the primitive's name ("" for none).
    void printSummary(size_t jobs, size_t mostAtOnce, const std::string &primitive);

private:
    const std::vector<std::string> &inputs_;
    bool stopOnError_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    ProgressBar progress_;
    std::vector<std::optional<Outcome>> outcomes_;
    size_t reported_ = 0, done_ = 0, failed_ = 0;
    double megapixels_ = 0.0, filterSeconds_ = 0.0;
    int status_ = kSuccess;
};

}  // namespace kelmfilter

#endif
