// SPDX-License-Identifier: MIT
#include "Batch.h"

#include <poll.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <optional>
#include <random>

#include "Termination.h"
#include "ToolError.h"

namespace kelmfilter {

namespace {

// A one-line bar on stderr, redrawn in place; only when stderr is a terminal.
class ProgressBar {
public:
    ProgressBar() : enabled_(isatty(STDERR_FILENO)) {}
    void show(size_t done, size_t total, const std::string &name) {
        if (!enabled_) return;
        const int width = 30, filled = int(done * width / total);
        std::fprintf(stderr, "\r[%s%s] %zu/%zu %.40s\033[K", std::string(filled, '#').c_str(),
                     std::string(width - filled, '.').c_str(), done, total, name.c_str());
        std::fflush(stderr);
    }
    void clear() {
        if (enabled_) std::fprintf(stderr, "\r\033[K");
    }

private:
    bool enabled_;
};

// The processors this process may run on (taskset and cgroups' cpusets included).
unsigned availableProcessors() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return unsigned(CPU_COUNT(&set));
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? unsigned(online) : 1;
}

// What became of one picture of a batch, done in this process or in a worker.
struct Outcome {
    int status = kSuccess;
    double megapixels = 0.0;
    double filterSeconds = 0.0;  // processor time in the primitive
    std::string messages;  // the lines for stderr, warnings and the failure
};

Outcome failureOf(const ToolError &error) {
    Outcome outcome;
    outcome.status = error.status();
    outcome.messages = std::string("kelmfilter: ") + error.what() + "\n";
    return outcome;
}

class Workers {
public:
    Workers(const Invocation &invocation, Run &run, const std::vector<std::string> &outputs)
        : invocation_(invocation), run_(run), outputs_(outputs) {}

    // Picture `index`, in this process. Its draws start from its own seed: --seed plus its place in
    // the batch, so that neither -j nor the pictures before it change them; else one of its own.
    // With `checkMemory`, a picture that needs more memory than there is now is refused.
    Outcome run(size_t index, bool checkMemory) {
        std::srand(invocation_.seedGiven ? unsigned(invocation_.seed + index) : std::random_device()());
        Outcome outcome;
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

    // Picture `index` in a worker process, whose stderr and outcome come back through a pipe. It
    // ends with the parent: by the signal that ends the parent, or SIGTERM if the parent is killed.
    void start(size_t index, uint64_t memory, bool checkMemory) {
        int ends[2];
        if (pipe(ends) != 0) throw ToolError(kBadInput, std::string("cannot start a worker: ") + std::strerror(errno));
        std::fflush(nullptr);
        const pid_t parent = getpid();
        termination::SignalsHeld held;
        const pid_t pid = fork();
        if (pid < 0) throw ToolError(kBadInput, std::string("cannot start a worker: ") + std::strerror(errno));
        if (pid == 0) {
            termination::becomeWorkerOf(parent);
            close(ends[0]);
            dup2(ends[1], STDERR_FILENO);  // warnings, in order with the outcome
            const Outcome outcome = run(index, checkMemory);
            std::fflush(stderr);
            char record[128];
            const int length = std::snprintf(record, sizeof record, "\n%d %.17g %.17g\n", outcome.status,
                                             outcome.megapixels, outcome.filterSeconds);
            std::string text = outcome.messages + kOutcomeMark + std::string(record, size_t(length));
            for (size_t written = 0; written < text.size();) {
                const ssize_t n = write(ends[1], text.data() + written, text.size() - written);
                if (n <= 0) _exit(kBadInput);
                written += size_t(n);
            }
            _exit(0);  // no exit handlers, no stdio buffers of the parent written twice
        }
        termination::addWorker(pid);
        close(ends[1]);
        running_.push_back({pid, ends[0], index, memory, ""});
        memoryInUse_ += memory;
    }

    // Waits until a worker ends; answers the outcome and the picture's index.
    std::pair<size_t, Outcome> finishOne() {
        for (;;) {
            std::vector<pollfd> wanted;
            for (const Worker &worker : running_) wanted.push_back({worker.fd, POLLIN, 0});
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
                    termination::SignalsHeld held;
                    waitpid(worker.pid, &status, 0);
                    termination::removeWorker(worker.pid);
                }
                std::pair<size_t, Outcome> result{worker.index, outcomeOf(worker, status)};
                memoryInUse_ -= worker.memory;
                running_.erase(running_.begin() + std::ptrdiff_t(i));
                return result;
            }
        }
    }

    size_t running() const { return running_.size(); }
    uint64_t memoryInUse() const { return memoryInUse_; }

private:
    static constexpr const char *kOutcomeMark = "\n\x01outcome";

    struct Worker {
        pid_t pid;
        int fd;
        size_t index;
        uint64_t memory;  // what its picture was reckoned to need
        std::string received;
    };

