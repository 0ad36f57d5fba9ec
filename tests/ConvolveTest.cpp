// SPDX-License-Identifier: MIT
// Convolution: the neighbour index functions, the two kernels and the two matrix primitives.
#include <algorithm>
#include <cmath>
#include <limits>

#include "PrimitiveTest.h"
#include "convolve/Convolution.h"
#include "convolve/Neighborhood.h"

namespace {

using namespace kelm;

using NeighborFunction = int32_t (*)(int32_t, int32_t, int32_t, int32_t);

// In 5x5 matrix order: entry k is offset (k mod 5 - 2, k div 5 - 2).
const NeighborFunction neighborFunctions[25] = {
    xMinus2yMinus2NeighborXywidthheight, xMinus1yMinus2NeighborXywidthheight, yMinus2NeighborXywidthheight,
    xPlus1yMinus2NeighborXywidthheight,  xPlus2yMinus2NeighborXywidthheight,  xMinus2yMinus1NeighborXywidthheight,
    xMinus1yMinus1NeighborXywidthheight, yMinus1NeighborXywidthheight,        xPlus1yMinus1NeighborXywidthheight,
    xPlus2yMinus1NeighborXywidthheight,  xMinus2NeighborXywidthheight,        xMinus1NeighborXywidthheight,
    neighborXywidthheight,               xPlus1NeighborXywidthheight,         xPlus2NeighborXywidthheight,
    xMinus2yPlus1NeighborXywidthheight,  xMinus1yPlus1NeighborXywidthheight,  yPlus1NeighborXywidthheight,
    xPlus1yPlus1NeighborXywidthheight,   xPlus2yPlus1NeighborXywidthheight,   xMinus2yPlus2NeighborXywidthheight,
    xMinus1yPlus2NeighborXywidthheight,  yPlus2NeighborXywidthheight,         xPlus1yPlus2NeighborXywidthheight,
    xPlus2yPlus2NeighborXywidthheight};

// Signed, because some tests pass negative extents on purpose.
struct Extent {
    int32_t width, height;
};

// Most are narrower or lower than a 5x5 window, so many reads fall outside the image, at times on
// both sides at once. In the 7x6 image the pixels with x from 2 to 4 and y from 2 to 3 have their
// whole window inside.
const Extent smallImages[] = {{1, 1}, {1, 5}, {5, 1}, {2, 2}, {3, 2}, {7, 6}};

// The nearest pixel inside the image to (x + dx, y + dy).
int32_t replicatedIndex(int32_t x, int32_t y, int32_t dx, int32_t dy, Extent image) {
    // Both extents must be at least 1, since std::clamp needs its lower bound not to exceed the
    // upper one. In a 3x2 image, one step right and down from (2, 1) is clamped back to (2, 1),
    // which is index 2 + 1 x 3 = 5.
    return std::clamp(x + dx, 0, image.width - 1) + std::clamp(y + dy, 0, image.height - 1) * image.width;
}

// Compares the 25 functions with the clamped index at every pixel of the small images. Entry 7,
// for example, has offset (7 mod 5 - 2, 7 div 5 - 2) = (0, -1) and must be the pixel above.
TEST(NeighborTest, EachFunctionReadsItsOffsetAndReplicatesTheEdges) {
    for (const Extent image : smallImages)
        for (int32_t y = 0; y < image.height; ++y)
            for (int32_t x = 0; x < image.width; ++x)
                for (int k = 0; k < 25; ++k)
                    EXPECT_EQ(neighborFunctions[k](x, y, image.width, image.height),
                              replicatedIndex(x, y, k % 5 - 2, k / 5 - 2, image))
                        << "function " << k << " at (" << x << ", " << y << ") of " << image.width << "x"
                        << image.height;
}

TEST(NeighborTest, TheCentreIgnoresTheHeightAndNarrowImagesReadTheirLastColumn) {
    // 3 + 2 x 10 = 23. A height of 0 would spoil the answer if y were clamped against it. In the
    // 2x2 image that follows, one and two steps right of column 0 both end at column 1.
    EXPECT_EQ(neighborXywidthheight(3, 2, 10, 0), 23);
    EXPECT_EQ(xPlus1NeighborXywidthheight(0, 0, 2, 2), 1);
    EXPECT_EQ(xPlus2NeighborXywidthheight(0, 0, 2, 2), 1);
    EXPECT_EQ(xMinus2yPlus2NeighborXywidthheight(0, 0, 1, 1), 0);
}

TEST(NeighborTest, TheGatherCopiesTheWindowRowByRow) {
    // A 3x2 image whose words are their own indices, gathered around (2, 1).
    const uint32_t source[6] = {0, 1, 2, 3, 4, 5};
    uint32_t pixels[25];
    EXPECT_EQ(area5X5Infromxywidthheight(pixels, source, 2, 1, 3, 2), 0);
    // Since each word equals its index, the gathered values show where they were read. Around (2,
    // 1) the columns 0 to 4 clamp to 0, 1, 2, 2, 2 and the rows -1 to 3 clamp to 0, 0, 1, 1, 1, so
    // the row 0 1 2 2 2 comes twice and 3 4 5 5 5 three times.
    const uint32_t expected[25] = {0, 1, 2, 2, 2, 0, 1, 2, 2, 2, 3, 4, 5, 5, 5, 3, 4, 5, 5, 5, 3, 4, 5, 5, 5};
    EXPECT_TRUE(std::equal(pixels, pixels + 25, expected));
}

// Ties a kernel to its matrix side and to the primitive built on it, so that the same tests run
// for both sizes. The side must match the kernel, because the tests derive the matrix length from
// it.
struct KernelKind {
    const char *name;
    Kernel kernel;
    int side;
    sqInt (*primitive)();
};

const KernelKind kernel3X3{"3x3", sourcedestwidthheightmatrix3X3koefbias, 3, matrix3X3Multiplication};
const KernelKind kernel5X5{"5x5", sourcedestwidthheightmatrix5X5koefbias, 5, matrix5X5Multiplication};

std::string kindName(const ::testing::TestParamInfo<KernelKind> &info) { return info.param.name; }
void PrintTo(const KernelKind &kind, std::ostream *os) { *os << kind.name; }

// Distinct opaque words with no blue field of 1 and never all three channels 0.
std::vector<uint32_t> distinctPixels(size_t count) {
    // These words must pass through an identity weight unchanged, hence the opaque alpha and the
    // banned blue of 1. The red field alone keeps them distinct, as 37 is odd and i x 37 mod 256
    // doesn't repeat within 256 steps. The largest image used has 42 pixels; at i = 43 the blue
    // sum would be 513, whose low byte is 1, so larger images need another formula.
    std::vector<uint32_t> pixels;
    for (uint32_t i = 0; i < count; ++i)
        pixels.push_back(0xFF000000 | ((i * 37 + 16) & 0xFF) << 16 | ((i * 59 + 32) & 0xFF) << 8 | (i * 11 + 40));
    return pixels;
}

// Words of every sort: any alpha, blue fields of 1, all-zero colours.
std::vector<uint32_t> mixedPixels(size_t count) {
    std::vector<uint32_t> pixels;
    // A fixed seed gives the same words on each run. The unsigned multiplication wraps modulo
    // 2^32, which is well defined.
    uint32_t state = 12345;
    for (size_t i = 0; i < count; ++i) {
        state = state * 1103515245u + 12345u;
        // Mixes the high bits into the low ones, because the low bits of such a generator repeat
        // after very few steps.
        uint32_t word = state ^ (state >> 13);
        if (i % 5 == 1) word = (word & 0xFFFFFF00) | 1;
        // Keeps the alpha and the lowest blue bit, so the blue field is 0 or 1 and the colour
        // reads as black either way.
        if (i % 7 == 3) word &= 0xFF000001;
        pixels.push_back(word);
    }
    return pixels;
}

class KernelTest : public ::testing::TestWithParam<KernelKind> {
protected:
    int matrixSize() const { return GetParam().side * GetParam().side; }
    // The middle element, 4 of 9 or 12 of 25, weighs the pixel itself.
    int centre() const { return matrixSize() / 2; }
    // Every weight 0 but `weight` at element `k`.
    std::vector<float> single(int k, float weight = 1.0f) const {
        std::vector<float> matrix(matrixSize(), 0.0f);
        matrix[k] = weight;
        return matrix;
    }
    std::vector<float> identity() const { return single(centre()); }
    std::vector<float> box() const { return std::vector<float>(matrixSize(), 1.0f); }

