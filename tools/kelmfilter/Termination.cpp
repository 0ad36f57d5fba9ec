// SPDX-License-Identifier: MIT
#include "Termination.h"

#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "ToolError.h"

namespace kelmfilter {
namespace termination {

namespace {

// Only what a signal handler may touch: fixed arrays, changed with the signals held. A pending
// file's record is a byte that says whether it names one, then the name: the byte is set after the
// name is written and cleared before it changes, so that a process killed half-way names no file.
constexpr size_t kRecordSize = 4096;
char ownRecord[kRecordSize];
char *pendingFile = ownRecord;
constexpr int kMaxWorkers = 1024;
pid_t workers[kMaxWorkers];
int workerCount = 0;

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

void onEndingSignal(int signal) {
    // The workers end by the same signal (a broken pipe of the parent's is no reason of theirs)
    // and remove their own temporary files; the tool ends once they have.
    for (int i = 0; i < workerCount; ++i) kill(workers[i], signal == SIGPIPE ? SIGTERM : signal);
    for (int i = 0; i < workerCount; ++i) waitpid(workers[i], nullptr, 0);
    if (pendingFile[0] != '\0') unlink(pendingFile + 1);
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
    volatile char *named = pendingFile;
    named[0] = '\0';
    std::snprintf(pendingFile + 1, kRecordSize - 1, "%s", path.c_str());
    named[0] = 1;
}

void clearPendingFile() {
    SignalsHeld held;
    static_cast<volatile char *>(pendingFile)[0] = '\0';
}

PendingFileRecord::PendingFileRecord() {
    void *page = mmap(nullptr, kRecordSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED)
        throw ToolError(kBadInput, std::string("cannot start a worker: ") + std::strerror(errno));
    page_ = static_cast<char *>(page);
}

PendingFileRecord::~PendingFileRecord() {
    if (page_ != nullptr) munmap(page_, kRecordSize);
}

void PendingFileRecord::useForThisProcess() {
    SignalsHeld held;
    pendingFile = page_;
}

void PendingFileRecord::removeNamedFile() {
    if (page_[0] == '\0') return;
    page_[kRecordSize - 1] = '\0';
    unlink(page_ + 1);
    page_[0] = '\0';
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
