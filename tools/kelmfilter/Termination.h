// SPDX-License-Identifier: MIT
// What a signal that ends kelmfilter (SIGINT, SIGTERM, SIGHUP, SIGPIPE) must not leave behind: the
// temporary file of a picture being written, and the worker processes of a batch, which are sent
// the same signal and waited for before the tool ends by it.
#ifndef KELM_TOOLS_KELMFILTER_TERMINATION_H
#define KELM_TOOLS_KELMFILTER_TERMINATION_H

#include <sys/types.h>

#include <csignal>

#include <string>

namespace kelmfilter {
namespace termination {

// The temporary file being written under a name, removed if a signal ends the process before it
// is renamed.
void setPendingFile(const std::string &path);
void clearPendingFile();

// Where a worker names its temporary file, in memory it shares with the batch: a worker killed
// outright (SIGKILL) removes nothing, so the batch removes the file named there.
class PendingFileRecord {
public:
    PendingFileRecord();  // throws ToolError(kBadInput) where no shared memory can be had
    ~PendingFileRecord();
    PendingFileRecord(const PendingFileRecord &) = delete;
    PendingFileRecord &operator=(const PendingFileRecord &) = delete;
    PendingFileRecord(PendingFileRecord &&other) noexcept : page_(other.page_) { other.page_ = nullptr; }

    // In the worker: its temporary files are named here from now on.
    void useForThisProcess();
    // In the batch, once the worker has ended: removes the file it named, if any.
    void removeNamedFile();

private:
    char *page_;
};

// Holds the signals back while it lives, so that the handler sees a worker either registered or
// not yet started, and never one half-way.
class SignalsHeld {
public:
    SignalsHeld();
    ~SignalsHeld();
    SignalsHeld(const SignalsHeld &) = delete;
    SignalsHeld &operator=(const SignalsHeld &) = delete;

private:
    sigset_t saved_;
};

// A worker started (or ended and waited for); call with the signals held.
void addWorker(pid_t pid);
void removeWorker(pid_t pid);

// In a worker just forked, the signals still held: it has no workers of its own, and it is sent
// SIGTERM when `parent` ends, however that ends. Lets the signals through again.
void becomeWorkerOf(pid_t parent);

}  // namespace termination
}  // namespace kelmfilter

#endif