    // Filters into a separate destination as long as the source. The filler shows up where the
    // kernel writes nothing, and the kernel must answer 1 even when the extents leave it no work.
    // The source must hold at least width x height words when both extents are positive.
    std::vector<uint32_t> convolved(const std::vector<uint32_t> &source, Extent image, const std::vector<float> &matrix,
                                    double koef = 1.0, double bias = 0.0) const {
        std::vector<uint32_t> dest(source.size(), 0xDEADBEEF);
        EXPECT_EQ(GetParam().kernel(source.data(), dest.data(), image.width, image.height, matrix.data(), koef, bias), 1);
        return dest;
    }
};

TEST_P(KernelTest, IdentityKeepsRedAndGreenReadsBlueOneAsZeroAndMakesEveryPixelOpaque) {
    const std::vector<uint32_t> source{0x12345678, 0,          0xFF0A1401, 0x80808080, 0x00010000, 0xFF000001,
                                       0xFF000000, 0x00000101, 0xFFFFFFFF, 0x7F000002, 0x01FEFDFC, 0xFF102030};
    // A result with all three channels 0 is written with blue 1, so 0 and 0xFF000000 both become
    // 0xFF000001. When another channel is set, blue stays 0: 0xFF0A1401 becomes 0xFF0A1400. The
    // alpha of the source has no influence.
    const std::vector<uint32_t> expected{0xFF345678, 0xFF000001, 0xFF0A1400, 0xFF808080, 0xFF010000, 0xFF000001,
                                         0xFF000001, 0xFF000100, 0xFFFFFFFF, 0xFF000002, 0xFFFEFDFC, 0xFF102030};
    EXPECT_EQ(convolved(source, {4, 3}, identity()), expected);
}

TEST_P(KernelTest, EachWeightReadsItsOwnNeighbourWithTheEdgesReplicated) {
    // No mirroring: element 0 weighs the upper-left neighbour, whatever the image's shape.
    const int radius = GetParam().side / 2;
    for (const Extent image : smallImages) {
        const std::vector<uint32_t> source = distinctPixels(image.width * image.height);
        // With one weight of 1 the result is the very word of one neighbour, so a misplaced or
        // mirrored element shows up as a different pixel.
        for (int k = 0; k < matrixSize(); ++k) {
            const std::vector<uint32_t> dest = convolved(source, image, single(k));
            for (int32_t y = 0; y < image.height; ++y)
                for (int32_t x = 0; x < image.width; ++x) {
                    // Turns the element number into an offset from the centre. In the 3x3 matrix
                    // element 0 gives (-1, -1) and element 5 gives (1, 0).
                    const int32_t dx = k % GetParam().side - radius, dy = k / GetParam().side - radius;
                    EXPECT_EQ(dest[x + y * image.width], source[replicatedIndex(x, y, dx, dy, image)])
                        << "element " << k << " at (" << x << ", " << y << ") of " << image.width << "x"
                        << image.height;
                }
        }
    }
}

// With replicated edges the window is full at the border too, so the weights add up to the divisor
// everywhere: red is 9 x 16 / 9 = 16 for the 3x3 box.
TEST_P(KernelTest, ABoxOverAUniformImageKeepsItsColour) {
    const std::vector<uint32_t> source(12, 0x80102030);
    EXPECT_EQ(convolved(source, {3, 4}, box(), matrixSize()), std::vector<uint32_t>(12, 0xFF102030));
}

TEST_P(KernelTest, AZeroDivisorOrANaNWeightMakesEveryPixelBlack) {
    const std::vector<uint32_t> source = mixedPixels(20);
    const std::vector<uint32_t> black(20, 0xFF000001);
    // In floating point a positive sum over 0 is infinite and 0 / 0 is NaN. Both must end as
    // channel value 0 rather than clamp to 255, and three zero channels are written as 0xFF000001.
    EXPECT_EQ(convolved(source, {5, 4}, box(), 0.0), black);
    // With a bias of 3 even a channel whose sum is 0 gives 3 / 0, an infinity instead of a NaN.
    EXPECT_EQ(convolved(source, {5, 4}, box(), 0.0, 3.0), black);
    EXPECT_EQ(convolved(source, {5, 4}, box(), std::nan("")), black);
    std::vector<float> withNaN = identity();
    // NaN times any channel value is NaN and stays so through the additions, so one such weight
    // spoils all the sums although the other weights are the identity's.
    withNaN.back() = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(convolved(source, {5, 4}, withNaN), black);
}

TEST_P(KernelTest, SumsInSinglePrecisionInElementOrder) {
    // 2^24 + 1 rounds back to 2^24 in single precision, so the ones that follow element 0 all vanish;
    // summed wider, or from the other end, they would add up.
    std::vector<float> matrix = box();
    matrix[0] = 16777216.0f;
    // In a 1x1 image every element reads the same pixel, whose red is 1. The sum stays at 2^24 and
    // the bias brings it to 5. Kept in double precision, the 3x3 sum would be 2^24 + 8 and the red
    // 13.
    EXPECT_EQ(convolved({0xFF010000}, {1, 1}, matrix, 1.0, -16777216.0 + 5.0), std::vector<uint32_t>{0xFF050000});
}

TEST_P(KernelTest, ANegativeOrEmptyExtentLeavesTheDestinationUntouched) {
    const std::vector<uint32_t> source = mixedPixels(6);
    // The product of -2 and -3 is 6 and would match the source, so this shows that the kernel
    // looks at the sign of the extents and not just at their product.
    EXPECT_EQ(convolved(source, {-2, -3}, identity()), std::vector<uint32_t>(6, 0xDEADBEEF));
    EXPECT_EQ(convolved(source, {0, 6}, identity()), std::vector<uint32_t>(6, 0xDEADBEEF));
}

// Filters `source` with small integer weights, whose sums single precision holds exactly, visiting
// columns outer and rows inner. In place, each pixel reads the values already written before it.
std::vector<uint32_t> columnMajorReference(const std::vector<uint32_t> &source, Extent image,
                                           const std::vector<int> &weights, int koef, bool inPlace) {
    // Starting from a copy of the source gives the in-place case its initial contents; in the
    // separate case each word is overwritten before the function returns. The extents must
    // describe the whole source, and koef must not be 0, as the division is an integer one.
    std::vector<uint32_t> dest = source;
    // A reference, not a copy: in place it names dest itself, so later pixels see the results
    // stored so far.
    const std::vector<uint32_t> &read = inPlace ? dest : source;
    // The weights form a square, so the root of their number is the side; rounding guards against
    // a root that comes out slightly low.
    const int side = static_cast<int>(std::lround(std::sqrt(weights.size())));
    for (int32_t x = 0; x < image.width; ++x)
        for (int32_t y = 0; y < image.height; ++y) {
            int sums[3] = {0, 0, 0};
            for (int k = 0; k < side * side; ++k) {
                const uint32_t word = read[replicatedIndex(x, y, k % side - side / 2, k / side - side / 2, image)];
                const int blueField = word & 0xFF;
                sums[0] += weights[k] * static_cast<int>((word >> 16) & 0xFF);
                sums[1] += weights[k] * static_cast<int>((word >> 8) & 0xFF);
                // The special reading of blue 1 applies to results read back in place as well: a
                // black pixel stored as 0xFF000001 counts as 0 for its neighbours.
                sums[2] += weights[k] * (blueField == 1 ? 0 : blueField);
            }
            uint32_t word = 0xFF000000;
            // Integer division truncates toward zero, as the kernels do, and the clamp comes
            // afterwards. The shift is 16, 8 and 0 for red, green and blue.
            for (int c = 0; c < 3; ++c) word |= static_cast<uint32_t>(std::clamp(sums[c] / koef, 0, 255)) << (16 - 8 * c);
            dest[x + y * image.width] = word == 0xFF000000 ? 0xFF000001 : word;
        }
    return dest;
}

// The weights run from -2 to 4 without symmetry, for 3x3 as -2 3 1 / -1 4 2 / 0 -2 3, so a
// mirrored or transposed matrix would give other sums. No sum can exceed 25 x 4 x 255 = 25500, far
// below the 2^24 up to which single precision holds all integers.
std::vector<int> lopsidedWeights(int side) {
    std::vector<int> weights;
    for (int k = 0; k < side * side; ++k) weights.push_back((k * 5) % 7 - 2);
    return weights;
}

// Keeps most results of the lopsided weights off the clamps.
int lopsidedKoef(int side) { return side == 3 ? 3 : 12; }

TEST_P(KernelTest, InPlaceEachPixelReadsTheNeighboursFilteredBeforeItColumnByColumn) {
    // Unequal sides make a mix-up of width and height, or of the column and row order, visible.
    const Extent image{7, 5};
    const std::vector<uint32_t> source = mixedPixels(35);
    const std::vector<int> weights = lopsidedWeights(GetParam().side);
    const std::vector<float> matrix(weights.begin(), weights.end());
    const int koef = lopsidedKoef(GetParam().side);

    std::vector<uint32_t> inPlace = source;
    // Called directly because convolved() supplies a destination of its own; here one buffer has
    // to be both input and output.
    GetParam().kernel(inPlace.data(), inPlace.data(), image.width, image.height, matrix.data(), koef, 0.0);
    const std::vector<uint32_t> separate = convolved(source, image, matrix, koef);

    EXPECT_EQ(inPlace, columnMajorReference(source, image, weights, koef, true));
    EXPECT_EQ(separate, columnMajorReference(source, image, weights, koef, false));
    // Makes sure the data can tell the two behaviours apart. If both results were equal, the
    // in-place comparison would prove nothing about the visiting order.
    EXPECT_NE(inPlace, separate);
}

INSTANTIATE_TEST_SUITE_P(Kernels, KernelTest, ::testing::Values(kernel3X3, kernel5X5), kindName);

// Arithmetic by hand.
struct HandCase {
    const char *name;
    Kernel kernel;
    std::vector<float> matrix;
    double koef;
    std::vector<uint32_t> source;
    Extent image;
    std::vector<uint32_t> expected;
};

class HandComputedTest : public ::testing::TestWithParam<HandCase> {};

TEST_P(HandComputedTest, GivesTheWords) {
    const HandCase &c = GetParam();
    std::vector<uint32_t> dest(c.source.size(), 0);
    c.kernel(c.source.data(), dest.data(), c.image.width, c.image.height, c.matrix.data(), c.koef, 0.0);
    EXPECT_EQ(dest, c.expected);
}

// A row of three: red 48, 96, 144; green 9, 18, 27; blue 0, 0, 90. The 3x3 box reads (A A B) three
// times at the left end: red 3 x (48 + 48 + 96) / 9 = 64. The 5x5 box reads (A A A B C) five times
// there: red 5 x 384 / 25 = 76.8, truncated to 76.
const std::vector<uint32_t> rowOfThree{0x00300900, 0x80601200, 0xFF901B5A};

// A 3x3 image: red 50 and green 40 all round, red 100 and green 10 in the middle. Sharpening keeps
// the corners, and at an edge gives red 5 x 50 - 3 x 50 - 100 = 0 and green 5 x 40 - 3 x 40 - 10 = 70;
// the middle goes to red 500 - 200, clamped to 255, and green 50 - 160, clamped to 0.
const uint32_t ring = 0xFF322800, middle = 0xFF640A00, edge = 0xFF004600, sharpened = 0xFFFF0000;

// At the right end the 3x3 box reads (B C C), giving red (96 + 2 x 144) / 3 = 128, or 0x80. The
// 5x5 box reads (A B C C C) there: red 576 / 5 = 115.2, cut to 115, or 0x73, and green 108 / 5 =
// 21.6, cut to 21, or 0x15. The column case expects the row's words, because a box treats both
// directions alike.
INSTANTIATE_TEST_SUITE_P(
    Kernels, HandComputedTest,
    ::testing::Values(
        HandCase{"Box3X3", sourcedestwidthheightmatrix3X3koefbias, std::vector<float>(9, 1.0f), 9.0, rowOfThree,
                 {3, 1}, {0xFF400C00, 0xFF60121E, 0xFF80183C}},
        HandCase{"Box5X5", sourcedestwidthheightmatrix5X5koefbias, std::vector<float>(25, 1.0f), 25.0, rowOfThree,
                 {3, 1}, {0xFF4C0E12, 0xFF601224, 0xFF731536}},
        HandCase{"Box3X3OnAColumn", sourcedestwidthheightmatrix3X3koefbias, std::vector<float>(9, 1.0f), 9.0,
                 rowOfThree, {1, 3}, {0xFF400C00, 0xFF60121E, 0xFF80183C}},
        HandCase{"Sharpen3X3", sourcedestwidthheightmatrix3X3koefbias, {0, -1, 0, -1, 5, -1, 0, -1, 0}, 1.0,
                 {ring, ring, ring, ring, middle, ring, ring, ring, ring}, {3, 3},
                 {ring, edge, ring, edge, sharpened, edge, ring, edge, ring}}),
    [](const auto &info) { return std::string(info.param.name); });

// One pixel of red 0, green 10, blue 255 under the identity.
struct QuotientCase {
    const char *name;
    double koef, bias;
    uint32_t expected;
};

class QuotientTest : public ::testing::TestWithParam<QuotientCase> {};

// The quotient is (sum + bias) / koef, taken for each channel; the identity makes the sums 0, 10
// and 255.
TEST_P(QuotientTest, TruncatesTowardZeroThenClamps) {
    const QuotientCase &c = GetParam();
    const uint32_t source = 0xFF000AFF;
    uint32_t dest = 0;
    std::vector<float> identity(9, 0.0f);
    identity[4] = 1.0f;
    sourcedestwidthheightmatrix3X3koefbias(&source, &dest, 1, 1, identity.data(), c.koef, c.bias);
    EXPECT_EQ(dest, c.expected);
}

// A bias of -10.5 gives -10.5, -0.5 and 244.5, so red and green become 0 and blue 244, or 0xF4. A
// quotient just under 2^31 still clamps to 255, but from 2^31 on the channel is 0: in that case
// blue reaches it while red and green stay below. The negative divisor shows that the bias is
// added before dividing: (10 + -300) / -1 = 290 clamps to 255, and (255 + -300) / -1 = 45, or
// 0x2D.
INSTANTIATE_TEST_SUITE_P(
    Quotients, QuotientTest,
    ::testing::Values(QuotientCase{"JustBelowTheNextInteger", 1, 0.9, 0xFF000AFF},
                      QuotientCase{"AtTheNextInteger", 1, 1.0, 0xFF010BFF},
                      QuotientCase{"FractionsBelowZeroGiveZero", 1, -0.9, 0xFF0009FE},
                      QuotientCase{"MinusOneHalf", 1, -10.5, 0xFF0000F4},
                      QuotientCase{"AllAtOrBelowZeroIsBlack", 1, -255.5, 0xFF000001},
                      QuotientCase{"LargestIntegerClampsTo255", 1, 2147483647.0 - 255, 0xFFFFFFFF},
                      QuotientCase{"JustBelow2To31", 1, 2147483647.5 - 255, 0xFFFFFFFF},
                      QuotientCase{"2To31GivesZeroNot255", 1, 2147483648.0 - 255, 0xFFFFFF00},
                      QuotientCase{"InfiniteBias", 1, std::numeric_limits<double>::infinity(), 0xFF000001},
                      QuotientCase{"NaNBias", 1, std::nan(""), 0xFF000001},
                      QuotientCase{"Halved", 2, 0, 0xFF00057F},
                      QuotientCase{"NegativeDivisor", -1, -300, 0xFFFFFF2D}),
    [](const auto &info) { return std::string(info.param.name); });

// The primitives.
class ConvolvePrimitiveTest : public PrimitiveTest, public ::testing::WithParamInterface<KernelKind> {
public:
    // This and the next few members are public because the lambdas in convolveFailures stand
    // outside the class and build their bad arguments through them.
    standinvm::Host &memory() { return host; }
    sqInt smallInteger(int32_t value) const { return integer(value); }
    sqInt floatObject(double value) { return number(value); }
    int matrixSize() const { return GetParam().side * GetParam().side; }
    std::vector<float> identity() const {
        std::vector<float> matrix(matrixSize(), 0.0f);
        matrix[matrixSize() / 2] = 1.0f;
        return matrix;
    }
    std::vector<float> lopsided() const {
        const std::vector<int> weights = lopsidedWeights(GetParam().side);
        return std::vector<float>(weights.begin(), weights.end());
    }
    // Calls the kernel directly on plain vectors. The primitive's result is compared with this, so
    // those tests cover the handling of Forms and arguments, while the arithmetic is checked by
    // the kernel tests.
    std::vector<uint32_t> kernelResult(const std::vector<uint32_t> &source, Extent image,
                                       const std::vector<float> &matrix, double koef, double bias) const {
        std::vector<uint32_t> dest(source.size());
        GetParam().kernel(source.data(), dest.data(), image.width, image.height, matrix.data(), koef, bias);
        return dest;
    }
    // The change lasts beyond one call; a test that goes on to use the primitive has to put the
    // old receiver back.
    sqInt useReceiver(sqInt oop) { return receiver = oop; }

