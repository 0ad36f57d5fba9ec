// SPDX-License-Identifier: MIT
#include "Termination.h"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>

namespace kelmfilter {
namespace termination {

namespace {

// Only what a signal handler may touch: fixed arrays, changed with the signals held.
char pendingFile[4096];
constexpr int kMaxWorkers = 1024;
pid_t workers[kMaxWorkers];
int workerCount = 0;

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

void onEndingSignal(int signal) {
    // The workers end by the same signal (a broken pipe of the parent's is no reason of theirs)
    // and remove their own temporary files; the tool ends once they have.
    for (int i = 0; i < workerCount; ++i) kill(workers[i], signal == SIGPIPE ? SIGTERM : signal);
    for (int i = 0; i < workerCount; ++i) waitpid(workers[i], nullptr, 0);
    if (pendingFile[0] != '\0') unlink(pendingFile);
    std::signal(signal, SIG_DFL);
    raise(signal);
}

void installOnce() {
    static const bool installed = [] {
        for (int signal : kEndingSignals) {
            struct sigaction action {};
            action.sa_handler = onEndingSignal;
            sigemptyset(&action.sa_mask);
            for (int other : kEndingSignals) sigaddset(&action.sa_mask, other);
            sigaction(signal, &action, nullptr);
        }
        return true;
    }();
    (void)installed;
}

sigset_t endingSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : kEndingSignals) sigaddset(&set, signal);
    return set;
}

}  // namespace

void setPendingFile(const std::string &path) {
    installOnce();
    SignalsHeld held;
    std::snprintf(pendingFile, sizeof pendingFile, "%s", path.c_str());
}

void clearPendingFile() {
    SignalsHeld held;
    pendingFile[0] = '\0';
}

SignalsHeld::SignalsHeld() {
    const sigset_t ending = endingSignals();
    sigprocmask(SIG_BLOCK, &ending, &saved_);
}

SignalsHeld::~SignalsHeld() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }

void addWorker(pid_t pid) {
    installOnce();
    if (workerCount < kMaxWorkers) workers[workerCount++] = pid;
}

void removeWorker(pid_t pid) {
    for (int i = 0; i < workerCount; ++i)
        if (workers[i] == pid) {
            workers[i] = workers[--workerCount];
            return;
        }
}

void becomeWorkerOf(pid_t parent) {
    workerCount = 0;
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(128 + SIGTERM);  // the parent ended before the line above
    const sigset_t ending = endingSignals();
    sigprocmask(SIG_UNBLOCK, &ending, nullptr);
}

}  // namespace termination
}  // namespace kelmfilter
