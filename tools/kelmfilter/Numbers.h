// SPDX-License-Identifier: MIT
// Numbers as options give them: decimal numbers, lists of them, whole numbers in a range. Spaces
// around a number are allowed everywhere.
#ifndef KELM_TOOLS_KELMFILTER_NUMBERS_H
#define KELM_TOOLS_KELMFILTER_NUMBERS_H

#include <optional>
#include <string>
#include <vector>

namespace kelmfilter {

// `text` without the spaces around it, which every number may have.
std::string trimmed(const std::string &text);

// A decimal number that must be finite; throws ToolError(kUsage) naming `option` otherwise.
double parseNumber(const std::string &option, const std::string &text);

// The numbers of a list, apart by spaces, by a comma, or by a comma with spaces around it, each as
// its text was given; throws ToolError(kUsage) naming `option` for a misplaced comma.
std::vector<std::string> splitNumberList(const std::string &option, const std::string &text);
// Three numbers R,G,B.
std::vector<double> parseTriple(const std::string &option, const std::string &text);

// A whole number from 0 to `maximum`, or nullopt.
std::optional<unsigned long long> parseWholeNumber(const std::string &text, unsigned long long maximum);

}  // namespace kelmfilter

#endif