    // Enough for the 4x3 source that most of these tests use.
    const std::vector<uint32_t> twelvePixels = mixedPixels(12);
};

TEST_P(ConvolvePrimitiveTest, FiltersTheSourceIntoTheDestinationAndAnswersTheReceiver) {
    const sqInt source = host.newForm32(4, 3, twelvePixels);
    const sqInt dest = host.newForm32(4, 3, std::vector<uint32_t>(12, 0));
    // The divisor and the bias differ, so exchanging them would change the result.
    expectSuccess(GetParam().primitive,
                  {source, dest, host.newFloatArray(lopsided()), number(3.0), number(-7.5)});
    EXPECT_EQ(host.pixels(dest), kernelResult(twelvePixels, {4, 3}, lopsided(), 3.0, -7.5));
    EXPECT_EQ(host.pixels(source), twelvePixels);
}

// 6x2 and 4x3 both hold twelve words. The rows are laid out by the source's width of 4, and the
// destination's own width of 6 has no effect on the result.
TEST_P(ConvolvePrimitiveTest, ADestinationOfAnotherShapeGetsTheSourceLayout) {
    const sqInt source = host.newForm32(4, 3, twelvePixels);
    const sqInt dest = host.newForm32(6, 2, std::vector<uint32_t>(12, 0));
    expectSuccess(GetParam().primitive, {source, dest, host.newFloatArray(lopsided()), number(2.0), number(0.0)});
    EXPECT_EQ(host.pixels(dest), kernelResult(twelvePixels, {4, 3}, lopsided(), 2.0, 0.0));
}

// The primitive makes no copy of the source, so the result is the one where pixels read neighbours
// already filtered, not the one a separate destination would get.
TEST_P(ConvolvePrimitiveTest, TheSameFormAsSourceAndDestinationIsFilteredInPlace) {
    const sqInt form = host.newForm32(4, 3, twelvePixels);
    const int koef = lopsidedKoef(GetParam().side);
    expectSuccess(GetParam().primitive, {form, form, host.newFloatArray(lopsided()), number(koef), number(0.0)});
    const std::vector<int> weights = lopsidedWeights(GetParam().side);
    EXPECT_EQ(host.pixels(form), columnMajorReference(twelvePixels, {4, 3}, weights, koef, true));
}

TEST_P(ConvolvePrimitiveTest, ABitmapMatrixIsReadAsSinglePrecisionBits) {
    std::vector<uint32_t> bits(matrixSize(), 0);
    // A Bitmap carries no element type, so the word has to be reinterpreted. Converted as an
    // integer it would be a weight of 1065353216.
    bits[matrixSize() / 2] = 0x3F800000;  // 1.0
    const sqInt source = host.newForm32(4, 3, twelvePixels);
    const sqInt dest = host.newForm32(4, 3, std::vector<uint32_t>(12, 0));
    expectSuccess(GetParam().primitive, {source, dest, host.newWords(bits), number(1.0), number(0.0)});
    EXPECT_EQ(host.pixels(dest), kernelResult(twelvePixels, {4, 3}, identity(), 1.0, 0.0));
}

TEST_P(ConvolvePrimitiveTest, AMatrixThatIsTheDestinationsBitsKeepsTheWeightsItWasGiven) {
    // The first pixel written would otherwise turn weight 0 into a NaN for every later pixel.
    const int side = GetParam().side;
    const std::vector<uint32_t> source = mixedPixels(matrixSize());
    const sqInt sourceForm = host.newForm32(side, side, source);
    // A side x side image has as many words as the matrix has weights, so one FloatArray meets the
    // length checks for the matrix and for the destination's bits at once.
    const sqInt destForm = host.newForm(host.newFloatArray(identity()), integer(side), integer(side));
    expectSuccess(GetParam().primitive,
                  {sourceForm, destForm, host.bitsOf(destForm), number(1.0), number(0.0)});
    EXPECT_EQ(host.pixels(destForm), kernelResult(source, {side, side}, identity(), 1.0, 0.0));
}

TEST_P(ConvolvePrimitiveTest, EmptyOrNegativeExtentsAnswerTheReceiverWithNothingWritten) {
    const sqInt matrix = host.newFloatArray(identity());
    const sqInt emptyDest = host.newForm32(0, 0, {});
    expectSuccess(GetParam().primitive, {host.newForm32(0, 4, {}), emptyDest, matrix, number(1.0), number(0.0)});
    const std::vector<uint32_t> six(6, 0xDEADBEEF);
    const sqInt dest = host.newForm32(6, 1, six);
    // -2 x -3 = 6 agrees with the bits of both Forms, so the length checks pass and the call
    // succeeds, but the kernel visits no pixel and the filler stays.
    expectSuccess(GetParam().primitive,
                  {host.newForm32(-2, -3, mixedPixels(6)), dest, matrix, number(1.0), number(0.0)});
    EXPECT_EQ(host.pixels(dest), six);
}

TEST_P(ConvolvePrimitiveTest, ReadsTheMatrixFirstThenTheNumbersThenTheForms) {
    const sqInt source = host.newForm32(4, 3, twelvePixels);
    const sqInt dest = host.newForm32(4, 3, std::vector<uint32_t>(12, 0));
    const sqInt matrix = host.newFloatArray(identity());
    expectSuccess(GetParam().primitive, {source, dest, matrix, number(1.0), number(0.0)});
    // Two records: the stack slots in the order they are read, and the objects whose data pointer
    // is taken.
    std::vector<std::pair<std::string, double>> reads;
    std::vector<double> pointersTaken;
    for (const standinvm::Call &call : host.calls()) {
        if (call.name == "stackObjectValue" || call.name == "stackFloatValue")
            reads.emplace_back(call.name, call.arguments.at(0));
        if (call.name == "firstIndexableField") pointersTaken.push_back(call.arguments.at(0));
    }
    // The arguments are pushed from source to bias, so the bias is in slot 0, the divisor in 1,
    // the matrix in 2, the destination in 3, the source in 4 and the receiver in 5.
    const std::vector<std::pair<std::string, double>> expectedReads{
        {"stackObjectValue", 2}, {"stackFloatValue", 1},  {"stackFloatValue", 0},
        {"stackObjectValue", 3}, {"stackObjectValue", 4}, {"stackObjectValue", 5}};
    EXPECT_EQ(reads, expectedReads);
    // The failure flag is asked for as the second host call, before any other argument is read, so
    // a matrix slot flagged by the host stops the primitive at once.
    EXPECT_EQ(host.callNames().at(1), "failed");
    // The matrix pointer is taken before those of the two Forms' bits.
    EXPECT_EQ(pointersTaken, (std::vector<double>{double(matrix), double(host.bitsOf(source)),
                                                  double(host.bitsOf(dest))}));
}

INSTANTIATE_TEST_SUITE_P(Primitives, ConvolvePrimitiveTest, ::testing::Values(kernel3X3, kernel5X5), kindName);

// Arguments that pass, for a case to spoil one of.
struct ConvolveArguments {
    // Listed in the order they are pushed. All are object references, the two numbers included, so
    // a case can put an object of the wrong kind in any place.
    sqInt source, dest, matrix, koef, bias;
};

// One way to spoil a valid call. The function pointer takes the fixture, since the lambdas capture
// nothing. rejectsMatrix marks the cases that must fail at the matrix, before other slots are
// read.
struct ConvolveFailure {
    const char *name;
    void (*spoil)(ConvolvePrimitiveTest &test, ConvolveArguments &arguments);
    bool rejectsMatrix;
};

class ConvolveFailureTest : public ConvolvePrimitiveTest {};

const std::vector<ConvolveFailure> convolveFailures{
    {"MatrixSlotFlaggedByTheHost", [](ConvolvePrimitiveTest &t, ConvolveArguments &a) { a.matrix = t.smallInteger(9); },
     true},
    {"MatrixOfPointers",
     [](ConvolvePrimitiveTest &t, ConvolveArguments &a) {
         // The element count is right, so only the kind of object can lead to the refusal.
         a.matrix = t.memory().newPointers(std::vector<sqInt>(t.matrixSize(), t.memory().nil()));
     },
     true},
    {"MatrixOfBytes",
     [](ConvolvePrimitiveTest &t, ConvolveArguments &a) {
         // Four bytes per weight give the same size in bytes as a proper matrix, so a check of the
         // byte size alone would let it pass.
         a.matrix = t.memory().newBytes(std::vector<uint8_t>(4 * t.matrixSize(), 0));
     },
     true},
    {"MatrixOneShort",
     [](ConvolvePrimitiveTest &t, ConvolveArguments &a) {
         a.matrix = t.memory().newFloatArray(std::vector<float>(t.matrixSize() - 1, 1.0f));
     },
     true},
    {"MatrixOneLong",
     [](ConvolvePrimitiveTest &t, ConvolveArguments &a) {
         a.matrix = t.memory().newFloatArray(std::vector<float>(t.matrixSize() + 1, 1.0f));
     },
     true},
    {"MatrixOfTheOtherSize",
     [](ConvolvePrimitiveTest &t, ConvolveArguments &a) {
         // A valid matrix for the other kernel: 25 weights for 3x3 and 9 for 5x5.
         a.matrix = t.memory().newFloatArray(std::vector<float>(t.matrixSize() == 9 ? 25 : 9, 1.0f));
     },
     true},
    {"MatrixAFloat", [](ConvolvePrimitiveTest &t, ConvolveArguments &a) { a.matrix = t.floatObject(1.0); }, true},
    {"KoefNotAFloat", [](ConvolvePrimitiveTest &t, ConvolveArguments &a) { a.koef = t.smallInteger(1); }, false},
    {"BiasNotAFloat", [](ConvolvePrimitiveTest &t, ConvolveArguments &a) { a.bias = t.smallInteger(0); }, false},
    {"ReceiverASmallInteger", [](ConvolvePrimitiveTest &t, ConvolveArguments &) { t.useReceiver(t.smallInteger(4)); },
     false},
    {"SourceNotAForm", [](ConvolvePrimitiveTest &t, ConvolveArguments &a) { a.source = t.memory().nil(); }, false},
    {"DestNotAForm",
     [](ConvolvePrimitiveTest &t, ConvolveArguments &a) { a.dest = t.memory().newWords(mixedPixels(12)); }, false},
    {"SourceBitsASmallInteger",
     [](ConvolvePrimitiveTest &t, ConvolveArguments &a) {
         // The extents are those of a valid source; the bits field alone is wrong, holding a
         // SmallInteger where an object is expected.
         a.source = t.memory().newForm(t.smallInteger(5), t.smallInteger(4), t.smallInteger(3));
     },
     false},
    {"SourceBitsOfBytes",
     [](ConvolvePrimitiveTest &t, ConvolveArguments &a) {
         // 48 bytes equal twelve 32-bit words in size, so again the kind is what differs.
         a.source = t.memory().newForm(t.memory().newBytes(std::vector<uint8_t>(48, 9)), t.smallInteger(4),
                                       t.smallInteger(3));
     },
     false},
    {"DestBitsASmallInteger",
     [](ConvolvePrimitiveTest &t, ConvolveArguments &a) {
         a.dest = t.memory().newForm(t.smallInteger(5), t.smallInteger(4), t.smallInteger(3));
     },
     false},
    {"DestBitsOfBytes",
     [](ConvolvePrimitiveTest &t, ConvolveArguments &a) {
         a.dest = t.memory().newForm(t.memory().newBytes(std::vector<uint8_t>(48, 9)), t.smallInteger(4),
                                     t.smallInteger(3));
     },
     false},
    {"SourceBitsOneShort",
     [](ConvolvePrimitiveTest &t, ConvolveArguments &a) { a.source = t.memory().newForm32(4, 3, mixedPixels(11)); },
     false},
    {"SourceWidthNaN",
     [](ConvolvePrimitiveTest &t, ConvolveArguments &a) {
         // Reads as 0, which empty bits would match; the host's flag fails the call.
         a.source = t.memory().newForm(t.memory().newWords({}), t.floatObject(std::nan("")), t.smallInteger(3));
         // The destination is emptied too, so that its length agrees with a pixel count of 0 and a
         // mismatch there can't be the cause of the failure.
         a.dest = t.memory().newForm32(0, 0, {});
     },
     false},
    {"DestBitsOneShort",
     [](ConvolvePrimitiveTest &t, ConvolveArguments &a) { a.dest = t.memory().newForm32(4, 3, mixedPixels(11)); },
     false},
    {"DestBitsOneLong",
     [](ConvolvePrimitiveTest &t, ConvolveArguments &a) { a.dest = t.memory().newForm32(13, 1, mixedPixels(13)); },
     false},
};

TEST_P(ConvolveFailureTest, LeavesBothFormsAndTheStackAsTheyWere) {
    for (const ConvolveFailure &failure : convolveFailures) {
        SCOPED_TRACE(failure.name);
        // Built anew for each case, so a spoiled argument doesn't carry over to the next one.
        ConvolveArguments arguments{host.newForm32(4, 3, twelvePixels), host.newForm32(4, 3, mixedPixels(12)),
                                    host.newFloatArray(identity()), number(1.0), number(0.0)};
        // Saved before the spoiling, since one case replaces the receiver, and restored after the
        // call so that the later cases fail for their own reason.
        const sqInt validReceiver = receiver;
        failure.spoil(*this, arguments);
        expectFailure(GetParam().primitive,
                      {arguments.source, arguments.dest, arguments.matrix, arguments.koef, arguments.bias});
        receiver = validReceiver;
        if (failure.rejectsMatrix) {
            for (const standinvm::Call &call : host.calls()) {
                if (call.name == "stackObjectValue" || call.name == "stackFloatValue") {
                    // Slot 2 holds the matrix. A read of any other slot would mean that the
                    // primitive went on after refusing it.
                    EXPECT_EQ(call.arguments.at(0), 2) << "read stack slot " << call.arguments.at(0);
                }
            }
            // No Form field was fetched and no data pointer taken, so the refusal came before the
            // Forms were opened.
            EXPECT_EQ(host.callCount("fetchPointerofObject"), 0);
            EXPECT_EQ(host.callCount("firstIndexableField"), 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Primitives, ConvolveFailureTest, ::testing::Values(kernel3X3, kernel5X5), kindName);

}  // namespace
