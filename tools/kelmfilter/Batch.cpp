// SPDX-License-Identifier: MIT
#include "Batch.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "BatchReport.h"
#include "WorkerPool.h"

namespace kelmfilter {

namespace {

// The processors this process may run on (taskset and cgroups' cpusets included).
unsigned availableProcessors() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return unsigned(CPU_COUNT(&set));
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? unsigned(online) : 1;
}

}  // namespace

int runBatch(const Invocation &invocation, Run &run, const std::vector<std::string> &outputs) {
    const Settings &settings = invocation.settings;
    const size_t total = invocation.inputs.size();
    // Stopping at the first failure leaves the later pictures alone only if none runs beside it.
    const size_t jobs = settings.stopOnError
                            ? 1
                            : std::min<size_t>(settings.jobs != 0 ? settings.jobs : availableProcessors(), total);
    // By default the workers also fit the memory there is now: each picture's need is told from its
    // header, and a worker starts only while the needs of those running leave room for its own in
    // what the machine and the control group have; a picture refused even alone (a worker's own
    // limits count there too) fails without a worker.
    const bool fitMemory = settings.jobs == 0 && jobs > 1;
    std::vector<PictureNeed> needs(fitMemory ? total : 0);
    for (size_t i = 0; i < needs.size(); ++i) needs[i] = run.needOf(invocation.inputs[i], outputs[i]);
    const AvailableMemory together = fitMemory ? availableMemory(false) : AvailableMemory{};
    const AvailableMemory alone = fitMemory ? availableMemory(true) : AvailableMemory{};

    BatchReport report(invocation.inputs, settings.stopOnError);
    WorkerPool workers(invocation, run, outputs);
    size_t next = 0, mostAtOnce = 0;
    while (!report.allReported()) {
        report.showProgress();
        if (jobs == 1) {
            if (!report.take(next, workers.run(next, true))) break;
            ++next;
            continue;
        }
        while (workers.running() < jobs && next < total) {
            if (!fitMemory) {
                workers.start(next++, 0, true);
                continue;
            }
            try {
                run.checkFits(invocation.inputs[next], needs[next], alone);
            } catch (const ToolError &error) {
                report.take(next, failureOf(error));
                ++next;
                continue;
            }
            const uint64_t need = needs[next].bytes;
            if (workers.running() > 0 && workers.memoryInUse() + need > together.bytes) break;
            workers.start(next, need, !needs[next].known);
            ++next;
        }
        mostAtOnce = std::max(mostAtOnce, workers.running());
        if (workers.running() > 0) {
            auto [index, outcome] = workers.finishOne();
            report.take(index, std::move(outcome));
        }
    }
    report.printSummary(jobs, mostAtOnce, run.primitiveName());
    return report.status();
}

}  // namespace kelmfilter
