// SPDX-License-Identifier: MIT
// How much memory kelmfilter may take: what the kernel reports as available, the limit of the
// control group it runs in, and the process's own limits.
#ifndef KELM_TOOLS_KELMFILTER_MEMORY_H
#define KELM_TOOLS_KELMFILTER_MEMORY_H

#include <cstdint>
#include <string>

namespace kelmfilter {

struct AvailableMemory {
    uint64_t bytes = UINT64_MAX;  // UINT64_MAX when nothing tells
    std::string source;           // what bounds it, for messages: "MemAvailable in /proc/meminfo", ...
};

// The least of: MemAvailable in /proc/meminfo; the memory limit of this process's control group (and
// of those above it) less what they use; and, `withProcessLimits`, the process's address-space and
// data limits (ulimit -v, ulimit -d) less what it has mapped. The first two bound what a batch's
// workers take together, the last what each of them may take.
AvailableMemory availableMemory(bool withProcessLimits = true);

// Bytes as whole megabytes, rounded up: "14 MB".
std::string megabytes(uint64_t bytes);

}  // namespace kelmfilter

#endif
