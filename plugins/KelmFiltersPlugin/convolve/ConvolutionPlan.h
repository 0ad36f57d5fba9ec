// SPDX-License-Identifier: MIT
// How a row convolution runs one call, decided once before its first pixel: which values its taps
// read and in which order they add up (the tap source), and how a lane turns its channel sum into a
// channel value (the quotient form). Each choice is the first row of its table in
// ConvolutionPlan.cpp that the kernel fits, and each row that leaves the plain kernel's order or
// arithmetic names the proof that it gives the same words.
//
// Built at the baseline level. The loops of every level receive the plan as plain data.
#ifndef KELM_CONVOLVE_CONVOLUTIONPLAN_H
#define KELM_CONVOLVE_CONVOLUTIONPLAN_H

#include <cstdint>

namespace kelm {

// What the taps of an output sum read.
enum class TapSource {
    // The converted source rows, each tap multiplied by its weight: the plain products and sums in
    // element order.
    weighted,
    // The converted rows in element order, in one of the shapes of tapShapes: taps of weight 0 left
    // out (a product by 0 is a zero, which changes no sum but the sign of a zero one, and that no
    // quotient shows), of weight 1 added as they are (a product by 1 is the value itself) and of
    // weight -1 subtracted (adding -p is subtracting p); only the others multiplied. The plain sums,
    // whatever they are.
    shaped,
    // Each row's products with each distinct weight, made as the row is converted: the plain
    // products, added in element order.
    sharedWeights,
    // Each row's sums under each distinct matrix row, one tap per window row: a regrouping, for
    // kernels whose sums are the same in any order.
    rowPatterns,
    // The taps of each distinct non-zero weight added up and multiplied once (not at all for 1 and
    // -1): a regrouping, for kernels whose sums are the same in any order.
    weightGroups,
    // As weightGroups, in 16-bit lanes: each source row's channels as whole numbers, each weight and
    // the bias as a whole number of units (a power of two), and every product and partial sum, in
    // units, within 16 bits, so exact in any order. Always with the shifted quotient.
    wholeNumbers,
};

// How a lane turns its channel sum into truncatedToInt32((sum + bias) / koef).
enum class QuotientForm {
    // With no bias, dividing by koef = +-2^j is multiplying by +-2^-j in single precision.
    singleFactor,
    // The truncation of sum x reciprocal + offset in single precision.
    reciprocal,
    // The same, truncated, where no lane's quotient lies within `nearness` of one of the channel
    // values' steps 1..255; a vector where one does takes the double quotient.
    checkedReciprocal,
    // The plain quotient itself, in double precision.
    doubles,
    // Under wholeNumbers, with koef 2^unitShift units: the sum plus the bias, in units, shifted right
    // by unitShift. That is the truncated quotient wherever it is not negative, and a negative
    // number wherever that is below 1, both of which the clamp makes 0.
    shifted,
};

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

constexpr int32_t mostSharedWeights = 4;
constexpr int32_t mostRowPatterns = 3;

// Below this many pixels the reciprocal does not repay its proof (some 1000 plain quotients).
constexpr int64_t fewestPixelsForReciprocal = 128 * 128;

struct ConvolutionPlan {
    int32_t side;                      // 3 or 5
    float weights[25];                 // the matrix as the call began, side x side of them
    TapSource tapSource;
    const char *tapRule;               // the row of the table that chose it
    int32_t tapShape;                  // under shaped: the entry of tapShapes
    // Under sharedWeights: the distinct weights in order of first appearance, and each tap's entry.
    int32_t sharedCount;
    float sharedWeights[mostSharedWeights];
    int32_t sharedIndexOf[25];
    // Under rowPatterns: the distinct matrix rows in order of first appearance, and each row's entry.
    int32_t patternCount;
    float patternWeights[mostRowPatterns][5];
    int32_t patternOf[5];
    // Under weightGroups and wholeNumbers: the distinct non-zero weights, and the taps of group g, element indices,
    // at groupTaps[groupStart[g]] up to groupTaps[groupStart[g + 1]].
    int32_t groupCount;
    float groupWeights[25];
    int32_t groupStart[26];
    int32_t groupTaps[25];
    // Under wholeNumbers: each group's weight, and the bias, in units, and koef's power of two in them
    // (at most 15, which leaves every sum 0 or -1 as any larger one would).
    int32_t groupUnits[25];
    int32_t biasUnits;
    int32_t unitShift;
    QuotientForm quotientForm;
    const char *quotientRule;
    double koef, bias;
    float singleFactor;
    float reciprocal, reciprocalOffset;
    float nearness;
};

// The plan for a side x side `matrix` (read once, here) over width x height pixels.
ConvolutionPlan convolutionPlanOf(int32_t side, const float *matrix, double koef, double bias, int64_t pixelCount);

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

}  // namespace kelm

#endif
