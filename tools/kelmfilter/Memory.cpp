// SPDX-License-Identifier: MIT
#include "Memory.h"

#include <sys/resource.h>

#include <fstream>
#include <sstream>

namespace kelmfilter {

namespace {

// A line "Key:   1234 kB" of a /proc file, in bytes; UINT64_MAX when it is not there.
uint64_t kilobytesField(const std::string &file, const std::string &key) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, key.size() + 1, key + ":") == 0) return std::stoull(line.substr(key.size() + 1)) * 1024;
    return UINT64_MAX;
}

// A file holding one number (or "max"); UINT64_MAX when it is missing or says max.
uint64_t numberIn(const std::string &file) {
    std::ifstream in(file);
    std::string text;
    if (!(in >> text) || text == "max") return UINT64_MAX;
    try {
        return std::stoull(text);
    } catch (const std::exception &) {
        return UINT64_MAX;
    }
}

void bound(AvailableMemory &available, uint64_t bytes, const std::string &source) {
    if (bytes < available.bytes) available = {bytes, source};
}

uint64_t remaining(uint64_t limit, uint64_t used) {
    if (limit == UINT64_MAX) return UINT64_MAX;
    return used == UINT64_MAX || used >= limit ? 0 : limit - used;
}

// The control groups this process is in, from its own up to the root: cgroup v2's unified
// hierarchy, else cgroup v1's memory controller.
void boundByControlGroups(AvailableMemory &available) {
    std::ifstream in("/proc/self/cgroup");
    std::string line;
    while (std::getline(in, line)) {
        const size_t first = line.find(':'), second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        std::string path = line.substr(second + 1);
        const bool unified = line.compare(0, 3, "0::") == 0;
        if (!unified && controllers.find("memory") == std::string::npos) continue;
        const std::string root = unified ? "/sys/fs/cgroup" : "/sys/fs/cgroup/memory";
        const std::string limitFile = unified ? "memory.max" : "memory.limit_in_bytes";
        const std::string usageFile = unified ? "memory.current" : "memory.usage_in_bytes";
        for (;;) {
            const std::string directory = root + (path == "/" ? "" : path);
            const uint64_t limit = numberIn(directory + "/" + limitFile);
            // cgroup v1 says "no limit" with a number near 2^63.
            if (limit < (uint64_t(1) << 62))
                bound(available, remaining(limit, numberIn(directory + "/" + usageFile)),
                      "the memory limit of the control group " + (path.empty() ? std::string("/") : path));
            if (path.empty() || path == "/") break;
            path = path.substr(0, path.rfind('/'));
        }
    }
}

void boundByProcessLimit(AvailableMemory &available, int resource, const std::string &mappedKey,
                         const std::string &source) {
    rlimit limit{};
    if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return;
    bound(available, remaining(uint64_t(limit.rlim_cur), kilobytesField("/proc/self/status", mappedKey)), source);
}

}  // namespace

AvailableMemory availableMemory(bool withProcessLimits) {
    AvailableMemory available;
    bound(available, kilobytesField("/proc/meminfo", "MemAvailable"), "MemAvailable in /proc/meminfo");
    boundByControlGroups(available);
    if (!withProcessLimits) return available;
    boundByProcessLimit(available, RLIMIT_AS, "VmSize", "the address-space limit (ulimit -v)");
    boundByProcessLimit(available, RLIMIT_DATA, "VmData", "the data limit (ulimit -d)");
    return available;
}

std::string megabytes(uint64_t bytes) { return std::to_string((bytes + 999999) / 1000000) + " MB"; }

}  // namespace kelmfilter
