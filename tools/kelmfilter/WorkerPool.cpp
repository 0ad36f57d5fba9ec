// SPDX-License-Identifier: MIT
#include "WorkerPool.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <random>

#include "Termination.h"

namespace kelmfilter {

namespace {

// Ends what a worker has written to stderr; its outcome follows.
constexpr const char *kOutcomeMark = "\n\x01outcome";

}  // namespace

// Status and message line of a picture that failed; megapixels and filterSeconds stay 0, and run()
// fills in the time afterwards.
Outcome failureOf(const ToolError &error) {
    Outcome outcome;
    outcome.status = error.status();
    outcome.messages = std::string("kelmfilter: ") + error.what() + "\n";
    return outcome;
}

Outcome WorkerPool::run(size_t index, bool checkMemory) {
    // With --seed 7, picture 2 draws from seed 9 in whichever process it runs.
    std::srand(invocation_.settings.seedGiven ? unsigned(invocation_.settings.seed + index) : std::random_device()());
    Outcome outcome;
    // The Run's total keeps growing over the pictures, and a forked worker inherits it, so only
    // the difference belongs to this picture.
    const double filterSecondsBefore = run_.filterSeconds();
    try {
        std::optional<AvailableMemory> available;
        if (checkMemory) available = availableMemory();
        outcome.megapixels = run_.picture(invocation_.inputs[index], outputs_[index], true, available);
    } catch (const ToolError &error) {
        outcome = failureOf(error);
    } catch (const std::bad_alloc &) {
        outcome = failureOf(ToolError(kBadInput, inputName(invocation_.inputs[index]) + ": not enough memory"));
    }
    outcome.filterSeconds = run_.filterSeconds() - filterSecondsBefore;
    return outcome;
}

void WorkerPool::start(size_t index, uint64_t memory, bool checkMemory) {
    int ends[2];
    if (pipe(ends) != 0) throw ToolError(kBadInput, std::string("cannot start a worker: ") + std::strerror(errno));
    // Mapped before the fork, since an anonymous shared page reaches the worker only by
    // inheritance.
    auto pending = std::make_unique<termination::PendingFileRecord>();
    std::fflush(nullptr);
    const pid_t parent = getpid();
    // The worker inherits the blocked signals too: until becomeWorkerOf() empties its copy of the
    // worker list, its handler would signal its siblings.
    termination::SignalsHeld held;
    const pid_t pid = fork();
    if (pid < 0) throw ToolError(kBadInput, std::string("cannot start a worker: ") + std::strerror(errno));
    if (pid == 0) {
        pending->useForThisProcess();
        termination::becomeWorkerOf(parent);
        close(ends[0]);
        dup2(ends[1], STDERR_FILENO);  // warnings, in order with the outcome
        const Outcome outcome = run(index, checkMemory);
        std::fflush(stderr);
        char record[128];
        // The status travels in the record, so a picture that failed with 1 still has its worker
        // exit with 0; 17 digits bring a double back exactly.
        const int length = std::snprintf(record, sizeof record, "\n%d %.17g %.17g\n", outcome.status,
                                         outcome.megapixels, outcome.filterSeconds);
        std::string text = outcome.messages + kOutcomeMark + std::string(record, size_t(length));
        // write() may take only part of the text. If it fails, the nonzero exit makes outcomeOf()
        // count the picture as failed.
        for (size_t written = 0; written < text.size();) {
            const ssize_t n = write(ends[1], text.data() + written, text.size() - written);
            if (n <= 0) _exit(kBadInput);
            written += size_t(n);
        }
        _exit(0);  // no exit handlers, no stdio buffers of the parent written twice
    }
    termination::addWorker(pid);
    // While the parent held this end open, read() would never report the end of the worker's
    // output.
    close(ends[1]);
    running_.push_back({pid, ends[0], index, memory, "", std::move(pending)});
    memoryInUse_ += memory;
}

// Needs at least one running worker, as poll() has no time limit. A worker is done when its pipe
// reaches the end; until then its output is gathered, so that a full pipe doesn't block it.
std::pair<size_t, Outcome> WorkerPool::finishOne() {
    for (;;) {
        std::vector<pollfd> wanted;
        for (const Worker &worker : running_) wanted.push_back({worker.fd, POLLIN, 0});
        // After an interruption every revents is still 0, so the loop below does nothing and
        // poll() is called again.
        if (poll(wanted.data(), wanted.size(), -1) < 0 && errno != EINTR)
            throw ToolError(kBadInput, std::string("cannot wait for the workers: ") + std::strerror(errno));
        for (size_t i = 0; i < running_.size(); ++i) {
            if (wanted[i].revents == 0) continue;
            Worker &worker = running_[i];
            char buffer[4096];
            const ssize_t got = read(worker.fd, buffer, sizeof buffer);
            if (got > 0) {
                worker.received.append(buffer, size_t(got));
                continue;
            }
            if (got < 0 && errno == EINTR) continue;
            close(worker.fd);
            int status = 0;
            {
                // Once waited for, the pid may be given to another process, so the handler must
                // not run before it is off the list.
                termination::SignalsHeld held;
                waitpid(worker.pid, &status, 0);
                termination::removeWorker(worker.pid);
            }
            // Taken before erase(), which destroys the Worker and unmaps its record.
            std::pair<size_t, Outcome> result{worker.index, outcomeOf(worker, status)};
            memoryInUse_ -= worker.memory;
            running_.erase(running_.begin() + std::ptrdiff_t(i));
            return result;
        }
    }
}

// Trusts the record only if the worker exited with 0 and all three numbers parse; otherwise builds
// a failure from how it ended.
Outcome WorkerPool::outcomeOf(const Worker &worker, int status) const {
    Outcome outcome;
    // The last mark counts, so the same bytes within a warning do no harm.
    const size_t mark = worker.received.rfind(kOutcomeMark);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && mark != std::string::npos &&
        std::sscanf(worker.received.c_str() + mark + std::strlen(kOutcomeMark), "%d %lg %lg", &outcome.status,
                    &outcome.megapixels, &outcome.filterSeconds) == 3) {
        outcome.messages = worker.received.substr(0, mark);
        return outcome;
    }
    // A worker killed (by a signal, or out of memory) says nothing more: the picture failed, and
    // the file it was writing under a name, if any, is removed as the worker would have.
    worker.pending->removeNamedFile();
    std::string how = "ended without a word";
    if (WIFSIGNALED(status)) {
        // Null for a signal without an abbreviation; signal 9 gives "KILL (Killed)".
        const char *abbreviation = sigabbrev_np(WTERMSIG(status));
        how = std::string("was ended by signal ") + (abbreviation != nullptr ? abbreviation : "") + " (" +
              strsignal(WTERMSIG(status)) + ")";
    }
    outcome.status = kBadInput;
    // Warnings that arrived before the end are kept, without the mark and what follows it.
    outcome.messages = worker.received.substr(0, mark == std::string::npos ? worker.received.size() : mark) +
                       "kelmfilter: " + inputName(invocation_.inputs[worker.index]) + ": its worker " + how + "\n";
    return outcome;
}

}  // namespace kelmfilter
