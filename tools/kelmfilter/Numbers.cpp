// SPDX-License-Identifier: MIT
#include "Numbers.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "ToolError.h"

namespace kelmfilter {

namespace {

// Plain decimal notation: a sign, digits with at most one point, an exponent. No hexadecimal,
// which strtod would take as well.
bool isDecimal(const std::string &text) {
    size_t i = 0, digits = 0;
    auto skipDigits = [&] {
        const size_t start = i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
        return i - start;
    };
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    digits += skipDigits();
    if (i < text.size() && text[i] == '.') {
        ++i;
        digits += skipDigits();
    }
    if (digits == 0) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        if (skipDigits() == 0) return false;
    }
    return i == text.size();
}

bool namesInfinityOrNan(std::string text) {
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.erase(0, 1);
    for (char &c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text == "inf" || text == "infinity" || text == "nan";
}

}  // namespace

std::string trimmed(const std::string &text) {
    const size_t first = text.find_first_not_of(" \t\n"), last = text.find_last_not_of(" \t\n");
    return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

double parseNumber(const std::string &option, const std::string &text) {
    // Spaces around a number are allowed everywhere, as they are around the numbers of a list.
    const std::string number = trimmed(text);
    if (namesInfinityOrNan(number)) throw ToolError(kUsage, "--" + option + ": '" + number + "' is not a finite number");
    if (!isDecimal(number)) throw ToolError(kUsage, "--" + option + ": '" + text + "' is not a number");
    const double value = std::strtod(number.c_str(), nullptr);
    if (!std::isfinite(value)) throw ToolError(kUsage, "--" + option + ": " + number + " is out of range");
    return value;
}

// One rule for every list: numbers apart by spaces, by a comma, or by a comma with spaces around
// it ("1 2 3", "1,2,3", "1, 2, 3"). Each number keeps its text, for messages that show it as given.
std::vector<std::string> splitNumberList(const std::string &option, const std::string &text) {
    const char *const kSpace = " \t\n";
    std::vector<std::string> numbers;
    size_t position = text.find_first_not_of(kSpace);
    while (position != std::string::npos) {
        if (text[position] == ',')
            throw ToolError(kUsage, "--" + option + ": '" + text + "' lacks a number before a comma");
        const size_t end = std::min(text.find_first_of(kSpace, position), text.find(',', position));
        numbers.push_back(text.substr(position, end - position));
        position = end == std::string::npos ? end : text.find_first_not_of(kSpace, end);
        if (position != std::string::npos && text[position] == ',') {
            position = text.find_first_not_of(kSpace, position + 1);
            if (position == std::string::npos)
                throw ToolError(kUsage, "--" + option + ": '" + text + "' ends in a comma");
        }
    }
    return numbers;
}

std::vector<double> parseTriple(const std::string &option, const std::string &text) {
    std::vector<double> numbers;
    for (const std::string &number : splitNumberList(option, text)) numbers.push_back(parseNumber(option, number));
    if (numbers.size() != 3)
        throw ToolError(kUsage, "--" + option + ": expected three numbers R,G,B, got " + std::to_string(numbers.size()));
    return numbers;
}

// A whole number from 0 to `maximum` (spaces around it allowed, as around any number), or nullopt.
std::optional<unsigned long long> parseWholeNumber(const std::string &given, unsigned long long maximum) {
    const std::string text = trimmed(given);
    char *end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    if (text.empty() || text[0] < '0' || text[0] > '9' || *end != '\0' || value > maximum) return std::nullopt;
    return value;
}

}  // namespace kelmfilter
