// SPDX-License-Identifier: MIT
// The loop behind every level of the channel-table fill (AdjustTables.h), written once over `Lanes`
// (simd/Lanes.h). Included only by ChannelTableFillLevel.cpp, which the build compiles for each level.
#ifndef KELM_ADJUST_CHANNELTABLEFILL_H
#define KELM_ADJUST_CHANNELTABLEFILL_H

#include <cstdint>

#include "../simd/LevelNamespace.h"

namespace kelm {
inline namespace KELM_LEVEL_NAMESPACE {
namespace {

// Where the packs put word `word` of the `vector`th of four vectors of 32-bit sums: they work within
// each 128-bit half, four words of each vector to a half.
constexpr int32_t byteOfPackedWord(int32_t vector, int32_t word) { return 16 * (word / 4) + 4 * vector + word % 4; }

// (level - 128) / 256, which is level / 256 - 0.5 exactly, for every level in the order in which
// the packs put the bytes: for each step of 4 x count levels, eight vectors of doubles, two to each
// vector of fields.
template <int32_t count>
struct CentredLevels {
    alignas(64) double values[256];
    constexpr CentredLevels() : values() {
        constexpr int32_t doubleCount = count / 2, levelsPerStep = 4 * count;
        for (int32_t level = 0; level < 256; level += levelsPerStep)
            for (int32_t i = 0; i < 8; ++i)
                for (int32_t d = 0; d < doubleCount; ++d)
                    values[level + i * doubleCount + d] =
                        (level + byteOfPackedWord(i / 2, i % 2 * doubleCount + d) - 128) / 256.0;
    }
};

template <int32_t count>
constexpr CentredLevels<count> centredLevels{};

// stretchedChannel and baseOneColorField for every channel value, in the operators' own double
// operations, then clampedToByte(field + steps) on the packed bytes. `clampsInDoubles` false
// leaves the clamp to [0, 1] to the packs, for factors whose fields never leave the 32-bit range:
// the roundings are monotone, so a value below 0 gives a truncated field of at most 0 and one above
// 1 a field of at least 255, which the packs saturate to what the clamp gives.
template <class Lanes, bool clampsInDoubles>
void fillChannelTableBy(double factor, int32_t steps, bool readsBlueOneAsZero, uint8_t *table) {
    using Doubles = typename Lanes::Doubles;
    using Ints = typename Lanes::Ints;
    constexpr int32_t doubleCount = Lanes::count / 2, levelsPerStep = 4 * Lanes::count;
    const Doubles half = Lanes::splatDouble(0.5), factors = Lanes::splatDouble(factor);
    const Doubles fullField = Lanes::splatDouble(255.0);
    // Saturating byte sums are clampedToByte(field + steps) for a field of 0 to 255.
    const Ints stepsUp = Lanes::splatByte(static_cast<uint8_t>(steps > 255 ? 255 : (steps > 0 ? steps : 0)));
    const Ints stepsDown = Lanes::splatByte(static_cast<uint8_t>(steps < -255 ? 255 : (steps < 0 ? -steps : 0)));
    // For the other channels the comparison is with 0, which zeroes only zeros.
    const Ints blueOne = Lanes::splatByte(readsBlueOneAsZero ? 1 : 0);
    const double *centred = centredLevels<Lanes::count>.values;
    for (int32_t level = 0; level < 256; level += levelsPerStep) {
        Ints fields[4];
#pragma GCC unroll 4
        for (int32_t i = 0; i < 4; ++i) {
            typename Lanes::HalfInts halves[2];
#pragma GCC unroll 2
            for (int32_t h = 0; h < 2; ++h) {
                const Doubles values = Lanes::loadDoubles(centred + level + (2 * i + h) * doubleCount);
                Doubles stretched = Lanes::add(Lanes::multiply(values, factors), half);
                if (clampsInDoubles) stretched = Lanes::clampedToUnitInterval(stretched);
                halves[h] = Lanes::truncated(Lanes::add(Lanes::multiply(stretched, fullField), half));
            }
            fields[i] = Lanes::joined(halves[0], halves[1]);
        }
        const Ints bytes = Lanes::packedUnsigned8(Lanes::packedSigned16(fields[0], fields[1]),
                                                  Lanes::packedSigned16(fields[2], fields[3]));
        const Ints read = Lanes::zeroWhereEqual8(bytes, blueOne);
        Lanes::storeWords(reinterpret_cast<uint32_t *>(table + level),
                          Lanes::bytesSubtractedSaturating(Lanes::bytesAddedSaturating(read, stepsUp), stepsDown));
    }
    Lanes::cleanUpperHalves();
}

// Every factor that the operators can be given, and any other finite one up to 2^24 either way,
// keeps its fields within the 32-bit range; infinities, NaN and larger factors keep the clamp.
template <class Lanes>
void fillChannelTableBy(double factor, int32_t steps, bool readsBlueOneAsZero, uint8_t *table) {
    if (factor >= -16777216.0 && factor <= 16777216.0)
        fillChannelTableBy<Lanes, false>(factor, steps, readsBlueOneAsZero, table);
    else
        fillChannelTableBy<Lanes, true>(factor, steps, readsBlueOneAsZero, table);
}

}  // namespace
}  // namespace KELM_LEVEL_NAMESPACE
}  // namespace kelm

#endif
