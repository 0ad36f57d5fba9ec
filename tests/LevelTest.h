// SPDX-License-Identifier: MIT
// The fast-path tests' cases: one per entry of a loop's level table, named after its level, and
// skipped, with that name, where the loops do not run at the level (a processor without it, or
// KELM_SIMD_LEVEL holding them below it), or where the run leaves the level to another one.
#ifndef KELM_TESTS_LEVELTEST_H
#define KELM_TESTS_LEVELTEST_H

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "simd/LevelTable.h"
#include "simd/SimdLevel.h"

namespace leveltest {

// scripts/test-emulated.sh runs the tests on emulated processors, where they take some thirty times
// as long, and says so with KELM_TEST_EMULATED: a test of large images then takes only what reaches
// a path no smaller image reaches.
inline bool onEmulatedProcessor() {
    const char *emulated = std::getenv("KELM_TEST_EMULATED");
    return emulated != nullptr && *emulated != '\0';
}

// The narrowest level whose cases run: KELM_TEST_LEVELS_FROM's, so that an emulated processor
// leaves the narrower ones to another that has no wider level (any other value: every level).
inline kelm::SimdLevel narrowestLevelRun() {
    const char *from = std::getenv("KELM_TEST_LEVELS_FROM");
    for (kelm::SimdLevel level : kelm::kSimdLevels)
        if (from != nullptr && std::strcmp(from, kelm::simdLevelName(level)) == 0) return level;
    return kelm::kSimdLevels[0];
}

struct Nothing {};

// One entry of a level table, with whatever else the test needs of it as `Extra`'s fields.
template <class Loop, class Extra = Nothing>
struct LevelCase : Extra {
    std::string name;
    kelm::SimdLevel level;
    Loop loop;
};

// A case for each entry of `levels`, named after its level and `suffix`.
template <class Loop, size_t n, class Extra = Nothing>
std::vector<LevelCase<Loop, Extra>> casesOf(const kelm::LevelEntry<Loop> (&levels)[n], const std::string &suffix = "",
                                            const Extra &extra = {}) {
    std::vector<LevelCase<Loop, Extra>> cases;
    for (const kelm::LevelEntry<Loop> &entry : levels)
        cases.push_back({extra, kelm::simdLevelName(entry.level) + suffix, entry.level, entry.loop});
    return cases;
}

template <class Loop, class Extra>
void PrintTo(const LevelCase<Loop, Extra> &levelCase, std::ostream *os) {
    *os << levelCase.name;
}

// The fixture of the tests of a level table.
template <class Case>
class LevelTest : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        const kelm::SimdLevel level = this->GetParam().level;
        if (!kelm::machineSupports(level))
            GTEST_SKIP() << kelm::simdLevelName(level) << " skipped: the loops here run at "
                         << kelm::simdLevelName(kelm::machineSimdLevel()) << " at most";
        if (level < narrowestLevelRun())
            GTEST_SKIP() << kelm::simdLevelName(level) << " skipped: KELM_TEST_LEVELS_FROM is "
                         << kelm::simdLevelName(narrowestLevelRun());
    }
};

}  // namespace leveltest

// The tests of FIXTURE (a LevelTest) once for each of CASES.
#define INSTANTIATE_LEVEL_TESTS(fixture, cases) \
    INSTANTIATE_TEST_SUITE_P(Levels, fixture, ::testing::ValuesIn(cases), [](const auto &info) { return info.param.name; })

#endif
