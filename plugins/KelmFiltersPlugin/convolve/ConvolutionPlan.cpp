// SPDX-License-Identifier: MIT
#include "ConvolutionPlan.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <iterator>

#include "../pixel/PixelWord.h"
#include "Convolution.h"

namespace kelm {

// --- The proofs ------------------------------------------------------------------------------------

namespace {

// Every sum a kernel can make, when each is exact: lowest + i x spacing for i from 0 to points - 1.
struct SumGrid {
    double lowest, spacing;
    int64_t points;
};

bool exactSumGrid(const float *weights, int32_t weightCount, SumGrid *grid) {
    int32_t lowestBit = INT_MAX;
    double negatives = 0.0, positives = 0.0;
    for (int32_t k = 0; k < weightCount; ++k) {
        const float weight = weights[k];
        if (!std::isfinite(weight)) return false;
        if (weight == 0.0f) continue;
        int32_t exponent;
        const float mantissa = std::frexp(std::fabs(weight), &exponent);  // in [0.5, 1)
        const uint32_t significand = static_cast<uint32_t>(mantissa * 0x1p24f);
        lowestBit = std::min(lowestBit, exponent - 24 + __builtin_ctz(significand));
        // Exact in double whenever the bounds below hold.
        (weight < 0.0f ? negatives : positives) += weight;
    }
    if (lowestBit == INT_MAX) {
        *grid = {0.0, 1.0, 1};
        return true;
    }
    const double spacing = std::ldexp(1.0, lowestBit);
    // Channel values are whole numbers 0..255, so every product and partial sum, in any order, is a
    // whole number of units no larger in magnitude than 255 x the sum of the weights' magnitudes.
    // Below 2^24 units single precision holds each of them exactly, and below 2^128 each is finite:
    // a row sum can otherwise stay finite where the sum in element order goes to infinity.
    const double reach = 255.0 * (positives - negatives);
    if (!(reach / spacing < 0x1p24 && reach < 0x1p128)) return false;
    *grid = {255.0 * negatives, spacing, static_cast<int64_t>(reach / spacing) + 1};
    return true;
}

}  // namespace

bool channelSumsAreExact(const float *weights, int32_t weightCount) {
    SumGrid grid;
    return exactSumGrid(weights, weightCount, &grid);
}

UnitDivision unitDivisionBy(int32_t divisor) {
    int32_t l = 0;
    while ((int32_t{1} << l) < divisor) ++l;
    const int64_t scaled = int64_t{1} << (15 + l);
    return {static_cast<int32_t>((scaled + divisor - 1) / divisor), l - 1};
}

bool divisorOfUnitsHolds(int32_t divisor, UnitDivision division) {
    const auto divided = [&](int64_t t) { return (t * division.factor >> 16) >> division.shift; };
    if (division.factor < 0 || division.factor > 0xFFFF || division.shift < 0) return false;
    for (int64_t t = 0; t <= largestWholeNumberSum; t += divisor)
        if (divided(t) != t / divisor || (t > 0 && divided(t - 1) != (t - 1) / divisor)) return false;
    return divided(largestWholeNumberSum) == largestWholeNumberSum / divisor;
}

bool reciprocalQuotientIsExact(const float *weights, int32_t weightCount, double koef, double bias, float reciprocal,
                               float offset) {
    SumGrid grid;
    if (!(koef > 0.0 && koef < HUGE_VAL && std::isfinite(bias) && reciprocal > 0.0f && std::isfinite(reciprocal) &&
          std::isfinite(offset) && exactSumGrid(weights, weightCount, &grid)))
        return false;
    // Far from the 32-bit range, so that both quotients stay monotone in the sum.
    const double highest = grid.lowest + static_cast<double>(grid.points - 1) * grid.spacing;
    const double largestSum = std::max(std::fabs(grid.lowest), std::fabs(highest));
    if (!((largestSum + std::fabs(bias)) / koef + std::fabs(offset) + 1.0 <= 0x1p20)) return false;
    const auto sumAt = [&](int64_t i) { return static_cast<float>(grid.lowest + static_cast<double>(i) * grid.spacing); };
    const auto plainAt = [&](int64_t i) { return clampedToByte(plainChannelValue(sumAt(i), koef, bias)); };
    const auto fastAt = [&](int64_t i) {
        const float quotient = sumAt(i) * reciprocal + offset;
        return clampedToByte(truncatedToInt32(quotient));
    };
    for (int32_t n = 1; n < 256; ++n) {
        // The first sum whose plain value is n or more: estimated, then found by stepping.
        const double estimate = std::ceil((n * koef - bias - grid.lowest) / grid.spacing);
        int64_t first = estimate < 0.0 ? 0 : (estimate > static_cast<double>(grid.points) ? grid.points : static_cast<int64_t>(estimate));
        for (int32_t steps = 0; first > 0 && plainAt(first - 1) >= n; --first)
            if (++steps > 8) return false;
        for (int32_t steps = 0; first < grid.points && plainAt(first) < n; ++first)
            if (++steps > 8) return false;
        if (first > 0 && fastAt(first - 1) >= n) return false;
        if (first < grid.points && fastAt(first) < n) return false;
    }
    return true;
}

// --- What the plan reads off the matrix ------------------------------------------------------------

namespace {

constexpr float kOne = 1.0f, kMinusOne = -1.0f;

// The distinct ones among `count` items of `itemFloats` floats each, by bit pattern, in order of
// first appearance, into `distinct`, and each item's entry into `indexOf`. Answers how many there
// are, or 0 where there are more than `most`.
int32_t distinctItems(const float *items, int32_t count, int32_t itemFloats, float *distinct, int32_t most,
                      int32_t *indexOf) {
    const size_t itemBytes = static_cast<size_t>(itemFloats) * sizeof(float);
    int32_t found = 0;
    for (int32_t k = 0; k < count; ++k) {
        const float *item = items + k * itemFloats;
        int32_t index = 0;
        while (index < found && std::memcmp(distinct + index * itemFloats, item, itemBytes) != 0) ++index;
        if (index == found) {
            if (found == most) return 0;
            std::memcpy(distinct + found++ * itemFloats, item, itemBytes);
        }
        indexOf[k] = index;
    }
    return found;
}

int32_t tapShapeOf(const float *weights) {
    uint32_t zeros = 0, ones = 0, minusOnes = 0;
    for (int32_t k = 0; k < 9; ++k) {
        zeros |= uint32_t{weights[k] == 0.0f} << k;
        ones |= uint32_t{std::memcmp(&weights[k], &kOne, sizeof(float)) == 0} << k;
        minusOnes |= uint32_t{std::memcmp(&weights[k], &kMinusOne, sizeof(float)) == 0} << k;
    }
    for (int32_t shape = 0; shape < tapShapeCount; ++shape) {
        const TapShape &t = tapShapes[shape];
        if ((t.zeros & ~zeros) == 0 && (t.ones & ~ones) == 0 && (t.minusOnes & ~minusOnes) == 0) return shape;
    }
    return -1;
}

// +1 or -1 where a group's factor adds or subtracts its sum without a product, else 0.
int32_t signOf(double factor) { return factor == 1.0 ? 1 : (factor == -1.0 ? -1 : 0); }

// The distinct non-zero weights in order of first appearance, each with its taps in element order.
void groupWeights(KernelFacts *facts) {
    const int32_t n = facts->side * facts->side;
    WeightGroupTaps &groups = facts->groups;
    int32_t groupOf[25];
    int32_t tapCounts[25] = {};
    groups.count = 0;
    for (int32_t k = 0; k < n; ++k) {
        groupOf[k] = -1;
        if (facts->weights[k] == 0.0f) continue;
        int32_t g = 0;
        while (g < groups.count && std::memcmp(&groups.weights[g], &facts->weights[k], sizeof(float)) != 0) ++g;
        if (g == groups.count) groups.weights[groups.count++] = facts->weights[k];
        groupOf[k] = g;
        ++tapCounts[g];
    }
    groups.start[0] = 0;
    for (int32_t g = 0; g < groups.count; ++g) groups.start[g + 1] = groups.start[g] + tapCounts[g];
    int32_t filled[25] = {};
    for (int32_t k = 0; k < n; ++k)
        if (groupOf[k] >= 0) groups.taps[groups.start[groupOf[k]] + filled[groupOf[k]]++] = k;
    facts->groupOperations = groups.start[groups.count];
    for (int32_t g = 0; g < groups.count; ++g) {
        groups.signs[g] = signOf(groups.weights[g]);
        if (groups.signs[g] == 0) ++facts->groupOperations;
    }
}

// The groups with each factor in whole units, the signs taken from those.
WholeNumberTaps wholeNumbersOf(const WeightGroupTaps &groups, const double *units, int32_t biasUnits,
                               int32_t unitShift) {
    WholeNumberTaps whole{};
    whole.groups = groups;
    for (int32_t g = 0; g < groups.count; ++g) {
        whole.units[g] = static_cast<int32_t>(units[g]);
        whole.groups.signs[g] = signOf(units[g]);
    }
    whole.biasUnits = biasUnits;
    whole.unitShift = unitShift;
    return whole;
}

bool isPowerOfTwoFactor(double koef) {
    uint64_t bits;
    std::memcpy(&bits, &koef, sizeof bits);
    const bool powerOfTwo = (bits & ((uint64_t{1} << 52) - 1)) == 0;
    const int32_t exponent = static_cast<int32_t>((bits >> 52) & 0x7FF) - 1023;  // zero, NaN and infinities fall outside
    return powerOfTwo && exponent >= -largestFactorExponent && exponent <= largestFactorExponent;
}

// The exponent of the lowest set bit of a finite, non-zero x.
int32_t lowestBitExponent(double x) {
    int32_t exponent;
    const double mantissa = std::frexp(std::fabs(x), &exponent);  // in [0.5, 1)
    const uint64_t significand = static_cast<uint64_t>(std::ldexp(mantissa, 53));
    return exponent - 53 + __builtin_ctzll(significand);
}

// Whether 255 x the weights' magnitudes, plus the bias's, is at most largestWholeNumberSum units of
// 2^unitExponent: then every sum of channel values 0..255 is a whole number of units within the
// whole numbers' bits, and the plain sums are exact.
bool fitsWholeNumberBits(const KernelFacts &facts, int32_t unitExponent, double bias) {
    double reach = std::ldexp(std::fabs(bias), -unitExponent);
    for (int32_t k = 0; k < facts.side * facts.side; ++k)
        reach += 255.0 * std::ldexp(std::fabs(facts.weights[k]), -unitExponent);
    return reach <= largestWholeNumberSum;
}

// Whether the sums fit the whole numbers (TapSource::wholeNumbers), with the bias for the shifted or
// the divided quotient: koef positive, and koef, the weights and the bias whole multiples of a power
// of two u, within the whole numbers' bits. Their quotient by koef is then that of whole numbers of
// u, the shifted one where koef is a power of two and the divided one where it is 2 to
// largestWholeNumberSum units, no more than 2^largestFactorExponent. Else, whether whole-number
// weights (u = 1) fit without the bias, whose sums are then the plain sums themselves. Fills in the
// units of the first.
void fitWholeNumbers(KernelFacts *facts) {
    const WeightGroupTaps &groups = facts->groups;
    int32_t weightExponent = INT_MAX;
    for (int32_t g = 0; g < groups.count; ++g) {
        if (!std::isfinite(groups.weights[g])) return;
        weightExponent = std::min(weightExponent, lowestBitExponent(groups.weights[g]));
    }
    if (facts->koef > 0.0 && std::isfinite(facts->koef) && std::isfinite(facts->bias)) {
        const int32_t koefExponent = lowestBitExponent(facts->koef);
        int32_t unitExponent = std::min(weightExponent, koefExponent);
        if (facts->bias != 0.0) unitExponent = std::min(unitExponent, lowestBitExponent(facts->bias));
        const double koefUnits = std::ldexp(facts->koef, -unitExponent);
        const bool shifts = isPowerOfTwoFactor(facts->koef);
        // Up to the shifted quotient's largest koef, the sums of units stay far inside single
        // precision's range, as they must to be the plain sums.
        const bool divides = !shifts && koefUnits >= 2.0 && koefUnits <= largestWholeNumberSum &&
                             facts->koef <= std::ldexp(1.0, largestFactorExponent);
        if ((shifts || divides) && fitsWholeNumberBits(*facts, unitExponent, facts->bias)) {
            double units[25];
            for (int32_t g = 0; g < groups.count; ++g) units[g] = std::ldexp(groups.weights[g], -unitExponent);
            facts->sumsShift = shifts;
            facts->koefUnits = divides ? static_cast<int32_t>(koefUnits) : 0;
            facts->unitTaps = wholeNumbersOf(groups, units, static_cast<int32_t>(std::ldexp(facts->bias, -unitExponent)),
                                             shifts ? std::min(koefExponent - unitExponent, wholeNumberBits - 1) : 0);
        }
    }
    facts->weightsFitWholeNumbers = weightExponent >= 0 && fitsWholeNumberBits(*facts, 0, 0.0);
}

// The largest magnitude of quotient a sum can make, with room for the sums' single-precision
// roundings, or more than 2^largestQuotientExponent where the single-precision forms are not shown
// to hold: a divisor whose single-precision reciprocal might be subnormal or overflow, NaN weights
// and biases.
double quotientReach(const KernelFacts &facts) {
    const double divisor = std::fabs(facts.koef);
    if (!(divisor >= std::ldexp(1.0, -largestDivisorExponent) && divisor <= std::ldexp(1.0, largestDivisorExponent)))
        return HUGE_VAL;
    double weightMagnitudes = 0.0;
    for (int32_t k = 0; k < facts.side * facts.side; ++k) weightMagnitudes += std::fabs(facts.weights[k]);
    const double reach = (255.0 * weightMagnitudes * (1.0 + 0x1p-16) + std::fabs(facts.bias)) / divisor + 1.0;
    return reach <= std::ldexp(1.0, largestQuotientExponent) ? reach : HUGE_VAL;
}

}  // namespace

KernelFacts kernelFactsOf(int32_t side, const float *weights, double koef, double bias) {
    KernelFacts facts{};
    facts.side = side;
    facts.weights = weights;
    facts.koef = koef;
    facts.bias = bias;
    const int32_t n = side * side;
    facts.shared.count = distinctItems(weights, n, 1, facts.shared.weights, mostSharedWeights, facts.shared.indexOf);
    if (side == 5)
        facts.rows.count = distinctItems(weights, side, side, facts.rows.weights[0], mostRowPatterns, facts.rows.patternOf);
    facts.tapShape = side == 3 ? tapShapeOf(weights) : -1;
    facts.sumsExactInAnyOrder = channelSumsAreExact(weights, n);
    groupWeights(&facts);
    fitWholeNumbers(&facts);
    return facts;
}

// --- The tap sources -------------------------------------------------------------------------------

// Nine taps save too few additions or multiplications to pay for the pass over the row sums or the
// products, so both of those are for 5x5 matrices only.

// Twice the lanes of floats, and no rounding to mind: every named kernel but blur5 and sharpen5,
// whose sums need more than 16 bits.
bool fitsShiftedWholeNumbers(const KernelFacts &facts, TapParameters *taps) {
    if (!facts.sumsShift) return false;
    taps->wholeNumbers = facts.unitTaps;
    return true;
}

// Sums the same in any order (channelSumsAreExact), so matrix rows that are alike (a box, blur5,
// edges5, ones around another centre) share their work: each source row summed once under each
// distinct row, and each output sum adds one row sum per window row, five additions where the
// plain kernel makes twenty-four.
bool fitsRowPatterns(const KernelFacts &facts, TapParameters *taps) {
    if (!(facts.rows.count > 0 && facts.sumsExactInAnyOrder)) return false;
    taps->rowPatterns = facts.rows;
    return true;
}

// The same under a koef of other whole units (the named 3x3 kernels with koef 3 or 15, emboss5 with
// koef 3), whose division by a product costs little more than the shift; but after the row patterns,
// which at 5x5 measured quicker where both fit (ones around -0.5).
bool fitsDividedWholeNumbers(const KernelFacts &facts, TapParameters *taps) {
    if (facts.koefUnits == 0) return false;
    taps->wholeNumbers = facts.unitTaps;
    return true;
}

// The whole numbers under another koef or bias, their sums converted to single precision for the
// quotient, where weight groups would take them (emboss5 with koef 3): each source row's values in
// 16-bit lanes, twice the floats', outweigh the conversion. At 3x3 the tap shapes measured as quick
// (docs/performance.md has what each rule buys).
bool fitsWholeNumberGroups(const KernelFacts &facts, TapParameters *taps) {
    if (!(facts.weightsFitWholeNumbers && fitsWeightGroups(facts, taps))) return false;
    // Units of 1: the weights themselves.
    double units[25];
    for (int32_t g = 0; g < facts.groups.count; ++g) units[g] = facts.groups.weights[g];
    taps->wholeNumbers = wholeNumbersOf(facts.groups, units, 0, 0);
    return true;
}

// Likewise any order: zero weights left out, the taps of each weight added up before the one
// multiplication (emboss5 with another koef). The groups are walked at run time, which costs more
// than the unrolled taps unless the groups save a quarter of their operations, and at 3x3 whatever
// they save (the named 3x3 kernels ran slower so).
bool fitsWeightGroups(const KernelFacts &facts, TapParameters *taps) {
    if (!(facts.sumsExactInAnyOrder && facts.groupOperations <= mostGroupOperations)) return false;
    taps->weightGroups = facts.groups;
    return true;
}

// The plain products of each source row with each distinct weight, made once as the row is
// converted, added in element order (a normalised box).
bool fitsSharedWeights(const KernelFacts &facts, TapParameters *taps) {
    if (facts.shared.count == 0) return false;
    taps->sharedWeights = facts.shared;
    return true;
}

// In element order, fewer multiplications and loads (the named 3x3 kernels under another koef, the
// benchmark's own).
bool fitsTapShape(const KernelFacts &facts, TapParameters *taps) {
    if (facts.tapShape < 0) return false;
    taps->shaped = {facts.tapShape};
    return true;
}

bool fitsAnyMatrix(const KernelFacts &, TapParameters *taps) {
    taps->weighted = {};
    return true;
}

// --- The quotient forms ----------------------------------------------------------------------------

// The tap rules that name the shifted and the divided loop have found the units.
bool fitsShifted(const KernelFacts &, int64_t, QuotientConstants *) { return true; }

bool fitsDivided(const KernelFacts &facts, int64_t, QuotientConstants *constants) {
    constants->division = unitDivisionBy(facts.koefUnits);
    return true;
}

// Exact in either precision except where both results are far outside 0..255 or below 1 in
// magnitude.
bool fitsSingleFactor(const KernelFacts &facts, int64_t, QuotientConstants *constants) {
    if (!(facts.bias == 0.0 && isPowerOfTwoFactor(facts.koef))) return false;
    constants->factor = static_cast<float>(1.0 / facts.koef);
    constants->offset = 0.0f;
    return true;
}

// Where every sum is exact in single precision (whole-number and other short weights): the offset
// lies a little above bias / koef, so that a sum that divides exactly is not rounded below its
// integer, and reciprocalQuotientIsExact proves it for every such sum; a few margins are tried. Such
// sums divide to whole numbers often, where the checked reciprocal would take the double quotient.
bool fitsProvedReciprocal(const KernelFacts &facts, int64_t pixelCount, QuotientConstants *constants) {
    if (pixelCount < fewestPixelsForReciprocal || quotientReach(facts) == HUGE_VAL) return false;
    const float reciprocal = 1.0f / static_cast<float>(facts.koef);
    for (const double margin : {0x1p-12, 0x1p-16, 0x1p-8}) {
        const float offset = static_cast<float>(facts.bias / facts.koef + margin);
        if (reciprocalQuotientIsExact(facts.weights, facts.side * facts.side, facts.koef, facts.bias, reciprocal,
                                      offset)) {
            constants->factor = reciprocal;
            constants->offset = offset;
            return true;
        }
    }
    return false;
}

// Any sums, and a divisor of either sign: q = (sum + bias) / koef, and f = sum x r + o in single
// precision with r and o the single-precision roundings of 1 / koef and bias / koef; only magnitudes
// enter the bounds below. For a sum with q in 0.5..256.5 the sum
// is at most 256.5 + |bias / koef| in magnitude after the division, and f is off from the exact
// quotient by at most 2^-24 x (3.0001 x that + 2.0001 x |bias / koef|) (three roundings for the
// sum's term, two for the bias's), q by far less; twice that is the nearness. Where f lies no
// nearer than it to a step n = 1..255, no step lies between f and q, and both truncate to the same
// channel value. Every other sum leaves q below 0.5 or above 256.5, and f off by at most
// 2^-24 x (3.0001 x 2^20 + 2.0001 x 2^16) < 0.2 within the reach, so f too truncates below 1 or to
// 256 and more, which the clamp makes 0 or 255 as it does q. Nothing to check per call, so small
// Forms take it too.
static_assert(largestQuotientExponent <= 20 && largestBiasQuotientExponent <= 16, "the bounds the proof above takes");
bool fitsCheckedReciprocal(const KernelFacts &facts, int64_t, QuotientConstants *constants) {
    const double biasQuotient = std::fabs(facts.bias / facts.koef);
    if (quotientReach(facts) == HUGE_VAL || !(biasQuotient <= std::ldexp(1.0, largestBiasQuotientExponent))) return false;
    constants->factor = static_cast<float>(1.0 / facts.koef);
    constants->offset = static_cast<float>(facts.bias / facts.koef);
    // Subnormal products add up to 2^-149 more. A step n = 1..255 within the nearness of a lane's f
    // makes f + margin and f - margin truncate differently: f - margin rounds up to n only from
    // within 2^-17 of it (half the spacing of floats below 256), which the margin's excess over the
    // nearness rules out. Where no lane's differ, no step is that near, and both equal the
    // truncation of f. Other whole numbers trip it too (not 0, as both truncate towards zero), which
    // only sends that vector to the double quotient.
    const double nearness = 2.0 * 0x1p-24 * (3.0001 * (256.5 + biasQuotient) + 2.0001 * biasQuotient) + 0x1p-120;
    constants->margin = static_cast<float>(nearness) + 0x1p-16f;
    return true;
}

bool fitsAnyQuotient(const KernelFacts &, int64_t, QuotientConstants *constants) {
    constants->doublesOnly = true;
    return true;
}

// --- The plan --------------------------------------------------------------------------------------

ConvolutionPlan convolutionPlanOf(int32_t side, const float *matrix, double koef, double bias, int64_t pixelCount,
                                  int32_t tapRuleLeftOut, int32_t quotientRuleLeftOut) {
    ConvolutionPlan plan{};
    plan.side = side;
    const int32_t n = side * side;
    // Copied once: a matrix that shares memory with the destination still filters with the weights
    // it had when the call began.
    std::memcpy(plan.weights, matrix, static_cast<size_t>(n) * sizeof(float));
    plan.koef = koef;
    plan.bias = bias;
    const KernelFacts facts = kernelFactsOf(side, plan.weights, koef, bias);

    // The first tap rule that fits and whose loops a quotient rule fits: the last rows of the tables
    // fit every kernel at every side.
    for (int32_t t = 0; t < static_cast<int32_t>(std::size(tapSourceRules)) && plan.tapRule == nullptr; ++t) {
        const TapSourceRule &tapRule = tapSourceRules[t];
        if (t == tapRuleLeftOut || (tapRule.sides >> side & 1) == 0 || !tapRule.fits(facts, &plan.taps)) continue;
        for (int32_t q = 0; q < static_cast<int32_t>(std::size(quotientRules)); ++q) {
            const QuotientRule &rule = quotientRules[q];
            if (q != quotientRuleLeftOut && (tapRule.loops & loopBit(rule.loop)) != 0 &&
                rule.fits(facts, pixelCount, &plan.quotient)) {
                plan.tapSource = tapRule.source;
                plan.tapRule = tapRule.name;
                plan.quotientForm = rule.form;
                plan.quotientLoop = rule.loop;
                plan.quotientRule = rule.name;
                break;
            }
        }
    }

    return plan;
}

}  // namespace kelm
