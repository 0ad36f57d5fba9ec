// SPDX-License-Identifier: MIT
// The pictures of a batch run in this process or each in a worker process of its own, whose
// messages and outcome come back through a pipe.
#ifndef KELM_TOOLS_KELMFILTER_WORKERPOOL_H
#define KELM_TOOLS_KELMFILTER_WORKERPOOL_H

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Options.h"
#include "Run.h"
#include "Termination.h"
#include "ToolError.h"

namespace kelmfilter {

// What became of one picture of a batch, done in this process or in a worker.
struct Outcome {
    int status = kSuccess;
    double megapixels = 0.0;
    double filterSeconds = 0.0;  // processor time in the primitive
    std::string messages;        // the lines for stderr, warnings and the failure
};

Outcome failureOf(const ToolError &error);

class WorkerPool {
public:
    WorkerPool(const Invocation &invocation, Run &run, const std::vector<std::string> &outputs)
        : invocation_(invocation), run_(run), outputs_(outputs) {}

    // Picture `index`, in this process. Its draws start from its own seed: --seed plus its place in
    // the batch, so that neither -j nor the pictures before it change them; else one of its own.
    // With `checkMemory`, a picture that needs more memory than there is now is refused.
    Outcome run(size_t index, bool checkMemory);

    // Picture `index` in a worker process, reckoned to need `memory`. It ends with the parent: by
    // the signal that ends the parent, or SIGTERM if the parent is killed.
    void start(size_t index, uint64_t memory, bool checkMemory);
    // Waits until a worker ends; answers the picture's index and its outcome.
    std::pair<size_t, Outcome> finishOne();

    size_t running() const { return running_.size(); }
    uint64_t memoryInUse() const { return memoryInUse_; }

private:
    struct Worker {
        pid_t pid;
        int fd;
        size_t index;
        uint64_t memory;  // what its picture was reckoned to need
        std::string received;
        std::unique_ptr<termination::PendingFileRecord> pending;  // the file it writes, shared with it
    };
    Outcome outcomeOf(const Worker &worker, int status) const;

    const Invocation &invocation_;
    Run &run_;
    const std::vector<std::string> &outputs_;
    std::vector<Worker> running_;
    uint64_t memoryInUse_ = 0;
};

}  // namespace kelmfilter

#endif
