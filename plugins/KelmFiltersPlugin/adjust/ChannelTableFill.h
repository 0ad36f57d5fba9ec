// The loop behind every level of the channel-table fill (AdjustTables.h), written once over `Lanes`
// (simd/Sse2Lanes.h and its siblings).
//
// Included only by AdjustTables.cpp and AdjustTablesAvx2.cpp, each compiled for its own instruction
// set. Everything here has internal linkage and no other header's inline functions are called, so
// that no copy built for a wider instruction set can stand in for another one at link time.
#ifndef KELM_ADJUST_CHANNELTABLEFILL_H
#define KELM_ADJUST_CHANNELTABLEFILL_H

#include <cstdint>

namespace kelm {
namespace {

// Where the packs put word `word` of the `vector`th of four vectors of 32-bit sums: they work within
// each 128-bit half, four words of each vector to a half.
constexpr int32_t byteOfPackedWord(int32_t vector, int32_t word) { return 16 * (word / 4) + 4 * vector + word % 4; }

// stretchedChannel, baseOneColorField and then clampedToByte(field + steps) for every channel value,
// in the operators' own double operations. (level / 256 - 0.5) is (level - 128) / 256 exactly, so
// the values start there and step with no rounding; the sums (-256..511) saturate in the packs.
template <class Lanes>
void fillChannelTableBy(double factor, int32_t steps, bool readsBlueOneAsZero, uint8_t *table) {
    using Doubles = typename Lanes::Doubles;
    using Ints = typename Lanes::Ints;
    constexpr int32_t doubleCount = Lanes::count / 2, levelsPerStep = 4 * Lanes::count;
    const Doubles half = Lanes::splatDouble(0.5), factors = Lanes::splatDouble(factor);
    const Doubles fullField = Lanes::splatDouble(255.0), step = Lanes::splatDouble(levelsPerStep / 256.0);
    const Ints stepLanes = Lanes::splatWord(static_cast<uint32_t>(steps));
    // No field is ever all ones.
    const Ints blueOne = Lanes::splatWord(readsBlueOneAsZero ? 1u : 0xFFFFFFFFu);
    // Eight vectors of doubles a step, two to each vector of sums, holding the levels whose bytes
    // the packs put in order.
    Doubles centred[8];
#pragma GCC unroll 8
    for (int32_t i = 0; i < 8; ++i)
        centred[i] = Lanes::steppedDoubles((byteOfPackedWord(i / 2, i % 2 * doubleCount) - 128) / 256.0, 1 / 256.0);
    for (int32_t level = 0; level < 256; level += levelsPerStep) {
        Ints sums[4];
#pragma GCC unroll 4
        for (int32_t i = 0; i < 4; ++i) {
            typename Lanes::HalfInts fields[2];
#pragma GCC unroll 2
            for (int32_t h = 0; h < 2; ++h) {
                Doubles &values = centred[2 * i + h];
                const Doubles stretched = Lanes::add(Lanes::multiply(values, factors), half);
                const Doubles clamped = Lanes::clampedToUnitInterval(stretched);
                // From 0.5 to 255.5: the truncation never leaves the 32-bit range.
                fields[h] = Lanes::truncated(Lanes::add(Lanes::multiply(clamped, fullField), half));
                values = Lanes::add(values, step);
            }
            sums[i] = Lanes::added32(Lanes::zeroWhereEqual(Lanes::joined(fields[0], fields[1]), blueOne), stepLanes);
        }
        const Ints bytes = Lanes::packedUnsigned8(Lanes::packedSigned16(sums[0], sums[1]),
                                                  Lanes::packedSigned16(sums[2], sums[3]));
        Lanes::storeWords(reinterpret_cast<uint32_t *>(table + level), bytes);
    }
    Lanes::cleanUpperHalves();
}

}  // namespace
}  // namespace kelm

#endif
