// SPDX-License-Identifier: MIT
// The choice of vector level: what KELM_SIMD_LEVEL may do to it, and how a table's entry is picked.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "simd/LevelTable.h"
#include "simd/SimdLevel.h"

namespace {

using namespace kelm;

TEST(SimdLevelTest, TheEnvironmentOnlyLowersTheLevelAndOnlyByAName) {
    struct Case {
        SimdLevel processor;
        const char *setting;
        SimdLevel expected;
    };
    const Case cases[] = {
        {SimdLevel::Avx512Vbmi, nullptr, SimdLevel::Avx512Vbmi},
        {SimdLevel::Avx512Vbmi, "sse2", SimdLevel::Sse2},
        {SimdLevel::Avx512Vbmi, "avx2", SimdLevel::Avx2},
        {SimdLevel::Avx512Vbmi, "avx512", SimdLevel::Avx512},
        {SimdLevel::Avx512Vbmi, "avx512vbmi", SimdLevel::Avx512Vbmi},
        {SimdLevel::Avx2, "avx512", SimdLevel::Avx2},
        {SimdLevel::Avx2, "avx512vbmi", SimdLevel::Avx2},
        {SimdLevel::Sse2, "avx2", SimdLevel::Sse2},
        {SimdLevel::Avx512, "", SimdLevel::Avx512},
        {SimdLevel::Avx512, "AVX2", SimdLevel::Avx512},
        {SimdLevel::Avx512, "avx2 ", SimdLevel::Avx512},
        {SimdLevel::Avx512, "scalar", SimdLevel::Avx512},
        {SimdLevel::Avx512, "1", SimdLevel::Avx512},
    };
    for (const Case &c : cases)
        EXPECT_EQ(simdLevelAllowedBy(c.processor, c.setting), c.expected)
            << simdLevelName(c.processor) << " with " << (c.setting ? '"' + std::string(c.setting) + '"' : "no setting");
}

// Each run of the suite at a level (scripts/test.sh) checks here that the loops really run at it.
TEST(SimdLevelTest, TheLoopsRunAtTheLevelTheEnvironmentNames) {
    const char *setting = std::getenv("KELM_SIMD_LEVEL");
    const SimdLevel processor = processorSimdLevel();
    if (setting == nullptr) {
        EXPECT_EQ(machineSimdLevel(), processor);
        return;
    }
    for (SimdLevel level : kSimdLevels)
        if (setting == std::string(simdLevelName(level)) && level <= processor) {
            EXPECT_EQ(machineSimdLevel(), level);
            return;
        }
    EXPECT_EQ(machineSimdLevel(), processor) << "KELM_SIMD_LEVEL=" << setting << " names no level this processor has";
}

TEST(LevelTableTest, PicksTheWidestEntryAtOrBelowTheLevel) {
    // A table with a gap, as the table pass has.
    constexpr LevelEntry<const char *> levels[] = {{SimdLevel::Sse2, "plain"}, {SimdLevel::Avx512, "wide"}};
    EXPECT_STREQ(loopAtLevel(levels, SimdLevel::Sse2), "plain");
    EXPECT_STREQ(loopAtLevel(levels, SimdLevel::Avx2), "plain");
    EXPECT_STREQ(loopAtLevel(levels, SimdLevel::Avx512), "wide");
    EXPECT_STREQ(loopAtLevel(levels, SimdLevel::Avx512Vbmi), "wide");
}

}  // namespace
