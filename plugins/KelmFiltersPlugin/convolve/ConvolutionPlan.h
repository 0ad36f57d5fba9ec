// SPDX-License-Identifier: MIT
// How a row convolution runs one call, decided once before its first pixel: which values its taps
// read and in which order they add up (the tap source), and how a lane turns its channel sum into a
// channel value (the quotient form). Each choice is the first row of its table below that the
// kernel fits; each row names the sides it admits and the loop it picks, and the loops are built for
// what some row can choose and for nothing else (RowConvolutionDispatch.h). Each row that leaves the
// plain kernel's order or arithmetic names, in ConvolutionPlan.cpp, the proof that it gives the same
// words, and each paid for itself in a row of the benchmark (bench/PrimitivesBench.cpp).
//
// Built at the baseline level. The loops of every level receive the plan as plain data.
#ifndef KELM_CONVOLVE_CONVOLUTIONPLAN_H
#define KELM_CONVOLVE_CONVOLUTIONPLAN_H

#include <cstdint>

#include "RuleText.h"

namespace kelm {

// What the taps of an output sum read.
enum class TapSource {
    // Each source row's channels as 16-bit whole numbers, each weight (and, under the shifted and
    // the divided quotient, the bias) as a whole number of units (a power of two), and every product
    // and partial sum, in units, within 16 bits, so exact in any order: the taps of each distinct
    // weight added up and multiplied once (not at all for one unit either way). With the shifted or
    // the divided quotient, or with the truncated one of the sums' single-precision values.
    wholeNumbers,
    // Each row's sums under each distinct matrix row, one tap per window row: a regrouping, for
    // kernels whose sums are the same in any order.
    rowPatterns,
    // The taps of each distinct non-zero weight added up and multiplied once (not at all for 1 and
    // -1): a regrouping, for kernels whose sums are the same in any order.
    weightGroups,
    // Each row's products with each distinct weight, made as the row is converted: the plain
    // products, added in element order.
    sharedWeights,
    // The converted rows in element order, in one of the shapes of tapShapes: taps of weight 0 left
    // out (a product by 0 is a zero, which changes no sum but the sign of a zero one, and that no
    // quotient shows), of weight 1 added as they are (a product by 1 is the value itself) and of
    // weight -1 subtracted (adding -p is subtracting p); only the others multiplied. The plain sums,
    // whatever they are.
    shaped,
    // The converted source rows, each tap multiplied by its weight: the plain products and sums in
    // element order.
    weighted,
};

// How a lane turns its channel sum into truncatedToInt32((sum + bias) / koef).
enum class QuotientForm {
    // Under wholeNumbers, with koef 2^unitShift units: the sum plus the bias, in units, shifted right
    // by unitShift. That is the truncated quotient wherever it is not negative, and a negative
    // number wherever that is below 1, both of which the clamp makes 0.
    shifted,
    // Under wholeNumbers, with koef d units for a whole d from 2 to largestWholeNumberSum: the sum
    // plus the bias, in units, taken as 0 where it is negative, times the factor ceil(2^(15 + l) / d)
    // for l = ceil(log2 d) (UnitDivision), shifted right by 15 + l. For every t from 0 to
    // 2^15 - 1 that is floor(t / d) (divisorOfUnitsHolds proves it), the truncated quotient of the
    // exact sum (a whole number of units below 2^15 over d, at least 1 / d from any integer it is
    // not, which the double quotient's rounding cannot cross); the negative sums' quotients are at
    // most 0, which the clamp makes 0.
    divided,
    // With no bias, dividing by koef = +-2^j is multiplying by +-2^-j in single precision.
    singleFactor,
    // The truncation of sum x reciprocal + offset in single precision.
    reciprocal,
    // The same, truncated, where no lane's quotient lies within `nearness` of one of the channel
    // values' steps 1..255; a vector where one does takes the double quotient.
    checkedReciprocal,
    // The plain quotient itself, in double precision.
    doubles,
};

// The loops the quotient forms run in, each for the forms named.
enum class QuotientLoop {
    // shifted.
    shifted,
    // divided.
    divided,
    // singleFactor and reciprocal: the truncation of sum x factor + offset in single precision (the
    // offset 0 for a single factor, which adds nothing but turns a -0 into +0).
    truncated,
    // checkedReciprocal and doubles: f = sum x factor + offset in single precision, truncated where
    // f + margin and f - margin truncate alike in every lane of a vector, else the double quotient
    // for the vector; for doubles, the double quotient alone.
    checked,
};

constexpr uint32_t loopBit(QuotientLoop loop) { return 1u << static_cast<int32_t>(loop); }

// Shapes of 3x3 matrices: bit k stands for element k, and the elements in none of the three masks
// may have any weight. A loop is built for each.
struct TapShape {
    uint32_t zeros, ones, minusOnes;
};
constexpr TapShape tapShapes[] = {
    {0x000, 0x1EF, 0x000},  // ones around any centre (a box, the benchmark's kernel)
    {0x000, 0x000, 0x1EF},  // minus ones around any centre (edges)
    {0x145, 0x000, 0x0AA},  // a cross of minus ones around any centre, the corners 0 (sharpen)
    {0x054, 0x1A0, 0x00B},  // minus ones to the upper left, ones to the lower right, 0 between (emboss)
    {0x000, 0x145, 0x000},  // ones in the corners (blur)
};
constexpr int32_t tapShapeCount = sizeof tapShapes / sizeof tapShapes[0];

// --- The rules' bounds, each the one statement of its number --------------------------------------

// The whole numbers' sums, bias included, fit signed 16-bit lanes.
constexpr int32_t wholeNumberBits = 16;
constexpr int32_t largestWholeNumberSum = (1 << (wholeNumberBits - 1)) - 1;
constexpr int32_t mostSharedWeights = 4;
constexpr int32_t mostRowPatterns = 3;
// Weight groups repay their run-time walk where a 5x5 kernel's plain operations per channel (a
// multiplication and an addition per tap) shrink by a quarter.
constexpr int32_t plainOperations5x5 = 2 * 25;
constexpr int32_t mostGroupOperations = plainOperations5x5 * 3 / 4;
// A koef that is a power of two is one within 2^-n to 2^n, whose reciprocal single precision holds.
constexpr int32_t largestFactorExponent = 64;
// Below this side squared the reciprocal does not repay its proof (some 1000 plain quotients).
constexpr int32_t fewestSideForReciprocal = 128;
constexpr int64_t fewestPixelsForReciprocal = int64_t{fewestSideForReciprocal} * fewestSideForReciprocal;
// The single-precision quotients hold for koef within 2^-n to 2^n either way, every quotient within
// 2^n, and (the checked one) bias / koef within 2^n.
constexpr int32_t largestDivisorExponent = 60;
constexpr int32_t largestQuotientExponent = 20;
constexpr int32_t largestBiasQuotientExponent = 16;

// --- What each tap source reads beside the weights --------------------------------------------------
//
// Filled in by the fit of the rule that picks the source and read only by that source's taps.

// weighted: the weights alone, in element order.
struct WeightedTaps {};

// shaped: the entry of tapShapes that the 3x3 matrix fits.
struct ShapedTaps {
    int32_t shape;
};

// sharedWeights: the distinct weights by bit pattern, so that -0, +0 and every NaN keep their own
// products, in order of first appearance, and each tap's entry.
struct SharedWeightTaps {
    int32_t count;
    float weights[mostSharedWeights];
    int32_t indexOf[25];
};

// rowPatterns: the distinct rows of a 5x5 matrix in order of first appearance, and each row's entry.
struct RowPatternTaps {
    int32_t count;
    float weights[mostRowPatterns][5];
    int32_t patternOf[5];
};

// weightGroups: the distinct non-zero weights in order of first appearance, and the taps of group g,
// element indices, at taps[start[g]] up to taps[start[g + 1]]. Each group's sum is multiplied by its
// weight, or where that is 1 or -1 (sign +1 or -1, else 0) added or subtracted without a product.
struct WeightGroupTaps {
    int32_t count;
    int32_t start[26];
    int32_t taps[25];
    float weights[25];
    int32_t signs[25];
};

// wholeNumbers: the weight groups, each sum multiplied by its weight in units (the signs taken from
// the units), every sum begun with the bias in units and shifted right by unitShift to its channel
// value under the shifted quotient; under the truncated one the units are 1, the bias and the shift
// 0, and the sums go on to single precision.
struct WholeNumberTaps {
    WeightGroupTaps groups;
    int32_t units[25];
    int32_t biasUnits;
    int32_t unitShift;
};

// The parameters of the tap source a plan chose: the member of that source alone is set.
union TapParameters {
    WholeNumberTaps wholeNumbers;
    RowPatternTaps rowPatterns;
    WeightGroupTaps weightGroups;
    SharedWeightTaps sharedWeights;
    ShapedTaps shaped;
    WeightedTaps weighted;
};

// What the plan reads off a side x side matrix, koef and bias, before any rule is asked: the
// parameters each source would take, where the kernel has them.
struct KernelFacts {
    int32_t side;
    const float *weights;
    double koef, bias;
    // A count of 0 where there are more than mostSharedWeights.
    SharedWeightTaps shared;
    // Of a 5x5 matrix, a count of 0 where there are more than mostRowPatterns (and for a 3x3 one).
    RowPatternTaps rows;
    // The first entry of tapShapes that a 3x3 matrix fits, or -1.
    int32_t tapShape;
    // Whether the channel sums are the same in any order (channelSumsAreExact).
    bool sumsExactInAnyOrder;
    WeightGroupTaps groups;
    // Vector operations per channel for the sums by weight groups: an addition per non-zero tap and
    // a multiplication per group whose weight is not 1 or -1.
    int32_t groupOperations;
    // Whether the sums with the bias fit whole numbers with koef a whole number of their units: a
    // power of two of them for the shifted quotient (at most 2^(wholeNumberBits - 1) in the shift,
    // which leaves every sum 0 or -1 as any larger one would), or else koefUnits of them, from 2 to
    // largestWholeNumberSum, for the divided quotient (0 where not); and if so the groups in units.
    bool sumsShift;
    int32_t koefUnits;
    WholeNumberTaps unitTaps;
    // Whether the weights are whole numbers whose sums fit the whole numbers, without the bias.
    bool weightsFitWholeNumbers;
};

KernelFacts kernelFactsOf(int32_t side, const float *weights, double koef, double bias);

// The tap source rules, first fit wins: a rule admits the sides in `sides` (a bit per side: 1 << 3,
// 1 << 5) and there picks `source` where `fits`, which fills in the source's parameters, and the
// quotient loops in `loops` take its sums (the first quotient rule among them that fits; a rule with
// none that fits gives way to the next). Their reasons beside their conditions, in
// ConvolutionPlan.cpp.
constexpr uint32_t side3 = 1u << 3, side5 = 1u << 5;
constexpr uint32_t floatLoops = loopBit(QuotientLoop::truncated) | loopBit(QuotientLoop::checked);
struct TapSourceRule {
    const char *name;
    uint32_t sides;
    TapSource source;
    uint32_t loops;
    bool (*fits)(const KernelFacts &, TapParameters *);
};
bool fitsShiftedWholeNumbers(const KernelFacts &facts, TapParameters *taps);
bool fitsRowPatterns(const KernelFacts &facts, TapParameters *taps);
bool fitsDividedWholeNumbers(const KernelFacts &facts, TapParameters *taps);
bool fitsWholeNumberGroups(const KernelFacts &facts, TapParameters *taps);
bool fitsWeightGroups(const KernelFacts &facts, TapParameters *taps);
bool fitsSharedWeights(const KernelFacts &facts, TapParameters *taps);
bool fitsTapShape(const KernelFacts &facts, TapParameters *taps);
bool fitsAnyMatrix(const KernelFacts &facts, TapParameters *taps);
inline constexpr RuleText shiftedWholeNumbersText =
    ruleText("weights and bias whole numbers of a power of two, koef a power of two of them, every sum within ",
             wholeNumberBits, " bits");
inline constexpr RuleText dividedWholeNumbersText =
    ruleText("weights and bias whole numbers of a power of two, koef 2 to ", largestWholeNumberSum,
             " of them up to 2^", largestFactorExponent, ", every sum within ", wholeNumberBits, " bits");
inline constexpr RuleText rowPatternsText =
    ruleText("at most ", mostRowPatterns, " distinct rows, sums exact and finite in any order");
inline constexpr RuleText wholeNumberGroupsText =
    ruleText("whole-number weights, every sum within ", wholeNumberBits, " bits, weight groups in at most ",
             mostGroupOperations, " of ", plainOperations5x5, " operations");
inline constexpr RuleText weightGroupsText = ruleText("sums exact and finite in any order, weight groups in at most ",
                                                      mostGroupOperations, " of ", plainOperations5x5, " operations");
inline constexpr RuleText sharedWeightsText = ruleText("at most ", mostSharedWeights, " distinct weights");
inline constexpr TapSourceRule tapSourceRules[] = {
    {shiftedWholeNumbersText.chars, side3 | side5, TapSource::wholeNumbers, loopBit(QuotientLoop::shifted),
     fitsShiftedWholeNumbers},
    {rowPatternsText.chars, side5, TapSource::rowPatterns, floatLoops, fitsRowPatterns},
    {dividedWholeNumbersText.chars, side3 | side5, TapSource::wholeNumbers, loopBit(QuotientLoop::divided),
     fitsDividedWholeNumbers},
    {wholeNumberGroupsText.chars, side5, TapSource::wholeNumbers, loopBit(QuotientLoop::truncated),
     fitsWholeNumberGroups},
    {weightGroupsText.chars, side5, TapSource::weightGroups, floatLoops, fitsWeightGroups},
    {sharedWeightsText.chars, side5, TapSource::sharedWeights, floatLoops, fitsSharedWeights},
    {"one of the shapes of 0, 1 and -1 weights", side3, TapSource::shaped, floatLoops, fitsTapShape},
    {"any other matrix, in element order", side3 | side5, TapSource::weighted, floatLoops, fitsAnyMatrix},
};

// The divided quotient's factor ceil(2^(15 + l) / d) and the shift l - 1 that follows the high half
// of the product (QuotientForm::divided).
struct UnitDivision {
    int32_t factor, shift;
};

// The constants of the divided, truncated and checked quotient loops, filled in by the rule that
// picks them.
struct QuotientConstants {
    float factor, offset, margin;
    bool doublesOnly;
    UnitDivision division;
};

// The quotient rules, first fit wins: a rule picks `form`, run by `loop`, for the sums of a tap rule
// that names the loop, where `fits` says the form gives the plain channel value for every sum the
// weights can make, and then fills in its constants.
struct QuotientRule {
    const char *name;
    QuotientForm form;
    QuotientLoop loop;
    bool (*fits)(const KernelFacts &, int64_t pixelCount, QuotientConstants *);
};
bool fitsShifted(const KernelFacts &facts, int64_t pixelCount, QuotientConstants *constants);
bool fitsDivided(const KernelFacts &facts, int64_t pixelCount, QuotientConstants *constants);
bool fitsSingleFactor(const KernelFacts &facts, int64_t pixelCount, QuotientConstants *constants);
bool fitsProvedReciprocal(const KernelFacts &facts, int64_t pixelCount, QuotientConstants *constants);
bool fitsCheckedReciprocal(const KernelFacts &facts, int64_t pixelCount, QuotientConstants *constants);
bool fitsAnyQuotient(const KernelFacts &facts, int64_t pixelCount, QuotientConstants *constants);
inline constexpr RuleText shiftedText = ruleText("sums in ", wholeNumberBits, "-bit whole numbers");
inline constexpr RuleText dividedText = ruleText("sums in ", wholeNumberBits, "-bit whole numbers, divided by a product");
inline constexpr RuleText singleFactorText =
    ruleText("no bias, koef a power of two from 2^", -largestFactorExponent, " to 2^", largestFactorExponent);
inline constexpr RuleText provedReciprocalText =
    ruleText(fewestSideForReciprocal, "x", fewestSideForReciprocal,
             " pixels or more, every sum exact, the reciprocal proved on every crossing");
inline constexpr RuleText checkedReciprocalText =
    ruleText("koef from 2^", -largestDivisorExponent, " to 2^", largestDivisorExponent,
             " either way, every quotient within 2^", largestQuotientExponent, " and bias / koef within 2^",
             largestBiasQuotientExponent);
inline constexpr QuotientRule quotientRules[] = {
    {shiftedText.chars, QuotientForm::shifted, QuotientLoop::shifted, fitsShifted},
    {dividedText.chars, QuotientForm::divided, QuotientLoop::divided, fitsDivided},
    {singleFactorText.chars, QuotientForm::singleFactor, QuotientLoop::truncated, fitsSingleFactor},
    {provedReciprocalText.chars, QuotientForm::reciprocal, QuotientLoop::truncated, fitsProvedReciprocal},
    {checkedReciprocalText.chars, QuotientForm::checkedReciprocal, QuotientLoop::checked, fitsCheckedReciprocal},
    {"any other koef and bias", QuotientForm::doubles, QuotientLoop::checked, fitsAnyQuotient},
};

// Whether some rules can choose `source` for a side x side matrix and give its sums `loop`: the
// loops built are exactly these (and, under shaped, one for each tap shape).
constexpr bool planCanChoose(TapSource source, QuotientLoop loop, int32_t side) {
    bool sourceChosen = false, loopChosen = false;
    for (const TapSourceRule &rule : tapSourceRules)
        sourceChosen = sourceChosen || (rule.source == source && (rule.sides >> side & 1) != 0 &&
                                        (rule.loops & loopBit(loop)) != 0);
    for (const QuotientRule &rule : quotientRules) loopChosen = loopChosen || rule.loop == loop;
    return sourceChosen && loopChosen;
}

struct ConvolutionPlan {
    int32_t side;       // 3 or 5
    float weights[25];  // the matrix as the call began, side x side of them
    double koef, bias;
    TapSource tapSource;
    const char *tapRule;  // the row of the table that chose it
    TapParameters taps;   // tapSource's
    QuotientForm quotientForm;
    QuotientLoop quotientLoop;
    const char *quotientRule;
    QuotientConstants quotient;
};

// The plan for a side x side `matrix` (read once, here) over `pixelCount` pixels. A tap or quotient
// rule may be left out (its entry in its table; -1 for none), which makes the kernel take the path
// it would take without that rule: the benchmark measures what each rule buys so.
ConvolutionPlan convolutionPlanOf(int32_t side, const float *matrix, double koef, double bias, int64_t pixelCount,
                                  int32_t tapRuleLeftOut = -1, int32_t quotientRuleLeftOut = -1);

// The proofs the tables rely on.

// Whether every product and partial sum the `weightCount` weights can make from channel values 0 to
// 255, in any order, is exact and finite in single precision: each weight a whole multiple of the
// lowest bit among them, no sum of magnitudes reaching 2^24 of those units, and none reaching 2^128.
// Such sums are then the same whatever order they are taken in.
bool channelSumsAreExact(const float *weights, int32_t weightCount);

// Whether every channel sum the `weightCount` weights can make is exact (channelSumsAreExact), and
// for every such sum the truncation of sum x reciprocal + offset, computed in single precision,
// gives the plain quotient's channel value (0..255 after the clamp). For a positive koef both grow
// with the sum, so the two sums on either side of each channel value's crossing decide it.
bool reciprocalQuotientIsExact(const float *weights, int32_t weightCount, double koef, double bias, float reciprocal,
                               float offset);

// The divided quotient's factor and shift for `divisor` units, 2 to largestWholeNumberSum.
UnitDivision unitDivisionBy(int32_t divisor);

// Whether for every t from 0 to largestWholeNumberSum the high 16 bits of t x division.factor,
// shifted right by division.shift, are floor(t / divisor). Both grow with t, and the quotient steps
// only at multiples of divisor, so t there and just below decide it.
bool divisorOfUnitsHolds(int32_t divisor, UnitDivision division);

}  // namespace kelm

#endif
