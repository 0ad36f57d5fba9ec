// SPDX-License-Identifier: MIT
// The help, made from the tables of commands and options, every line within 80 columns.
#ifndef KELM_TOOLS_KELMFILTER_HELP_H
#define KELM_TOOLS_KELMFILTER_HELP_H

#include <cstdio>
#include <vector>

#include "Commands.h"
#include "Settings.h"

namespace kelmfilter {

// What kelmfilter does, its commands, the global options and the exit status.
void printOverview(FILE *stream, const std::vector<Option> &globals);
// A command's usage, what it does, its own options and examples, then the global options.
void printCommandHelp(FILE *stream, const Command &command, const std::vector<Option> &globals);

}  // namespace kelmfilter

#endif
