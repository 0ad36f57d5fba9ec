// SPDX-License-Identifier: MIT
// What the tests and the fuzzer rely on in the stand-in host's object memory.
#include <gtest/gtest.h>

#include <vector>

#include "StandInVm.h"

#if defined(__SANITIZE_ADDRESS__)
#define KELM_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELM_UNDER_ASAN 1
#endif
#endif

namespace {

using standinvm::Host;

TEST(StandInVmTest, ChangedSinceNamesTheObjectsWhoseContentsDiffer) {
    Host host;
    const sqInt untouched = host.newWords({1, 2, 3});
    const sqInt written = host.newWords({4, 5, 6});
    const sqInt empty = host.newWords({});
    const auto before = host.snapshot();
    EXPECT_TRUE(host.changedSince(before).empty());
    host.wordsPtr(written)[2] = 7;
    const sqInt madeSince = host.newBytes({1});
    EXPECT_EQ(host.changedSince(before), (std::vector<sqInt>{written, madeSince}));
    (void)untouched;
    (void)empty;
}

// Each object's words are an allocation of their own, so ASan reports the first word past them,
// for an empty object as well: the fuzzer counts on it.
TEST(StandInVmTest, TheWordPastAnObjectIsOutsideEveryAllocation) {
#ifndef KELM_UNDER_ASAN
    GTEST_SKIP() << "only the asan build can see it";
#else
    Host host;
    struct Case {
        sqInt oop;
        size_t words;
    };
    const Case cases[] = {{host.newWords({}), 0}, {host.newWords({1, 2, 3}), 3}, {host.newFloat(1.5), 2}};
    for (const Case &c : cases) {
        const auto *words = static_cast<volatile uint32_t *>(host.record()->firstIndexableField(c.oop));
        EXPECT_DEATH((void)words[c.words], "heap-buffer-overflow") << c.words << " words";
    }
#endif
}

}  // namespace
