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

// The temporary file being written, removed if a signal ends the process before it is renamed.
void setPendingFile(const std::string &path);
void clearPendingFile();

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
