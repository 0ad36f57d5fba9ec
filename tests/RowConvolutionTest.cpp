// SPDX-License-Identifier: MIT
// The row convolutions of every vector level against the plain kernels: the same words for every
// shape, matrix, divisor and bias, and nothing written outside the destination.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "KernelsUsersSend.h"
#include "LevelTest.h"
#include "convolve/Convolution.h"
#include "convolve/ConvolutionPlan.h"
#include "convolve/RowConvolution.h"

namespace {

using namespace kelm;

// The matrix a loop takes, and the plain kernel it must agree with.
struct Matrix {
    int32_t side;
    Kernel plain;
};

using LoopCase = leveltest::LevelCase<RowConvolution, Matrix>;

// Every level of both loops.
std::vector<LoopCase> loopCases() {
    std::vector<LoopCase> cases = leveltest::casesOf(rowConvolutionLevels<1>, "_3X3", Matrix{3, sourcedestwidthheightmatrix3X3koefbias});
    for (const LoopCase &c : leveltest::casesOf(rowConvolutionLevels<2>, "_5X5", Matrix{5, sourcedestwidthheightmatrix5X5koefbias}))
        cases.push_back(c);
    return cases;
}

struct Extent {
    int32_t width, height;
};

// Single pixels, lines, images smaller than the window, widths that are no multiple of any vector
// width, and strips (of 256, 512 or 2048 pixels, by kernel) ending in every way.
const Extent shapes[] = {{1, 1},   {1, 7},   {9, 1},   {2, 2},    {3, 2},    {2, 5},    {17, 9},
                         {33, 5},  {100, 3}, {5, 33},  {31, 4},   {64, 2},   {255, 2},  {256, 3},
                         {257, 3}, {529, 2}, {511, 2}, {512, 3},  {513, 2},  {1100, 2}, {2047, 2},
                         {2048, 3}, {2049, 2}, {4133, 2}};

// Random words with any alpha, mixed with the words every channel rule is about.
std::vector<uint32_t> pixelsFor(Extent shape, std::mt19937 &random) {
    const uint32_t special[] = {0x00000000, 0xFF000001, 0xFFFFFFFF, 0xFF000000, 0x12345601, 0x00000001, 0xFFFFFF01, 0x01010102};
    std::vector<uint32_t> pixels(static_cast<size_t>(shape.width) * shape.height);
    for (uint32_t &pixel : pixels) {
        pixel = static_cast<uint32_t>(random());
        const uint32_t pick = random() % 10;
        if (pick < 8 && random() % 3 == 0) pixel = special[pick];
        else if (pick == 8) pixel = (pixel & 0xFFFFFF00) | 1;
    }
    return pixels;
}

const float inf = std::numeric_limits<float>::infinity();
const float nan = std::numeric_limits<float>::quiet_NaN();

struct MatrixKind {
    const char *name;
    std::vector<float> (*make)(int32_t n, std::mt19937 &random);
};

std::vector<float> fractions(int32_t n, std::mt19937 &random) {
    std::uniform_real_distribution<float> weight(-1.5f, 1.5f);
    std::vector<float> matrix(n);
    for (float &w : matrix) w = weight(random);
    return matrix;
}

std::vector<float> rowsOf(int32_t side, float a) {
    std::vector<float> weights(static_cast<size_t>(side * side), 0.0f);
    for (int32_t row = 0; row < side; ++row) {
        weights[static_cast<size_t>(row * side)] = a;
        weights[static_cast<size_t>(row * side + 1)] = -a;
    }
    return weights;
}

// a on the diagonal and -a to its right (wrapping round), so that no two rows are alike.
std::vector<float> diagonalsOf(int32_t side, float a) {
    std::vector<float> weights(static_cast<size_t>(side * side), 0.0f);
    for (int32_t row = 0; row < side; ++row) {
        weights[static_cast<size_t>(row * side + row)] = a;
        weights[static_cast<size_t>(row * side + (row + 1) % side)] = -a;
    }
    return weights;
}

const MatrixKind matrixKinds[] = {
    {"SmallIntegersWithZeros",
     [](int32_t n, std::mt19937 &random) {
         std::vector<float> matrix(n);
         for (float &w : matrix) w = static_cast<float>(static_cast<int>(random() % 7) - 3);
         return matrix;
     }},
    {"Fractions", fractions},
    {"Box", [](int32_t n, std::mt19937 &) { return std::vector<float>(n, 1.0f); }},
    // 2^24 + 1 rounds back to 2^24: the ones after it vanish only when summed in order in single precision.
    {"LargeFirstThenOnes",
     [](int32_t n, std::mt19937 &) {
         std::vector<float> matrix(n, 1.0f);
         matrix[0] = 16777216.0f;
         return matrix;
     }},
    {"HugeAndTiny",
     [](int32_t n, std::mt19937 &random) {
         const float values[] = {1e30f, -1e30f, 3.4e38f, 1e-30f, -1e-30f, 1e-40f, 0.0f, -0.0f, 1.0f};
         std::vector<float> matrix(n);
         for (float &w : matrix) w = values[random() % 9];
         return matrix;
     }},
    {"OneNaN",
     [](int32_t n, std::mt19937 &random) {
         std::vector<float> matrix = fractions(n, random);
         matrix[random() % n] = nan;
         return matrix;
     }},
    // Infinity times a channel of 0 is NaN, and both infinities together give NaN too.
    {"Infinities",
     [](int32_t n, std::mt19937 &random) {
         std::vector<float> matrix = fractions(n, random);
         matrix[random() % n] = inf;
         if (random() % 2) matrix[random() % n] = -inf;
         return matrix;
     }},
    // Sums a rounding step below a multiple of 3 or 0.7, where a single-precision reciprocal of the
    // divisor would round up to the next integer (red and green 1 make the sum the weight itself).
    {"CentreNearAMultiple",
     [](int32_t n, std::mt19937 &random) {
         const float values[] = {14.999999f, 26.9999981f, 0.699999988f, 1.39999998f};
         std::vector<float> matrix(n, 0.0f);
         matrix[n / 2] = values[random() % 4];
         return matrix;
     }},
    // No more than four distinct weights, which a 5x5 loop multiplies each source row by once: zeros of
    // both signs, NaN and infinity among the candidates, each keeping its own products.
    {"FourDistinct",
     [](int32_t n, std::mt19937 &random) {
         const float pool[] = {1.0f, -0.5f, 0.0f, -0.0f, nan, inf, 0.1f, 1e30f, 0.04f};
         float picked[4];
         for (float &w : picked) w = pool[random() % 9];
         std::vector<float> matrix(n);
         for (float &w : matrix) w = picked[random() % 4];
         return matrix;
     }},
    // Ones around -0.5, the benchmark's kernel, and rows drawn from a few patterns of whole and half
    // weights (sometimes as many as there are rows): where every sum is exact, a loop may sum each
    // source row once under each distinct matrix row. LargeFirstThenOnes has alike rows too, but sums
    // that are not exact.
    {"OnesAroundAHalf",
     [](int32_t n, std::mt19937 &) {
         std::vector<float> matrix(n, 1.0f);
         matrix[n / 2] = -0.5f;
         return matrix;
     }},
    // Ones around any centre: a loop may leave out the products by 1, whatever the sums.
    {"OnesAroundAnything",
     [](int32_t n, std::mt19937 &random) {
         const float centres[] = {nan, inf, -inf, -0.0f, 1e30f, 0.1f, 16777216.0f, -3.0f};
         std::vector<float> matrix(n, 1.0f);
         matrix[n / 2] = centres[random() % 8];
         return matrix;
     }},
    {"RepeatedRows",
     [](int32_t n, std::mt19937 &random) {
         const int32_t side = n == 9 ? 3 : 5;
         const int32_t patternCount = 1 + static_cast<int32_t>(random() % side);
         std::vector<float> patterns(static_cast<size_t>(patternCount * side));
         for (float &w : patterns) w = static_cast<float>(static_cast<int>(random() % 9) - 4) * 0.5f;
         std::vector<float> matrix(n);
         for (int32_t row = 0; row < side; ++row) {
             const int32_t pattern = static_cast<int32_t>(random() % patternCount);
             std::copy_n(patterns.begin() + pattern * side, side, matrix.begin() + row * side);
         }
         return matrix;
     }},
    // The 3x3 shapes of 0, 1 and -1 weights that a loop may take in element order without their
    // products, the other weights anything, zeros of either sign.
    {"TapShapes",
     [](int32_t n, std::mt19937 &random) {
         const float others[] = {nan, inf, -inf, 0.0f, -0.0f, 1.0f, -1.0f, 0.1f, 5.0f, 1e30f, 16777216.0f};
         const TapShape &shape = tapShapes[random() % tapShapeCount];
         std::vector<float> matrix(n);
         for (int32_t k = 0; k < n; ++k) {
             if (shape.zeros >> k & 1) matrix[k] = random() % 2 ? 0.0f : -0.0f;
             else if (shape.ones >> k & 1) matrix[k] = 1.0f;
             else if (shape.minusOnes >> k & 1) matrix[k] = -1.0f;
             else matrix[k] = others[random() % 11];
         }
         return matrix;
     }},
    // The sum is then 0, and the quotient bias / koef alone.
    {"AllZero", [](int32_t n, std::mt19937 &) { return std::vector<float>(n, 0.0f); }},
};

struct Quotient {
    double koef, bias;
};

const double dinf = std::numeric_limits<double>::infinity();
const double dnan = std::numeric_limits<double>::quiet_NaN();

const Quotient quotients[] = {
    {1, 0}, {9, 0}, {25, 0}, {3, 0}, {0.7, 0}, {16, -0.25}, {3, 0.5}, {0.7, -10}, {-2.5, 300}, {-1, -1e300},
    // Powers of two with no bias, which a single-precision factor divides exactly, up to the
    // magnitudes where it overflows or underflows.
    {16, 0}, {-0.5, 0}, {0.25, -0.0}, {0x1p-64, 0}, {0x1p64, 0}, {0x1p-65, 0}, {0x1p65, 0}, {0x1p-1000, 0},
    // Every quotient infinite or NaN.
    {0, 0}, {-0.0, 7}, {dnan, 0}, {1, dnan}, {1, dinf}, {1, -dinf},
    {dinf, 0}, {-dinf, 5}, {1e-300, 0}, {1e300, 1e300}, {5e-324, 1}, {1, 1e300},
    // Around the end of the 32-bit range, which gives 0, not 255.
    {1, 2147483648.0 - 255}, {1, 2147483647.0 - 255}, {-1, -2147483649.0},
    // Quotients a rounding step away from an integer, of either sign.
    {3, 6}, {3, 5.999999999999999}, {3, 6.000000000000001}, {0.1, 0.3}, {10, 2550}, {10, 2549.9999999999995},
    {-3, -6}, {-3, -765}, {-0.7, -178.5}, {-3, -765.0000000000001},
};

class RowConvolutionTest : public leveltest::LevelTest<LoopCase> {
protected:
    int32_t matrixSize() const { return GetParam().side * GetParam().side; }
};

// Words of the destination before and after the image's, which no loop may write.
constexpr size_t guardWords = 40;
constexpr uint32_t guard = 0xDEADBEEF;

TEST_P(RowConvolutionTest, GivesThePlainKernelsWordsAndWritesOnlyTheDestination) {
    std::mt19937 random(20040216);
    for (const Extent shape : shapes) {
        const std::vector<uint32_t> source = pixelsFor(shape, random);
        const size_t size = source.size();
        for (const MatrixKind &kind : matrixKinds) {
            const std::vector<float> matrix = kind.make(matrixSize(), random);
            for (const Quotient q : quotients) {
                std::vector<uint32_t> expected(size);
                GetParam().plain(source.data(), expected.data(), shape.width, shape.height, matrix.data(), q.koef,
                                 q.bias);
                std::vector<uint32_t> dest(size + 2 * guardWords, guard);
                runRowConvolution(GetParam().loop, source.data(), dest.data() + guardWords, shape.width, shape.height,
                                  GetParam().side, matrix.data(), q.koef, q.bias);
                size_t wrong = 0;
                while (wrong < size && dest[guardWords + wrong] == expected[wrong]) ++wrong;
                const auto guardIntact = [&](size_t from) {
                    for (size_t i = from; i < from + guardWords; ++i)
                        if (dest[i] != guard) return false;
                    return true;
                };
                const bool guardsIntact = guardIntact(0) && guardIntact(guardWords + size);
                if (wrong < size || !guardsIntact) {
                    ADD_FAILURE() << shape.width << "x" << shape.height << ", " << kind.name << ", koef " << q.koef
                                  << ", bias " << q.bias << ": "
                                  << (wrong < size ? "pixel " + std::to_string(wrong) + " is " +
                                                         std::to_string(dest[guardWords + wrong]) + ", not " +
                                                         std::to_string(expected[wrong])
                                                   : std::string("a word outside the destination was written"));
                    return;
                }
            }
        }
    }
}

TEST_P(RowConvolutionTest, AMatrixThatIsTheDestinationKeepsTheWeightsItWasGiven) {
    // The destination's first words hold the identity; the first pixel written would otherwise turn
    // a weight into a NaN for every later pixel.
    const Extent shape{40, 3};
    std::mt19937 random(7);
    const std::vector<uint32_t> source = pixelsFor(shape, random);
    std::vector<float> identity(matrixSize(), 0.0f);
    identity[matrixSize() / 2] = 1.0f;
    std::vector<uint32_t> expected(source.size());
    GetParam().plain(source.data(), expected.data(), shape.width, shape.height, identity.data(), 1.0, 0.0);
    std::vector<uint32_t> dest(source.size(), 0);
    std::memcpy(dest.data(), identity.data(), identity.size() * sizeof(float));
    runRowConvolution(GetParam().loop, source.data(), dest.data(), shape.width, shape.height, GetParam().side,
                      reinterpret_cast<const float *>(dest.data()), 1.0, 0.0);
    EXPECT_EQ(dest, expected);
}

TEST_P(RowConvolutionTest, AnEmptyOrNegativeExtentWritesNothing) {
    const std::vector<uint32_t> source(6, 0xFF102030);
    const std::vector<float> matrix(matrixSize(), 1.0f);
    for (const Extent shape : {Extent{0, 6}, Extent{6, 0}, Extent{-2, -3}}) {
        std::vector<uint32_t> dest(6, guard);
        runRowConvolution(GetParam().loop, source.data(), dest.data(), shape.width, shape.height, GetParam().side,
                          matrix.data(), 1.0, 0.0);
        EXPECT_EQ(dest, std::vector<uint32_t>(6, guard)) << shape.width << "x" << shape.height;
    }
}

// From 128 x 128 pixels the loops may divide by a reciprocal proved exact: the images just below and
// at that count, and one of more than one strip, under divisors and biases whose reciprocal holds
// (8.5 and 3 among them) or not, sums on and a rounding step beside integer quotients, and the cases
// that must keep the double quotient (a huge divisor, NaN and infinite weights, sums out of reach).
// On an emulated processor, only the last image, and of its cases only those whose path differs
// from a smaller image's: the smaller images above take every other path, through the edges, strips
// and inner rows, in every loop, and where the count begins is the plan's, not a loop's.
TEST_P(RowConvolutionTest, LargeImagesGiveThePlainKernelsWordsUnderEveryQuotient) {
    std::mt19937 random(1958);
    const Quotient extra[] = {{8.5, 3}, {7.5, -3}, {9, 0.5}, {17, 1e5}, {255, 0}, {1.0 / 3.0, 0}, {24.5, 0},
                              {8.5, 2.9999999999999996}, {8.5, 3.0000000000000004}, {1e-5, 0}, {-8.5, -3}, {0x1p61, 0}};
    std::vector<Quotient> cases(std::begin(quotients), std::end(quotients));
    cases.insert(cases.end(), std::begin(extra), std::end(extra));
    // The path a matrix takes over `pixels`, as far as the loops tell paths apart.
    const auto pathOver = [&](const std::vector<float> &matrix, Quotient q, int64_t pixels) {
        const ConvolutionPlan plan = convolutionPlanOf(GetParam().side, matrix.data(), q.koef, q.bias, pixels);
        return std::make_tuple(plan.tapSource, plan.quotientForm, plan.quotientLoop);
    };
    const Extent acrossStrips{2093, 8};
    const std::vector<Extent> largeShapes = leveltest::onEmulatedProcessor()
                                                ? std::vector<Extent>{acrossStrips}
                                                : std::vector<Extent>{{127, 129}, {128, 128}, {260, 64}, acrossStrips};
    for (const Extent shape : largeShapes) {
        const std::vector<uint32_t> source = pixelsFor(shape, random);
        for (const MatrixKind &kind : matrixKinds) {
            const std::vector<float> matrix = kind.make(matrixSize(), random);
            for (const Quotient q : cases) {
                if (leveltest::onEmulatedProcessor() &&
                    pathOver(matrix, q, int64_t{shape.width} * shape.height) == pathOver(matrix, q, fewestPixelsForReciprocal - 1))
                    continue;
                std::vector<uint32_t> expected(source.size());
                GetParam().plain(source.data(), expected.data(), shape.width, shape.height, matrix.data(), q.koef, q.bias);
                std::vector<uint32_t> dest(source.size(), guard);
                runRowConvolution(GetParam().loop, source.data(), dest.data(), shape.width, shape.height, GetParam().side,
                                  matrix.data(), q.koef, q.bias);
                ASSERT_EQ(dest, expected) << shape.width << "x" << shape.height << ", " << kind.name << ", koef " << q.koef
                                          << ", bias " << q.bias;
            }
        }
    }
}

// Every matrix row [a, -a, 0, ...], or a on the diagonal and -a beside it (every row distinct): a path
// that sums each source row once per distinct row, or each weight's taps before multiplying, may do so
// only while no partial sum, in any order, can leave the finite range. At a = 2^119 (koef 2^120) the
// plain red sum of pixel (2, 2) in the 3x5 fixture reaches 765 x 2^119, overflows to +inf and gives 0,
// where row sums stay finite; a = 2^116 is the largest power of two that keeps 255 x the sum of the
// weights' magnitudes below 2^128, and 2^117 the first that does not. The fixture, stripes of red 255
// under every a, and random words, small and large enough for the single-precision quotients.
TEST_P(RowConvolutionTest, SumsAtTheLimitOfFloatGiveThePlainKernelsWords) {
    const int32_t side = GetParam().side;
    const uint32_t redWord = 0xFFFF0000, black = 0xFF000001;
    std::vector<uint32_t> fixture(15, black);
    for (const int32_t i : {0, 3, 6, 7}) fixture[static_cast<size_t>(i)] = redWord;
    std::mt19937 random(119);
    struct Source {
        Extent shape;
        std::vector<uint32_t> words;
    };
    std::vector<Source> sources{{{3, 5}, fixture}};
    for (const Extent shape : {Extent{40, 9}, Extent{130, 130}}) {
        std::vector<uint32_t> stripes(static_cast<size_t>(shape.width) * shape.height, black);
        for (size_t i = 0; i < stripes.size(); i += side) stripes[i] = redWord;
        sources.push_back({shape, stripes});
        sources.push_back({shape, pixelsFor(shape, random)});
    }
    for (const int32_t exponent : {116, 117, 119, 126}) {
        for (const bool rowsAlike : {true, false}) {
            const float a = std::ldexp(1.0f, exponent);
            const std::vector<float> matrix = rowsAlike ? rowsOf(side, a) : diagonalsOf(side, a);
            for (const Quotient q : {Quotient{0x1p120, 0}, Quotient{3 * 0x1p118, 7}, Quotient{0x1p126, -0.5}}) {
                for (const Source &source : sources) {
                    std::vector<uint32_t> expected(source.words.size());
                    GetParam().plain(source.words.data(), expected.data(), source.shape.width, source.shape.height,
                                     matrix.data(), q.koef, q.bias);
                    std::vector<uint32_t> dest(source.words.size(), guard);
                    runRowConvolution(GetParam().loop, source.words.data(), dest.data(), source.shape.width,
                                      source.shape.height, side, matrix.data(), q.koef, q.bias);
                    ASSERT_EQ(dest, expected) << "a = 2^" << exponent << (rowsAlike ? ", rows" : ", diagonals") << ", "
                                              << source.shape.width << "x" << source.shape.height << ", koef " << q.koef
                                              << ", bias " << q.bias;
                }
            }
        }
    }
}

// The case that showed the fault: matrix5X5Multiplication's loop, every row [2^119, -2^119, 0, 0, 0],
// koef 2^120, red 255 in words 0, 3, 6 and 7 of a 3x5 source and black elsewhere.
TEST_P(RowConvolutionTest, ASumThatOverflowsInElementOrderGivesBlack) {
    if (GetParam().side != 5) GTEST_SKIP() << "a 5x5 fixture";
    std::vector<uint32_t> source(15, 0xFF000001);
    for (const int32_t i : {0, 3, 6, 7}) source[static_cast<size_t>(i)] = 0xFFFF0000;
    std::vector<float> matrix(25, 0.0f);
    for (int32_t row = 0; row < 5; ++row) {
        matrix[static_cast<size_t>(row * 5)] = 0x1p119f;
        matrix[static_cast<size_t>(row * 5 + 1)] = -0x1p119f;
    }
    std::vector<uint32_t> dest(15, 0);
    runRowConvolution(GetParam().loop, source.data(), dest.data(), 3, 5, 5, matrix.data(), 0x1p120, 0.0);
    EXPECT_EQ(dest[2 + 2 * 3], 0xFF000001u);
}

std::vector<float> centreOf(int32_t side, float centre) {
    std::vector<float> weights(static_cast<size_t>(side * side), 0.0f);
    weights[weights.size() / 2] = centre;
    return weights;
}

// 16-bit whole numbers at their limit, and one unit past it, where the sums go to floats: white and
// black pixels make the largest and smallest sums, and the plain kernel's words are the reference.
TEST_P(RowConvolutionTest, SumsAtTheLimitOfSixteenBitsGiveThePlainWords) {
    const int32_t side = GetParam().side;
    const int32_t n = side * side;
    struct Case {
        const char *name;
        std::vector<float> matrix;
        double koef, bias;
    };
    std::vector<float> cross(static_cast<size_t>(n), 0.0f);
    for (int32_t k = 0; k < n; ++k)
        if (k % side == side / 2 || k / side == side / 2) cross[static_cast<size_t>(k)] = -1.0f;
    cross[static_cast<size_t>(n / 2)] = static_cast<float>(128 - (2 * side - 2));
    const Case cases[] = {
        {"a centre of 128, bias 127", centreOf(side, 128), 1, 127},
        {"a centre of 128, bias 128", centreOf(side, 128), 1, 128},
        {"a centre of -128, bias -127", centreOf(side, -128), 1, -127},
        {"a cross of -1 around the rest of 128, koef 2^15", cross, 0x1p15, 127},
        {"a centre of 64 in halves, koef 2^-1", centreOf(side, 64), 0.5, 63.5},
        {"a centre of 128, bias 127, koef 3", centreOf(side, 128), 3, 127},
        {"a cross of -1 around the rest of 128, koef 255", cross, 255, 127},
        {"a centre of 128, bias 127, koef 2^15 - 1", centreOf(side, 128), 32767, 127},
        {"a centre of 64 in halves, koef 127.5", centreOf(side, 64), 127.5, 63.5},
    };
    const int32_t width = 37, height = 6;
    std::vector<uint32_t> source(static_cast<size_t>(width * height));
    for (size_t i = 0; i < source.size(); ++i) source[i] = (i / 3 + i / 7) % 2 ? 0xFFFFFFFFu : 0xFF000000u;
    for (const Case &c : cases) {
        std::vector<uint32_t> expected(source.size()), dest(source.size());
        GetParam().plain(source.data(), expected.data(), width, height, c.matrix.data(), c.koef, c.bias);
        runRowConvolution(GetParam().loop, source.data(), dest.data(), width, height, side, c.matrix.data(), c.koef,
                          c.bias);
        EXPECT_EQ(dest, expected) << c.name;
    }
}

INSTANTIATE_LEVEL_TESTS(RowConvolutionTest, loopCases());

// The reciprocal is proved for every sum the weights can make, or refused: the benchmark's kernel
// holds with an offset a little above bias / koef and fails a little below it, where sums that divide
// exactly fall short of their integer; weights whose sums are not exact in single precision, NaN
// weights, a negative divisor and sums near the 32-bit range are refused outright.
TEST(ReciprocalQuotientTest, HoldsOnlyWhereEverySumIsExactAndEveryCrossingAgrees) {
    const float benchmarkKernel[9] = {1, 1, 1, 1, -0.5f, 1, 1, 1, 1};
    const float offsetAbove = static_cast<float>(3.0 / 8.5 + 0x1p-12);
    const float offsetBelow = static_cast<float>(3.0 / 8.5 - 0x1p-12);
    const float tenths[9] = {0.1f, 0.1f, 0.1f, 0.1f, 0.2f, 0.1f, 0.1f, 0.1f, 0.1f};
    const float withNaN[9] = {1, 1, 1, 1, nan, 1, 1, 1, 1};
    const float huge[9] = {65536, 0, 0, 0, 0, 0, 0, 0, 0};
    struct Case {
        const char *name;
        const float *weights;
        double koef, bias;
        float reciprocal, offset;
        bool holds;
    } cases[] = {
        {"benchmark kernel", benchmarkKernel, 8.5, 3, 1.0f / 8.5f, offsetAbove, true},
        {"offset below bias / koef", benchmarkKernel, 8.5, 3, 1.0f / 8.5f, offsetBelow, false},
        {"an offset of a half, which rounds", benchmarkKernel, 8.5, 3, 1.0f / 8.5f, 0.5f, false},
        {"tenths", tenths, 1.0, 0, 1.0f, 0x1p-12f, false},
        {"a NaN weight", withNaN, 8.5, 3, 1.0f / 8.5f, offsetAbove, false},
        {"a negative divisor", benchmarkKernel, -8.5, 3, 1.0f / 8.5f, offsetAbove, false},
        {"sums beyond reach", huge, 0.5, 0, 2.0f, 0x1p-12f, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(reciprocalQuotientIsExact(c.weights, 9, c.koef, c.bias, c.reciprocal, c.offset), c.holds) << c.name;
}

// --- The plans -------------------------------------------------------------------------------------

std::vector<float> randomWeights(int32_t side) {
    std::mt19937 random(static_cast<uint32_t>(side));
    return fractions(side * side, random);
}

std::vector<float> exactDistinct() {
    std::vector<float> weights;
    for (int32_t k = 1; k <= 25; ++k) weights.push_back(static_cast<float>(k));
    return weights;
}

std::vector<float> onesAround(int32_t side, float centre) {
    std::vector<float> weights(static_cast<size_t>(side * side), 1.0f);
    weights[weights.size() / 2] = centre;
    return weights;
}


std::vector<float> emboss5() {
    return {-1, -1, -1, -1, 0, -1, -1, -1, 0, 1, -1, -1, 0, 1, 1, -1, 0, 1, 1, 1, 0, 1, 1, 1, 1};
}

std::vector<float> halvesOf(std::vector<float> weights) {
    for (float &weight : weights) weight /= 2;
    return weights;
}

struct PlanCase {
    std::string name;
    std::vector<float> weights;
    double koef, bias;
    TapSource tapSource;
    QuotientForm quotientForm;
};

// The path each kind of kernel takes on a 1920x1080 frame, so that a changed rule cannot move a kind
// of kernel off its path unseen.
TEST(ConvolutionPlanTest, EachKindOfKernelTakesItsPath) {
    std::vector<PlanCase> cases = {
        {"gaussian 3x3", kelmtest::normalisedGaussian(3, 0.85f), 1, 0, TapSource::weighted, QuotientForm::singleFactor},
        {"gaussian 5x5", kelmtest::normalisedGaussian(5, 1.1f), 1, 0, TapSource::weighted, QuotientForm::singleFactor},
        {"random 3x3", randomWeights(3), 2.7, 0.25, TapSource::weighted, QuotientForm::checkedReciprocal},
        {"random 5x5", randomWeights(5), 8.5, 3, TapSource::weighted, QuotientForm::checkedReciprocal},
        {"random 3x3, a negative koef", randomWeights(3), -2.7, 0, TapSource::weighted, QuotientForm::checkedReciprocal},
        {"random 3x3, koef past 2^60", randomWeights(3), 3 * 0x1p60, 0, TapSource::weighted, QuotientForm::doubles},
        {"random 3x3, bias / koef past 2^16", randomWeights(3), 1, 65537, TapSource::weighted, QuotientForm::doubles},
        {"exact sums 3x3", {1, 2, 3, 4, 5, 6, 7, 8, 9}, 45, 0, TapSource::wholeNumbers, QuotientForm::divided},
        {"exact sums past 16 bits 3x3", {1, 2, 3, 4, 5, 6, 7, 8, 137}, 45, 0, TapSource::weighted,
         QuotientForm::reciprocal},
        {"ones around 0.5 3x3", onesAround(3, 0.5f), 8.5, 0, TapSource::wholeNumbers, QuotientForm::divided},
        {"ones around -0.5 3x3", onesAround(3, -0.5f), 8.5, 3, TapSource::wholeNumbers, QuotientForm::divided},
        {"ones around -0.5, koef 8.3 3x3", onesAround(3, -0.5f), 8.3, 3, TapSource::shaped,
         QuotientForm::checkedReciprocal},
        {"ones around 0.1 3x3", onesAround(3, 0.1f), 9, 0, TapSource::shaped, QuotientForm::checkedReciprocal},
        // Whole numbers of halves too, but the row patterns come before their division.
        {"ones around -0.5 5x5", onesAround(5, -0.5f), 24.5, 3, TapSource::rowPatterns, QuotientForm::reciprocal},
        {"ones around 0.1 5x5", onesAround(5, 0.1f), 16, 0, TapSource::sharedWeights, QuotientForm::singleFactor},
        // Row sums would stay finite where the sums in element order overflow.
        {"overflowing rows 5x5", rowsOf(5, 0x1p119f), 0x1p120, 0, TapSource::sharedWeights, QuotientForm::doubles},
        {"rows at the limit 5x5", rowsOf(5, 0x1p116f), 0x1p120, 0, TapSource::rowPatterns, QuotientForm::doubles},
        {"rows past the limit 5x5", rowsOf(5, 0x1p117f), 0x1p120, 0, TapSource::sharedWeights, QuotientForm::doubles},
        {"diagonals at the limit 5x5", diagonalsOf(5, 0x1p116f), 0x1p120, 0, TapSource::weightGroups, QuotientForm::doubles},
        {"diagonals past the limit 5x5", diagonalsOf(5, 0x1p117f), 0x1p120, 0, TapSource::sharedWeights, QuotientForm::doubles},
        {"exact sums, 25 distinct 5x5", exactDistinct(), 325, 0, TapSource::weighted, QuotientForm::reciprocal},
        {"tenths around a centre 3x3", {0.1f, 0.1f, 0.1f, 0.1f, 1, 0.1f, 0.1f, 0.1f, 0.1f}, 1.8, 0, TapSource::weighted,
         QuotientForm::checkedReciprocal},
        // 16-bit whole numbers: 255 x 128 + 127 units is the most they hold, and units may be
        // smaller than koef (quarters here) but must hold the bias too.
        {"whole numbers at the 16-bit limit 3x3", centreOf(3, 128), 1, 127, TapSource::wholeNumbers, QuotientForm::shifted},
        {"whole numbers past the 16-bit limit 3x3", centreOf(3, 128), 1, 128, TapSource::weighted, QuotientForm::reciprocal},
        {"negative whole numbers at the limit 5x5", centreOf(5, -128), 1, -127, TapSource::wholeNumbers, QuotientForm::shifted},
        {"ones around -0.5, koef 0.25 3x3", onesAround(3, -0.5f), 0.25, 0.75, TapSource::wholeNumbers, QuotientForm::shifted},
        {"blur with a bias of a tenth", {1, 2, 1, 2, 4, 2, 1, 2, 1}, 16, 0.1, TapSource::shaped, QuotientForm::reciprocal},
        // koef a whole number of units, 2 up to the most the 16 bits hold, and not a power of two: divided,
        // with the bias in units too (halves here); past that, or a negative koef, the other paths.
        {"emboss5 with koef 3", emboss5(), 3, 512, TapSource::wholeNumbers, QuotientForm::divided},
        {"emboss5 in halves with koef 1.5", halvesOf(emboss5()), 1.5, 63.5, TapSource::wholeNumbers,
         QuotientForm::divided},
        {"blur with koef 15", {1, 2, 1, 2, 4, 2, 1, 2, 1}, 15, 0, TapSource::wholeNumbers, QuotientForm::divided},
        {"a centre of 1 with koef 2^15 - 1", centreOf(3, 1), 32767, 0, TapSource::wholeNumbers, QuotientForm::divided},
        {"a centre of 1 with koef 2^15 + 1", centreOf(3, 1), 32769, 0, TapSource::weighted, QuotientForm::reciprocal},
        {"blur with koef -15", {1, 2, 1, 2, 4, 2, 1, 2, 1}, -15, 0, TapSource::shaped, QuotientForm::checkedReciprocal},
        // Whole-number weights under a koef or bias of no whole units: their 16-bit sums in single
        // precision at 5x5, where the weight groups would take them, but only under the truncated
        // quotient.
        {"emboss5 with koef 4 and a bias of a tenth", emboss5(), 4, 0.1, TapSource::wholeNumbers, QuotientForm::reciprocal},
        {"emboss5 with koef 3 and a bias past 2^20 x koef", emboss5(), 3, 3 * 0x1p21, TapSource::weightGroups,
         QuotientForm::doubles},
        {"emboss5 in halves with koef 1.7", halvesOf(emboss5()), 1.7, 63.5, TapSource::weightGroups,
         QuotientForm::reciprocal},
    };
    const struct {
        const char *name;
        TapSource tapSource;
        QuotientForm quotientForm;
    } presets[] = {
        {"blur", TapSource::wholeNumbers, QuotientForm::shifted},
        {"sharpen", TapSource::wholeNumbers, QuotientForm::shifted},
        {"edges", TapSource::wholeNumbers, QuotientForm::shifted},
        {"emboss", TapSource::wholeNumbers, QuotientForm::shifted},
        // 255 x 256 and 255 x 732: beyond 16 bits.
        {"blur5", TapSource::rowPatterns, QuotientForm::singleFactor},
        {"sharpen5", TapSource::rowPatterns, QuotientForm::singleFactor},
        {"edges5", TapSource::wholeNumbers, QuotientForm::shifted},
        {"emboss5", TapSource::wholeNumbers, QuotientForm::shifted},
    };
    ASSERT_EQ(std::size(presets), std::size(kelmtest::namedKernels)) << "a named kernel without its expected path";
    for (const auto &preset : presets) {
        const auto named = std::find_if(std::begin(kelmtest::namedKernels), std::end(kelmtest::namedKernels),
                                        [&](const kelmtest::NamedKernel &k) { return std::string(k.name) == preset.name; });
        ASSERT_NE(named, std::end(kelmtest::namedKernels)) << preset.name;
        cases.push_back({preset.name, named->weights, named->koef, named->bias, preset.tapSource, preset.quotientForm});
    }
    for (const PlanCase &c : cases) {
        const int32_t side = c.weights.size() == 9 ? 3 : 5;
        const ConvolutionPlan plan = convolutionPlanOf(side, c.weights.data(), c.koef, c.bias, 1920 * 1080);
        EXPECT_EQ(plan.tapSource, c.tapSource) << c.name << ": " << plan.tapRule;
        EXPECT_EQ(plan.quotientForm, c.quotientForm) << c.name << ": " << plan.quotientRule;
    }
}

// Small Forms check each quotient rather than prove the reciprocal exact, which does not repay its
// proof there; the whole numbers' single-precision sums, which take only the truncated quotient, give
// way to the weight groups there. The division of whole units has nothing to prove.
TEST(ConvolutionPlanTest, SmallFormsCheckTheReciprocal) {
    const std::vector<float> blur = {1, 2, 1, 2, 4, 2, 1, 2, 1};
    EXPECT_EQ(convolutionPlanOf(3, blur.data(), 16, 0.1, 128 * 128 - 1).quotientForm, QuotientForm::checkedReciprocal);
    EXPECT_EQ(convolutionPlanOf(3, blur.data(), 16, 0.1, 128 * 128).quotientForm, QuotientForm::reciprocal);
    const ConvolutionPlan small = convolutionPlanOf(5, emboss5().data(), 4, 0.1, 128 * 128 - 1);
    EXPECT_EQ(small.tapSource, TapSource::weightGroups);
    EXPECT_EQ(small.quotientForm, QuotientForm::checkedReciprocal);
    EXPECT_EQ(convolutionPlanOf(3, blur.data(), 15, 0, 1).quotientForm, QuotientForm::divided);
}

// The division of whole units gives floor(t / d) for every sum t the 16 bits hold and every divisor
// d it is planned for; a factor one short is caught.
TEST(ConvolutionPlanTest, TheDivisionOfUnitsHoldsForEveryDivisor) {
    for (int32_t divisor = 2; divisor <= largestWholeNumberSum; ++divisor)
        ASSERT_TRUE(divisorOfUnitsHolds(divisor, unitDivisionBy(divisor))) << divisor;
    UnitDivision short7 = unitDivisionBy(7);
    short7.factor -= 1;
    EXPECT_FALSE(divisorOfUnitsHolds(7, short7));
}

// Exact and finite in any order, or not: the largest reach below 2^24 units and below 2^128.
TEST(ConvolutionPlanTest, ChannelSumsAreExactOnlyBelowBothLimits) {
    const struct {
        const char *name;
        std::vector<float> weights;
        bool exact;
    } cases[] = {
        {"whole numbers", {1, 2, 3, -4}, true},
        {"halves", {0.5f, 1.5f, -2}, true},
        {"tenths", {0.1f, 0.2f}, false},
        {"255 x 65793 = 2^24 - 1 units", {65793, 0}, true},
        {"255 x 65795 units, past 2^24", {65795, 0}, false},
        {"2^116 ten times", rowsOf(5, 0x1p116f), true},
        {"2^117 ten times", rowsOf(5, 0x1p117f), false},
        {"an infinity", {1, std::numeric_limits<float>::infinity()}, false},
        {"a NaN", {1, std::numeric_limits<float>::quiet_NaN()}, false},
        {"all zero", {0, -0.0f}, true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(channelSumsAreExact(c.weights.data(), static_cast<int32_t>(c.weights.size())), c.exact) << c.name;
}

}  // namespace