    Outcome outcomeOf(const Worker &worker, int status) const {
        Outcome outcome;
        const size_t mark = worker.received.rfind(kOutcomeMark);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && mark != std::string::npos &&
            std::sscanf(worker.received.c_str() + mark + std::strlen(kOutcomeMark), "%d %lg %lg", &outcome.status,
                        &outcome.megapixels, &outcome.filterSeconds) == 3) {
            outcome.messages = worker.received.substr(0, mark);
            return outcome;
        }
        // A worker killed (by a signal, or out of memory) says nothing more: the picture failed.
        const std::string how = WIFSIGNALED(status) ? std::string("ended by signal ") + strsignal(WTERMSIG(status))
                                                    : "ended without a word";
        outcome.status = kPluginProblem;
        outcome.messages = worker.received.substr(0, mark == std::string::npos ? worker.received.size() : mark) +
                           "kelmfilter: " + inputName(invocation_.inputs[worker.index]) + ": its worker " + how + "\n";
        return outcome;
    }

    const Invocation &invocation_;
    Run &run_;
    const std::vector<std::string> &outputs_;
    std::vector<Worker> running_;
    uint64_t memoryInUse_ = 0;
};

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int runBatch(const Invocation &invocation, Run &run, const std::vector<std::string> &outputs) {
    const auto start = std::chrono::steady_clock::now();
    const size_t total = invocation.inputs.size();
    // Stopping at the first failure leaves the later pictures alone only if none runs beside it.
    const size_t jobs = invocation.stopOnError
                            ? 1
                            : std::min<size_t>(invocation.jobs != 0 ? invocation.jobs : availableProcessors(), total);
    // By default the workers also fit the memory there is now: each picture's need is told from its
    // header, and a worker starts only while the needs of those running leave room for its own in
    // what the machine and the control group have; a picture refused even alone (a worker's own
    // limits count there too) fails without a worker.
    const bool fitMemory = invocation.jobs == 0 && jobs > 1;
    std::vector<PictureNeed> needs(fitMemory ? total : 0);
    for (size_t i = 0; i < needs.size(); ++i) needs[i] = run.needOf(invocation.inputs[i]);
    const AvailableMemory together = fitMemory ? availableMemory(false) : AvailableMemory{};
    const AvailableMemory alone = fitMemory ? availableMemory(true) : AvailableMemory{};

    Workers workers(invocation, run, outputs);
    ProgressBar progress;
    std::vector<std::optional<Outcome>> outcomes(total);
    double megapixels = 0.0, filterSeconds = 0.0;
    size_t done = 0, failed = 0, next = 0, mostAtOnce = 0;
    int status = kSuccess;
    for (size_t reported = 0; reported < total;) {
        progress.show(reported, total, std::filesystem::path(invocation.inputs[reported]).filename().string());
        if (jobs == 1) {
            outcomes[next] = workers.run(next, true);
            ++next;
        } else {
            while (workers.running() < jobs && next < total) {
                if (!fitMemory) {
                    workers.start(next++, 0, true);
                    continue;
                }
                try {
                    run.checkFits(invocation.inputs[next], needs[next], alone);
                } catch (const ToolError &error) {
                    outcomes[next++] = failureOf(error);
                    continue;
                }
                const uint64_t need = needs[next].bytes;
                const bool needKnown = needs[next].known;
                if (workers.running() > 0 && workers.memoryInUse() + need > together.bytes) break;
                workers.start(next++, need, !needKnown);
            }
            mostAtOnce = std::max(mostAtOnce, workers.running());
            if (workers.running() > 0) {
                auto [index, outcome] = workers.finishOne();
                outcomes[index] = std::move(outcome);
            }
        }
        // In input order: each outcome as soon as those before it are in.
        for (; reported < total && outcomes[reported]; ++reported) {
            const Outcome &outcome = *outcomes[reported];
            if (!outcome.messages.empty()) {
                progress.clear();  // so that the message starts a clean line
                std::fputs(outcome.messages.c_str(), stderr);
            }
            filterSeconds += outcome.filterSeconds;
            if (outcome.status == kSuccess) {
                ++done;
                megapixels += outcome.megapixels;
                continue;
            }
            if (failed++ == 0) status = outcome.status;
            // Told to stop: what was written so far is complete, and nothing comes after it.
            if (invocation.stopOnError) return status;
        }
    }
    progress.clear();

    // The rate a user gets, reading and writing included; then the filter's own, from the processor
    // time the workers spent in it, which waiting for a processor does not swell.
    const double seconds = secondsSince(start);
    std::printf("kelmfilter: %zu picture%s done", done, done == 1 ? "" : "s");
    if (failed > 0) std::printf(", %zu failed", failed);
    std::printf(", %.2f megapixels in %.3f s, %.1f megapixels/s with %zu worker%s", megapixels, seconds,
                seconds > 0.0 ? megapixels / seconds : 0.0, jobs, jobs == 1 ? "" : "s");
    if (jobs > 1 && mostAtOnce < jobs && mostAtOnce < total)
        std::printf(", at most %zu at a time for the memory available", mostAtOnce);
    const std::string &primitive = run.primitiveName();
    if (primitive.empty()) std::printf(" (no filter)\n");
    else if (filterSeconds > 0.0)
        std::printf(" (%s alone: %.3f s of processor time, %.1f megapixels per processor-second)\n", primitive.c_str(),
                    filterSeconds, megapixels / filterSeconds);
    else std::printf(" (%s alone: too fast to time)\n", primitive.c_str());
    return status;
}

}  // namespace kelmfilter
