// SPDX-License-Identifier: MIT
#include "BatchReport.h"

#include <cstdio>
#include <filesystem>

namespace kelmfilter {

BatchReport::BatchReport(const std::vector<std::string> &inputs, bool stopOnError)
    : inputs_(inputs), stopOnError_(stopOnError), outcomes_(inputs.size()) {}

void BatchReport::showProgress() {
    if (allReported()) return;
    progress_.show(reported_, inputs_.size(), std::filesystem::path(inputs_[reported_]).filename().string());
}

bool BatchReport::take(size_t index, Outcome outcome) {
    outcomes_[index] = std::move(outcome);
    for (; reported_ < outcomes_.size() && outcomes_[reported_]; ++reported_) {
        const Outcome &outcome = *outcomes_[reported_];
        if (!outcome.messages.empty()) {
            progress_.clear();  // so that the message starts a clean line
            std::fputs(outcome.messages.c_str(), stderr);
        }
        filterSeconds_ += outcome.filterSeconds;
        if (outcome.status == kSuccess) {
            ++done_;
            megapixels_ += outcome.megapixels;
            continue;
        }
        if (failed_++ == 0) status_ = outcome.status;
        // Told to stop: what was written so far is complete, and nothing comes after it.
        if (stopOnError_) {
            ++reported_;
            return false;
        }
    }
    return true;
}

void BatchReport::printSummary(size_t jobs, size_t mostAtOnce, const std::string &primitive) {
    progress_.clear();
    // The rate a user gets, reading and writing included; then the filter's own, from the processor
    // time the workers spent in it, which waiting for a processor does not swell.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const size_t total = inputs_.size();
    std::printf("kelmfilter: %zu picture%s done", done_, done_ == 1 ? "" : "s");
    if (failed_ > 0) std::printf(", %zu failed", failed_);
    if (reported_ < total) std::printf(", %zu not run", total - reported_);
    std::printf(", %.2f megapixels in %.3f s, %.1f megapixels/s with %zu worker%s", megapixels_, seconds,
                seconds > 0.0 ? megapixels_ / seconds : 0.0, jobs, jobs == 1 ? "" : "s");
    if (jobs > 1 && mostAtOnce < jobs && mostAtOnce < total)
        std::printf(", at most %zu at a time for the memory available", mostAtOnce);
    if (primitive.empty()) std::printf(" (no filter)\n");
    else if (filterSeconds_ > 0.0)
        std::printf(" (%s alone: %.3f s of processor time, %.1f megapixels per processor-second)\n", primitive.c_str(),
                    filterSeconds_, megapixels_ / filterSeconds_);
    else std::printf(" (%s alone: too fast to time)\n", primitive.c_str());
}

}  // namespace kelmfilter
