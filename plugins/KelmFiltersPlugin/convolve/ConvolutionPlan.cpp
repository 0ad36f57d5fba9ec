// SPDX-License-Identifier: MIT
#include "ConvolutionPlan.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "../pixel/PixelWord.h"
#include "Convolution.h"
#include "RowConvolution.h"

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

struct KernelFacts {
    int32_t side;
    const float *weights;
    // By bit pattern, so that -0, +0 and every NaN keep their own products; 0 where there are more
    // than mostSharedWeights (or, for the rows, mostRowPatterns).
    int32_t distinctWeights;
    int32_t distinctRows;
    int32_t tapShape;  // the first entry of tapShapes that a 3x3 matrix fits, or -1
    bool sumsExactInAnyOrder;
    // Vector operations per channel for the sums by weight groups: an addition per non-zero tap and a
    // multiplication per group whose weight is not 1 or -1; and by taps: a multiplication and an
    // addition per tap.
    int32_t groupOperations;
    bool sumsFitWholeNumbers;
};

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

int32_t tapShapeOf(const float *weights, int32_t side) {
    if (side != 3) return -1;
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

// --- The tap sources, first fit wins ---------------------------------------------------------------

struct TapSourceRule {
    const char *name;
    TapSource source;
    bool (*fits)(const KernelFacts &);
};

// Each row that leaves the plain taps says why it may and which kernels it pays for; each paid for
// itself in a benchmark row (bench/PrimitivesBench.cpp). Nine taps save too few additions or
// multiplications to pay for the pass over the row sums or the products, so both are for 5x5
// matrices only.
const TapSourceRule tapSourceRules[] = {
    // Twice the lanes of floats, and no rounding to mind: every named kernel but blur5 and sharpen5,
    // whose sums need more than 16 bits.
    {"weights and bias whole numbers of a power of two, koef a power of two of them, every sum within 16 bits",
     TapSource::wholeNumbers, [](const KernelFacts &facts) { return facts.sumsFitWholeNumbers; }},
    // Sums the same in any order (channelSumsAreExact), so matrix rows that are alike (a box, blur5,
    // edges5, ones around another centre) share their work: each source row summed once under each
    // distinct row, and each output sum adds one row sum per window row, five additions where the
    // plain kernel makes twenty-four.
    {"5x5, at most three distinct rows, sums exact and finite in any order", TapSource::rowPatterns,
     [](const KernelFacts &facts) { return facts.side == 5 && facts.distinctRows > 0 && facts.sumsExactInAnyOrder; }},
    // Likewise any order: zero weights left out, the taps of each weight added up before the one
    // multiplication (emboss5). The groups are walked at run time, which costs more than the
    // unrolled taps unless the groups save a quarter of their operations, and at 3x3 whatever they
    // save (the named 3x3 kernels ran slower so).
    {"5x5, sums exact and finite in any order, a quarter fewer operations by weight groups", TapSource::weightGroups,
     [](const KernelFacts &facts) {
         return facts.side == 5 && facts.sumsExactInAnyOrder && 2 * facts.groupOperations <= 3 * 25;
     }},
    // The plain products of each source row with each distinct weight, made once as the row is
    // converted, added in element order (a normalised box).
    {"5x5, at most four distinct weights", TapSource::sharedWeights,
     [](const KernelFacts &facts) { return facts.side == 5 && facts.distinctWeights > 0; }},
    // In element order, fewer multiplications (the named 3x3 kernels, the benchmark's own).
    {"3x3 in one of the shapes of 0, 1 and -1 weights", TapSource::shaped,
     [](const KernelFacts &facts) { return facts.tapShape >= 0; }},
    {"any other matrix, in element order", TapSource::weighted, [](const KernelFacts &) { return true; }},
};

// --- The quotient forms, first fit wins ------------------------------------------------------------

struct QuotientRule {
    const char *name;
    QuotientForm form;
    // Whether the form gives the plain channel value for every sum the weights can make; if so, its
    // constants are filled in.
    bool (*fits)(const KernelFacts &, int64_t pixelCount, ConvolutionPlan *plan);
};

bool isPowerOfTwoFactor(double koef) {
    uint64_t bits;
    std::memcpy(&bits, &koef, sizeof bits);
    const bool powerOfTwo = (bits & ((uint64_t{1} << 52) - 1)) == 0;
    const int32_t exponent = static_cast<int32_t>((bits >> 52) & 0x7FF) - 1023;  // zero, NaN and infinities fall outside
    return powerOfTwo && exponent >= -64 && exponent <= 64;
}

// The largest quotient a sum can make, with room for the sums' single-precision roundings, or more
// than 2^20 where the single-precision forms are not shown to hold: a negative divisor, one whose
// single-precision reciprocal might be subnormal or overflow, NaN weights and biases.
double quotientReach(const KernelFacts &facts, const ConvolutionPlan &plan) {
    if (!(plan.koef >= 0x1p-60 && plan.koef <= 0x1p60)) return HUGE_VAL;
    double weightMagnitudes = 0.0;
    for (int32_t k = 0; k < facts.side * facts.side; ++k) weightMagnitudes += std::fabs(facts.weights[k]);
    const double reach = (255.0 * weightMagnitudes * (1.0 + 0x1p-16) + std::fabs(plan.bias)) / plan.koef + 1.0;
    return reach <= 0x1p20 ? reach : HUGE_VAL;
}

const QuotientRule quotientRules[] = {
    {"sums in 16-bit whole numbers", QuotientForm::shifted,
     [](const KernelFacts &, int64_t, ConvolutionPlan *plan) { return plan->tapSource == TapSource::wholeNumbers; }},
    // Exact in either precision except where both results are far outside 0..255 or below 1 in
    // magnitude.
    {"no bias, koef a power of two from 2^-64 to 2^64", QuotientForm::singleFactor,
     [](const KernelFacts &, int64_t, ConvolutionPlan *plan) {
         if (!(plan->bias == 0.0 && isPowerOfTwoFactor(plan->koef))) return false;
         plan->singleFactor = static_cast<float>(1.0 / plan->koef);
         return true;
     }},
    // Where every sum is exact in single precision (whole-number and other short weights): the
    // offset lies a little above bias / koef, so that a sum that divides exactly is not rounded below
    // its integer, and reciprocalQuotientIsExact proves it for every such sum; a few margins are tried.
    {"128x128 pixels or more, every sum exact, the reciprocal proved on every crossing", QuotientForm::reciprocal,
     [](const KernelFacts &facts, int64_t pixelCount, ConvolutionPlan *plan) {
         if (pixelCount < fewestPixelsForReciprocal || quotientReach(facts, *plan) == HUGE_VAL) return false;
         const float reciprocal = 1.0f / static_cast<float>(plan->koef);
         for (const double margin : {0x1p-12, 0x1p-16, 0x1p-8}) {
             const float offset = static_cast<float>(plan->bias / plan->koef + margin);
             if (reciprocalQuotientIsExact(facts.weights, facts.side * facts.side, plan->koef, plan->bias, reciprocal,
                                           offset)) {
                 plan->reciprocal = reciprocal;
                 plan->reciprocalOffset = offset;
                 return true;
             }
         }
         return false;
     }},
    // Any sums: q = (sum + bias) / koef, and f = sum x r + o in single precision with r and o the
    // single-precision roundings of 1 / koef and bias / koef. For a sum with q in 0.5..256.5 the sum
    // is at most 256.5 + |bias / koef| in magnitude after the division, and f is off from the exact
    // quotient by at most 2^-24 x (3.0001 x that + 2.0001 x |bias / koef|) (three roundings for the
    // sum's term, two for the bias's), q by far less; twice that is the nearness. Where f lies no
    // nearer than it to a step n = 1..255, no step lies between f and q, and both truncate to the same
    // channel value. Every other sum leaves q below 0.5
    // or above 256.5, and f off by at most 2^-24 x (3.0001 x 2^20 + 2.0001 x 2^16) < 0.2 within the
    // reach, so f too truncates below 1 or to 256 and more, which the clamp makes 0 or 255 as it
    // does q. Nothing to check per call, so small Forms take it too.
    {"koef from 2^-60 to 2^60, every quotient within 2^20 and bias / koef within 2^16", QuotientForm::checkedReciprocal,
     [](const KernelFacts &facts, int64_t, ConvolutionPlan *plan) {
         const double biasQuotient = std::fabs(plan->bias / plan->koef);
         if (quotientReach(facts, *plan) == HUGE_VAL || !(biasQuotient <= 0x1p16)) return false;
         plan->reciprocal = static_cast<float>(1.0 / plan->koef);
         plan->reciprocalOffset = static_cast<float>(plan->bias / plan->koef);
         // Subnormal products add up to 2^-149 more.
         plan->nearness = static_cast<float>(2.0 * 0x1p-24 * (3.0001 * (256.5 + biasQuotient) + 2.0001 * biasQuotient) + 0x1p-120);
         return true;
     }},
    {"any other koef and bias", QuotientForm::doubles,
     [](const KernelFacts &, int64_t, ConvolutionPlan *) { return true; }},
};

// The distinct non-zero weights in order of first appearance, each with its taps in element order.
void groupWeights(ConvolutionPlan *plan) {
    const int32_t n = plan->side * plan->side;
    int32_t groupOf[25];
    int32_t tapCounts[25] = {};
    plan->groupCount = 0;
    for (int32_t k = 0; k < n; ++k) {
        groupOf[k] = -1;
        if (plan->weights[k] == 0.0f) continue;
        int32_t g = 0;
        while (g < plan->groupCount && std::memcmp(&plan->groupWeights[g], &plan->weights[k], sizeof(float)) != 0) ++g;
        if (g == plan->groupCount) plan->groupWeights[plan->groupCount++] = plan->weights[k];
        groupOf[k] = g;
        ++tapCounts[g];
    }
    plan->groupStart[0] = 0;
    for (int32_t g = 0; g < plan->groupCount; ++g) plan->groupStart[g + 1] = plan->groupStart[g] + tapCounts[g];
    int32_t filled[25] = {};
    for (int32_t k = 0; k < n; ++k)
        if (groupOf[k] >= 0) plan->groupTaps[plan->groupStart[groupOf[k]] + filled[groupOf[k]]++] = k;
}

// The exponent of the lowest set bit of a finite, non-zero x.
int32_t lowestBitExponent(double x) {
    int32_t exponent;
    const double mantissa = std::frexp(std::fabs(x), &exponent);  // in [0.5, 1)
    const uint64_t significand = static_cast<uint64_t>(std::ldexp(mantissa, 53));
    return exponent - 53 + __builtin_ctzll(significand);
}

// Whether the sums fit 16-bit whole numbers (TapSource::wholeNumbers): koef a power of two, and the
// weights and the bias whole multiples of a power of two u no larger than koef, with 255 x the
// weights' magnitudes plus the bias's at most 32767 units. Then every sum of channel values 0..255
// is a whole number of units within 16 bits, the plain sums and their quotient by koef are exact, and
// the quotient is the shifted one. Fills in the units.
bool fitWholeNumbers(ConvolutionPlan *plan) {
    if (!(plan->koef > 0.0 && isPowerOfTwoFactor(plan->koef) && std::isfinite(plan->bias))) return false;
    const int32_t koefExponent = lowestBitExponent(plan->koef);
    int32_t unitExponent = koefExponent;
    if (plan->bias != 0.0) unitExponent = std::min(unitExponent, lowestBitExponent(plan->bias));
    for (int32_t g = 0; g < plan->groupCount; ++g) {
        if (!std::isfinite(plan->groupWeights[g])) return false;
        unitExponent = std::min(unitExponent, lowestBitExponent(plan->groupWeights[g]));
    }
    double reach = std::ldexp(std::fabs(plan->bias), -unitExponent);
    for (int32_t k = 0; k < plan->side * plan->side; ++k)
        reach += 255.0 * std::ldexp(std::fabs(plan->weights[k]), -unitExponent);
    if (!(reach <= 32767.0)) return false;
    plan->unitShift = std::min(koefExponent - unitExponent, 15);
    plan->biasUnits = static_cast<int32_t>(std::ldexp(plan->bias, -unitExponent));
    for (int32_t g = 0; g < plan->groupCount; ++g)
        plan->groupUnits[g] = static_cast<int32_t>(std::ldexp(plan->groupWeights[g], -unitExponent));
    return true;
}

}  // namespace

