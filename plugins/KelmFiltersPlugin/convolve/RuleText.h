// SPDX-License-Identifier: MIT
// A rule's name, made at compile time from the constants of its bounds, so that the text and the
// test it names cannot drift apart: ruleText("at most ", mostRowPatterns, " distinct rows").
#ifndef KELM_CONVOLVE_RULETEXT_H
#define KELM_CONVOLVE_RULETEXT_H

#include <cstdint>

namespace kelm {

struct RuleText {
    char chars[128] = {};
    int32_t length = 0;

    constexpr void append(const char *text) {
        while (*text != '\0' && length + 1 < static_cast<int32_t>(sizeof chars)) chars[length++] = *text++;
    }
    constexpr void append(int64_t number) {
        if (number < 0) {
            append("-");
            number = -number;
        }
        char digits[20] = {};
        int32_t count = 0;
        do digits[count++] = static_cast<char>('0' + number % 10);
        while ((number /= 10) != 0);
        while (count > 0 && length + 1 < static_cast<int32_t>(sizeof chars)) chars[length++] = digits[--count];
    }
};

template <class... Parts>
constexpr RuleText ruleText(Parts... parts) {
    RuleText text;
    (text.append(parts), ...);
    return text;
}

}  // namespace kelm

#endif
