// SPDX-License-Identifier: MIT
// A batch (-o DIR): each picture in a worker process of its own, as many at a time as -j says or
// as the processors and the memory allow, reported in the inputs' order.
#ifndef KELM_TOOLS_KELMFILTER_BATCH_H
#define KELM_TOOLS_KELMFILTER_BATCH_H

#include <string>
#include <vector>

#include "Options.h"
#include "Run.h"

namespace kelmfilter {

// Runs every input of `invocation` into its output; answers the exit status (that of the first
// failure). Prints a line for each failure, then the count and the rates.
int runBatch(const Invocation &invocation, Run &run, const std::vector<std::string> &outputs);

}  // namespace kelmfilter

#endif