ConvolutionPlan convolutionPlanOf(int32_t side, const float *matrix, double koef, double bias, int64_t pixelCount) {
    ConvolutionPlan plan{};
    plan.side = side;
    const int32_t n = side * side;
    // Copied once: a matrix that shares memory with the destination still filters with the weights
    // it had when the call began.
    std::memcpy(plan.weights, matrix, static_cast<size_t>(n) * sizeof(float));
    plan.koef = koef;
    plan.bias = bias;

    KernelFacts facts{side, plan.weights, 0, 0, -1, false, 0, false};
    facts.distinctWeights =
        distinctItems(plan.weights, n, 1, plan.sharedWeights, mostSharedWeights, plan.sharedIndexOf);
    facts.distinctRows =
        side == 5 ? distinctItems(plan.weights, side, side, plan.patternWeights[0], mostRowPatterns, plan.patternOf) : 0;
    facts.tapShape = tapShapeOf(plan.weights, side);
    facts.sumsExactInAnyOrder = channelSumsAreExact(plan.weights, n);
    groupWeights(&plan);
    facts.groupOperations = plan.groupStart[plan.groupCount];
    for (int32_t g = 0; g < plan.groupCount; ++g)
        if (plan.groupWeights[g] != 1.0f && plan.groupWeights[g] != -1.0f) ++facts.groupOperations;
    facts.sumsFitWholeNumbers = fitWholeNumbers(&plan);

    for (const TapSourceRule &rule : tapSourceRules)
        if (rule.fits(facts)) {
            plan.tapSource = rule.source;
            plan.tapRule = rule.name;
            break;
        }
    plan.sharedCount = plan.tapSource == TapSource::sharedWeights ? facts.distinctWeights : 0;
    plan.patternCount = plan.tapSource == TapSource::rowPatterns ? facts.distinctRows : 0;
    if (plan.tapSource != TapSource::weightGroups && plan.tapSource != TapSource::wholeNumbers) plan.groupCount = 0;
    if (plan.tapSource != TapSource::wholeNumbers) plan.unitShift = plan.biasUnits = 0;
    plan.tapShape = plan.tapSource == TapSource::shaped ? facts.tapShape : 0;

    for (const QuotientRule &rule : quotientRules)
        if (rule.fits(facts, pixelCount, &plan)) {
            plan.quotientForm = rule.form;
            plan.quotientRule = rule.name;
            break;
        }
    return plan;
}

void convolveRowsBy(RowConvolution loop, const uint32_t *sourceBitsPtr, uint32_t *destBitsPtr, int32_t width,
                    int32_t height, int32_t side, const float *matrix, double koef, double bias) {
    if (width < 1 || height < 1) return;
    const ConvolutionPlan plan = convolutionPlanOf(side, matrix, koef, bias, static_cast<int64_t>(width) * height);
    loop(sourceBitsPtr, destBitsPtr, width, height, plan);
}

}  // namespace kelm
