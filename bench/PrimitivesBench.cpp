// SPDX-License-Identifier: MIT
// Times every exported primitive through the stand-in host on frames of random opaque pixels, and in
// the same run the yardsticks each one is held against; ends with one table of the ratios.
//
// Every benchmark runs once in each of several rounds (5 unless --rounds=N says otherwise), and the
// table takes the best of them all, since other work on the machine only ever makes a run slower: a
// while of such work then slows one round of every benchmark rather than every repetition of a few.
//
// With --paths it times instead each convolution kernel's own path beside the paths it would take
// without its tap rule and without its quotient rule, which is what each rule of the plan buys; with
// --against=LIBRARY every primitive row on the frames beside the same row of another build of the
// library (an older one, say), loaded as the VM loads it, in turn in each round.
//
// Beside each convolution row it puts the row's compute floor (ComputeFloor.h) at the level the
// plugin runs at, and the measured time in cycles per pixel at the core's clock, timed before the
// first round and after the last; --pipe-bits=N sets the width of the processor's pipes.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#if KELM_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

#include "ComputeFloor.h"
#include "KelmFiltersPlugin.h"
#include "KernelsUsersSend.h"
#include "StandInVm.h"
#include "convolve/ConvolutionPlan.h"
#include "convolve/RowConvolution.h"

namespace {

struct FrameSize {
    int32_t width, height;
    const char *name;
    int64_t pixels() const { return static_cast<int64_t>(width) * height; }
};

// Frames: the targets are set for the first; the second shows how the figures hold on a frame that
// fits better in the caches. Small Forms: what a call costs where the per-call work shows (sprites,
// icons, tiles), in ns per call.
const FrameSize kFrameSizes[] = {{1920, 1080, "1920x1080"}, {640, 480, "640x480"}};
const FrameSize kSmallSizes[] = {{1, 1, "1x1"}, {32, 32, "32x32"}, {256, 256, "256x256"}};

// Below this many pixels a rewritten Form is not put back before each call: pausing the timer would
// cost more than the call, and no primitive's time depends on the pixel values it meets.
constexpr int64_t kFewestPixelsRestored = 256 * 256;

// melt makes this many swap attempts per pixel, and its rand() yardstick as many calls.
constexpr double kMeltIntensity = 1.0;

// The same frame for every benchmark of a size: random opaque pixels from a fixed seed.
const std::vector<uint32_t> &framePixels(const FrameSize &size) {
    static std::map<std::string, std::vector<uint32_t>> frames;
    std::vector<uint32_t> &pixels = frames[size.name];
    if (pixels.empty()) {
        std::mt19937 generator(20040216u);
        pixels.resize(static_cast<size_t>(size.pixels()));
        for (uint32_t &pixel : pixels) pixel = 0xFF000000u | (generator() & 0x00FFFFFFu);
    }
    return pixels;
}

// A background for the frame: about half its pixels moved far in colour, the others a little, so that
// backgroundSubstraction keeps some pixels and clears the others without a pattern to predict.
std::vector<uint32_t> backgroundFor(const std::vector<uint32_t> &frame) {
    std::mt19937 generator(7u);
    std::vector<uint32_t> background(frame);
    for (uint32_t &pixel : background) pixel ^= (generator() & 1) ? 0x00808080u : 0x00010101u;
    return background;
}

std::string benchmarkName(const char *what, const FrameSize &size) { return std::string(what) + "/" + size.name; }

void countPixels(benchmark::State &state, const FrameSize &size) {
    state.counters["px/s"] = benchmark::Counter(static_cast<double>(size.pixels()), benchmark::Counter::kIsIterationInvariantRate);
}

// --- The primitives -------------------------------------------------------------------------------

struct PrimitiveBench {
    const char *name;
    sqInt (*primitive)();
    // The arguments after the receiver, given the host and the Form that holds the frame.
    std::vector<sqInt> (*arguments)(standinvm::Host &host, sqInt frameForm, const FrameSize &size);
    // Whether the primitive rewrites the frame, which is then put back before every call so that each
    // call sees the random pixels.
    bool rewritesFrame;
};

std::vector<sqInt> formAlone(standinvm::Host &, sqInt frameForm, const FrameSize &) { return {frameForm}; }

std::vector<sqInt> meltArguments(standinvm::Host &host, sqInt frameForm, const FrameSize &) {
    return {frameForm, host.newFloat(kMeltIntensity)};
}

std::vector<sqInt> brightnessAndContrastArguments(standinvm::Host &host, sqInt frameForm, const FrameSize &) {
    return {frameForm, host.newFloat(0.1), host.newFloat(0.2)};
}

std::vector<sqInt> channelBrightnessAndContrastArguments(standinvm::Host &host, sqInt frameForm, const FrameSize &) {
    return {frameForm,          host.newFloat(0.1),  host.newFloat(-0.2), host.newFloat(0.05),
            host.newFloat(0.3), host.newFloat(-0.1), host.newFloat(0.2)};
}

// The kernels users send, each timed beside filter2D with the same kernel: the benchmark's own (ones
// around -0.5, koef side x side - 0.5, bias 3), a box normalised to koef 1, the named presets of
// KelmFilters class>>kernels, a normalised Gaussian and random weights, every one distinct and inexact;
// then the named kernels under a koef of other whole units, emboss5 in halves (the same filter as
// emboss5 with koef 3), the same under koefs and biases of no whole units (which the whole numbers'
// single-precision sums and the weight groups take), and random weights that invert the picture
// (koef minus their sum, bias -255 times it). Every tap rule and quotient rule of the plan has a row.
struct ConvolutionKernel {
    std::string name;
    int side;
    std::vector<float> weights;
    double koef, bias;
};

// From -0.5 to 1.5, koef their sum so that flat areas keep their brightness.
ConvolutionKernel randomKernel(int side) {
    std::mt19937 generator(side == 3 ? 33u : 55u);
    std::uniform_real_distribution<float> weight(-0.5f, 1.5f);
    ConvolutionKernel kernel{"random", side, {}, 0.0, 0.0};
    for (int k = 0; k < side * side; ++k) {
        kernel.weights.push_back(weight(generator));
        kernel.koef += kernel.weights.back();
    }
    return kernel;
}

std::vector<ConvolutionKernel> convolutionKernels() {
    std::vector<ConvolutionKernel> kernels;
    for (const int side : {3, 5}) {
        std::vector<float> ones(static_cast<size_t>(side * side), 1.0f);
        ones[ones.size() / 2] = -0.5f;
        kernels.push_back({"ones around -0.5", side, ones, side * side - 0.5, 3.0});
        kernels.push_back({"normalised box", side, std::vector<float>(ones.size(), 1.0f / static_cast<float>(side * side)), 1.0, 0.0});
        for (const kelmtest::NamedKernel &preset : kelmtest::namedKernels)
            if (preset.weights.size() == ones.size()) kernels.push_back({preset.name, side, preset.weights, preset.koef, preset.bias});
        kernels.push_back({"gaussian", side, kelmtest::normalisedGaussian(side, side == 3 ? 0.85f : 1.1f), 1.0, 0.0});
        kernels.push_back(randomKernel(side));
    }
    const struct {
        const char *preset;
        double koef;
    } otherKoefs[] = {{"blur", 15}, {"sharpen", 3}, {"edges", 3}, {"emboss", 3}, {"emboss5", 3}};
    const auto presetNamed = [](const std::string &name) {
        const auto preset = std::find_if(std::begin(kelmtest::namedKernels), std::end(kelmtest::namedKernels),
                                         [&](const kelmtest::NamedKernel &k) { return k.name == name; });
        return ConvolutionKernel{name, preset->weights.size() == 9 ? 3 : 5, preset->weights, preset->koef, preset->bias};
    };
    for (const auto &other : otherKoefs) {
        ConvolutionKernel kernel = presetNamed(other.preset);
        kernel.name += ", koef " + std::to_string(static_cast<int>(other.koef));
        kernel.koef = other.koef;
        kernels.push_back(kernel);
    }
    ConvolutionKernel noWholeBias = presetNamed("emboss5");
    noWholeBias.name = "emboss5, koef 3, bias 128.2";
    noWholeBias.koef = 3;
    noWholeBias.bias = 128.2;
    kernels.push_back(noWholeBias);
    // emboss5's weights halved: sums exact in any order, in whole numbers of halves, or in weight
    // groups where koef is no whole number of them.
    ConvolutionKernel halves = presetNamed("emboss5");
    halves.bias /= 2;
    for (float &weight : halves.weights) weight /= 2;
    for (const double koef : {1.5, 1.7}) {
        halves.koef = koef;
        halves.name = "emboss5 in halves, koef " + std::string(koef == 1.5 ? "1.5" : "1.7");
        kernels.push_back(halves);
    }
    ConvolutionKernel inverted = randomKernel(3);
    inverted.name = "random, inverted";
    inverted.bias = -255.0 * inverted.koef;
    inverted.koef = -inverted.koef;
    kernels.push_back(inverted);
    // In the order of the tables: by size, then as listed.
    std::stable_sort(kernels.begin(), kernels.end(),
                     [](const ConvolutionKernel &a, const ConvolutionKernel &b) { return a.side < b.side; });
    return kernels;
}

const std::vector<ConvolutionKernel> &kConvolutionKernels() {
    static const std::vector<ConvolutionKernel> kernels = convolutionKernels();
    return kernels;
}

std::string convolutionName(const ConvolutionKernel &kernel) {
    return std::string(kernel.side == 3 ? "matrix3X3Multiplication " : "matrix5X5Multiplication ") + kernel.name;
}

std::string filter2DName(const ConvolutionKernel &kernel) {
    return "cv::filter2D " + std::to_string(kernel.side) + "x" + std::to_string(kernel.side) + " " + kernel.name;
}

// Out of place: the frame is the source and a Form of its size the destination.
std::vector<sqInt> convolutionArguments(standinvm::Host &host, sqInt frameForm, const FrameSize &size,
                                        const ConvolutionKernel &kernel) {
    const sqInt destinationForm =
        host.newForm32(size.width, size.height, std::vector<uint32_t>(static_cast<size_t>(size.pixels())));
    return {frameForm, destinationForm, host.newFloatArray(kernel.weights), host.newFloat(kernel.koef),
            host.newFloat(kernel.bias)};
}

// The frame is the actual image; the result goes into a Form of its own.
std::vector<sqInt> backgroundArguments(standinvm::Host &host, sqInt frameForm, const FrameSize &size) {
    const sqInt backgroundForm = host.newForm32(size.width, size.height, backgroundFor(framePixels(size)));
    const sqInt destinationForm =
        host.newForm32(size.width, size.height, std::vector<uint32_t>(static_cast<size_t>(size.pixels())));
    return {frameForm, backgroundForm, destinationForm, host.newFloat(0.1)};
}

const PrimitiveBench kPrimitives[] = {
    {"adjustBrightnessAndContrast", adjustBrightnessAndContrast, brightnessAndContrastArguments, true},
    {"adjustRBGBrightnessAndContrast", adjustRBGBrightnessAndContrast, channelBrightnessAndContrastArguments, true},
    {"backgroundSubstraction", backgroundSubstraction, backgroundArguments, false},
    {"melt", melt, meltArguments, true},
    {"oldBWTV", oldBWTV, formAlone, true},
    {"oldColorTV", oldColorTV, formAlone, true},
};

// The library whose primitives a row calls: this build's, linked in, or another one.
struct Library {
    sqInt (*bind)(VirtualMachine *);
    sqInt (*matrix3X3)(), (*matrix5X5)();
    std::map<std::string, sqInt (*)()> primitives;
};

Library linkedLibrary() {
    Library library{setInterpreter, matrix3X3Multiplication, matrix5X5Multiplication, {}};
    for (const PrimitiveBench &bench : kPrimitives) library.primitives[bench.name] = bench.primitive;
    return library;
}

// Null where `path` is no library with every primitive.
// The library at `path`, or nullptr, said why on stderr, where it cannot be loaded or lacks a primitive.
std::unique_ptr<Library> loadedLibrary(const char *path) {
    void *handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        std::fprintf(stderr, "plugin_bench: %s cannot be loaded: %s\n", path, dlerror());
        return nullptr;
    }
    const char *missing = nullptr;
    const auto symbol = [&](const char *name) {
        void *found = dlsym(handle, name);
        if (found == nullptr && missing == nullptr) missing = name;
        return found;
    };
    auto library = std::make_unique<Library>();
    library->bind = reinterpret_cast<sqInt (*)(VirtualMachine *)>(symbol("setInterpreter"));
    library->matrix3X3 = reinterpret_cast<sqInt (*)()>(symbol("matrix3X3Multiplication"));
    library->matrix5X5 = reinterpret_cast<sqInt (*)()>(symbol("matrix5X5Multiplication"));
    for (const PrimitiveBench &bench : kPrimitives)
        library->primitives[bench.name] = reinterpret_cast<sqInt (*)()>(symbol(bench.name));
    if (missing == nullptr) return library;
    std::fprintf(stderr, "plugin_bench: %s has no %s\n", path, missing);
    return nullptr;
}

template <typename Arguments>
void runPrimitive(benchmark::State &state, const Library &library, sqInt (*primitive)(), Arguments arguments,
                  bool rewritesFrame, const FrameSize &size) {
    standinvm::Host host;
    if (library.bind(host.record()) != 1) {
        state.SkipWithError("the plugin did not bind to the stand-in host");
        return;
    }
    const std::vector<uint32_t> &pixels = framePixels(size);
    const sqInt frameForm = host.newForm32(size.width, size.height, pixels);
    uint32_t *frameWords = host.wordsPtr(host.bitsOf(frameForm));
    std::vector<sqInt> frame{host.newPointers({})};
    const std::vector<sqInt> argumentOops = arguments(host, frameForm, size);
    frame.insert(frame.end(), argumentOops.begin(), argumentOops.end());
    std::srand(1);
    const bool restoreFrame = rewritesFrame && size.pixels() >= kFewestPixelsRestored;
    for (auto _ : state) {
        if (restoreFrame) {
            state.PauseTiming();
            std::memcpy(frameWords, pixels.data(), pixels.size() * sizeof(uint32_t));
            state.ResumeTiming();
        }
        if (host.call(primitive, frame) != 1) {
            state.SkipWithError("the primitive failed");
            break;
        }
        benchmark::ClobberMemory();
    }
    countPixels(state, size);
}

// --- The yardsticks -------------------------------------------------------------------------------

void runMemcpy(benchmark::State &state, const FrameSize &size) {
    const std::vector<uint32_t> &pixels = framePixels(size);
    std::vector<uint32_t> copy(pixels.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), pixels.data(), pixels.size() * sizeof(uint32_t));
        benchmark::ClobberMemory();
    }
    countPixels(state, size);
}

// As many rand() calls as a random effect makes on the frame, and nothing else.
void runRandCalls(benchmark::State &state, const FrameSize &size, double callsPerPixel) {
    const int64_t calls = static_cast<int64_t>(callsPerPixel * static_cast<double>(size.pixels()));
    std::srand(1);
    for (auto _ : state) {
        unsigned sum = 0;
        for (int64_t i = 0; i < calls; ++i) sum += static_cast<unsigned>(std::rand());
        benchmark::DoNotOptimize(sum);
    }
    countPixels(state, size);
}

#if KELM_BENCH_OPENCV
cv::Mat frameMat(const FrameSize &size) {
    const std::vector<uint32_t> &pixels = framePixels(size);
    return cv::Mat(size.height, size.width, CV_8UC4, const_cast<uint32_t *>(pixels.data()));
}

// The same kernel as the primitive's row: weights / koef, and bias / koef added.
void runFilter2D(benchmark::State &state, const FrameSize &size, const ConvolutionKernel &convolution) {
    const cv::Mat source = frameMat(size);
    cv::Mat destination(source.size(), source.type());
    cv::Mat kernel(convolution.side, convolution.side, CV_32F);
    for (int k = 0; k < convolution.side * convolution.side; ++k)
        kernel.at<float>(k / convolution.side, k % convolution.side) =
            static_cast<float>(convolution.weights[static_cast<size_t>(k)] / convolution.koef);
    const double delta = convolution.bias / convolution.koef;
    for (auto _ : state) {
        cv::filter2D(source, destination, -1, kernel, cv::Point(-1, -1), delta, cv::BORDER_REPLICATE);
        benchmark::ClobberMemory();
    }
    countPixels(state, size);
}

void runLut(benchmark::State &state, const FrameSize &size) {
    const cv::Mat source = frameMat(size);
    cv::Mat destination(source.size(), source.type());
    cv::Mat table(1, 256, CV_8UC4);
    for (int i = 0; i < 256; ++i) table.at<cv::Vec4b>(0, i) = cv::Vec4b(255 - i, i / 2, i, 255);
    for (auto _ : state) {
        cv::LUT(source, table, destination);
        benchmark::ClobberMemory();
    }
    countPixels(state, size);
}
#endif

// --- The convolution's paths -----------------------------------------------------------------------

// The plan a kernel's row runs on `size`, or would run with a tap or quotient rule left out (its
// entry in its table; -1 for none).
kelm::ConvolutionPlan planOf(const ConvolutionKernel &kernel, const FrameSize &size, int32_t tapRuleLeftOut = -1,
                             int32_t quotientRuleLeftOut = -1) {
    return kelm::convolutionPlanOf(kernel.side, kernel.weights.data(), kernel.koef, kernel.bias, size.pixels(),
                                   tapRuleLeftOut, quotientRuleLeftOut);
}

template <size_t n, class Rule>
int32_t entryOf(const Rule (&rules)[n], const char *name) {
    for (size_t r = 0; r < n; ++r)
        if (rules[r].name == name) return static_cast<int32_t>(r);
    return -1;
}

std::string pathOf(const kelm::ConvolutionPlan &plan) {
    return std::string(plan.tapRule) + "; " + plan.quotientRule;
}

// With --paths: each kernel's own path beside the path it would take without its tap rule, and
// without its quotient rule, on the first frame, the plan made and the machine's loop called as the
// primitive does. They run in turn, once a round, so that each pair is measured alike.
struct PathRun {
    std::string name;
    const ConvolutionKernel *kernel;
    int32_t tapRuleLeftOut, quotientRuleLeftOut;
    std::string path;
};

std::vector<PathRun> pathRuns() {
    std::vector<PathRun> runs;
    const FrameSize &size = kFrameSizes[0];
    for (const ConvolutionKernel &kernel : kConvolutionKernels()) {
        const kelm::ConvolutionPlan own = planOf(kernel, size);
        const std::string name = "path " + std::to_string(kernel.side) + "x" + std::to_string(kernel.side) + " " + kernel.name;
        runs.push_back({name, &kernel, -1, -1, pathOf(own)});
        const int32_t tapRule = entryOf(kelm::tapSourceRules, own.tapRule);
        const kelm::ConvolutionPlan withoutTapRule = planOf(kernel, size, tapRule, -1);
        if (withoutTapRule.tapRule != nullptr && withoutTapRule.quotientRule != nullptr)
            runs.push_back({name + " without its tap rule", &kernel, tapRule, -1, pathOf(withoutTapRule)});
        const int32_t quotientRule = entryOf(kelm::quotientRules, own.quotientRule);
        const kelm::ConvolutionPlan withoutQuotientRule = planOf(kernel, size, -1, quotientRule);
        if (withoutQuotientRule.quotientRule != nullptr)
            runs.push_back({name + " without its quotient rule", &kernel, -1, quotientRule, pathOf(withoutQuotientRule)});
    }
    return runs;
}

void runPath(benchmark::State &state, const FrameSize &size, const PathRun &run) {
    const ConvolutionKernel &kernel = *run.kernel;
    const std::vector<uint32_t> &pixels = framePixels(size);
    std::vector<uint32_t> destination(pixels.size());
    const kelm::RowConvolution loop = kernel.side == 3 ? kelm::machineLoop(kelm::rowConvolutionLevels<1>)
                                                       : kelm::machineLoop(kelm::rowConvolutionLevels<2>);
    for (auto _ : state) {
        const kelm::ConvolutionPlan plan = planOf(kernel, size, run.tapRuleLeftOut, run.quotientRuleLeftOut);
        loop(pixels.data(), destination.data(), size.width, size.height, plan);
        benchmark::ClobberMemory();
    }
    countPixels(state, size);
}

// --- The table ------------------------------------------------------------------------------------

// Best time per pixel of every benchmark that ran, by name.
std::map<std::string, double> bestNsPerPixel;
std::map<std::string, int64_t> pixelsOf;

class BestTimeReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.error_occurred || run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
            const std::string &name = run.run_name.function_name;
            const auto pixels = pixelsOf.find(name);
            if (pixels == pixelsOf.end()) continue;
            const double ns = run.real_accumulated_time * 1e9 / static_cast<double>(run.iterations) / static_cast<double>(pixels->second);
            const auto best = bestNsPerPixel.emplace(name, ns).first;
            best->second = std::min(best->second, ns);
        }
    }
};

struct Target {
    std::string primitive;
    std::string yardstick;
    // Met when primitive time / yardstick time is at most this.
    double maximumRatio;
    const char *statement;
};

const Target kFixedFrameTargets[] = {
    {"adjustBrightnessAndContrast", "memcpy", 3.0, "<= 3x memcpy"},
    {"adjustBrightnessAndContrast", "cv::LUT", 1.0 / 7.0, ">= 7x faster than LUT"},
    {"adjustRBGBrightnessAndContrast", "memcpy", 3.0, "<= 3x memcpy"},
    {"adjustRBGBrightnessAndContrast", "cv::LUT", 1.0 / 7.0, ">= 7x faster than LUT"},
    {"backgroundSubstraction", "memcpy", 2.0, "<= 2x memcpy"},
    {"melt", "rand() x1/px", 1.25, "<= 1.25x its rand() calls"},
    {"oldBWTV", "rand() x1/px", 1.05, "<= 1.05x its rand() calls"},
    {"oldColorTV", "rand() x3/px", 1.05, "<= 1.05x its rand() calls"},
};

// Those above, and every convolution kernel beside filter2D with the same kernel.
std::vector<Target> frameTargets() {
    std::vector<Target> targets(std::begin(kFixedFrameTargets), std::end(kFixedFrameTargets));
    for (const ConvolutionKernel &kernel : kConvolutionKernels())
        targets.insert(targets.begin() + 4 + (&kernel - kConvolutionKernels().data()),
                       {convolutionName(kernel), filter2DName(kernel), 0.4, ">= 2.5x faster than filter2D"});
    return targets;
}

// On the small Forms every call's fixed work shows; the targets hold for 1x1 and 32x32.
const std::vector<Target> kSmallFormTargets = {
    {"adjustBrightnessAndContrast", "backgroundSubstraction", 2.0, "<= 2x backgroundSubstraction"},
    {"adjustRBGBrightnessAndContrast", "backgroundSubstraction", 2.0, "<= 2x backgroundSubstraction"},
};

bool targetsSetFor(const FrameSize &size) {
    return &size == &kFrameSizes[0] || &size == &kSmallSizes[0] || &size == &kSmallSizes[1];
}

const double *bestOf(const std::string &what, const FrameSize &size) {
    const auto found = bestNsPerPixel.find(benchmarkName(what.c_str(), size));
    return found == bestNsPerPixel.end() ? nullptr : &found->second;
}

// One row per target and size; `perCall` gives times in ns per call rather than per pixel.
template <size_t sizeCount>
void printTargetRows(const std::vector<Target> &targets, const FrameSize (&sizes)[sizeCount], bool perCall) {
    for (const FrameSize &size : sizes) {
        const double scale = perCall ? static_cast<double>(size.pixels()) : 1.0;
        for (const Target &target : targets) {
            const double *primitive = bestOf(target.primitive, size);
            const double *yardstick = bestOf(target.yardstick, size);
            std::printf("| %s | %s | ", target.primitive.c_str(), size.name);
            if (primitive) std::printf(perCall ? "%.0f | " : "%.3f | ", *primitive * scale);
            else std::printf("n/a | ");
            std::printf("%s | ", target.yardstick.c_str());
            if (yardstick) std::printf(perCall ? "%.0f | " : "%.3f | ", *yardstick * scale);
            else std::printf("n/a | ");
            if (primitive && yardstick) {
                const double ratio = *primitive / *yardstick;
                const bool met = ratio <= target.maximumRatio;
                std::printf("%.3f | %s | %s |\n", ratio, target.statement,
                            targetsSetFor(size) ? (met ? "yes" : "NO") : (met ? "(yes)" : "(no)"));
            } else {
                std::printf("n/a | %s | n/a |\n", target.statement);
            }
        }
    }
}

// The rows of the tables, in their order: the primitives, then the convolutions' kernels.
std::vector<std::string> rowNames() {
    std::vector<std::string> names;
    for (const PrimitiveBench &bench : kPrimitives) names.push_back(bench.name);
    for (const ConvolutionKernel &kernel : kConvolutionKernels()) names.push_back(convolutionName(kernel));
    return names;
}

void printTables() {
    std::printf("\n| primitive | frame | ns/px | yardstick | yardstick ns/px | ratio | target | met |\n");
    std::printf("|---|---|---:|---|---:|---:|---|---|\n");
    printTargetRows(frameTargets(), kFrameSizes, false);
    std::printf("\nTargets are for 1920x1080; the 640x480 rows are shown in brackets for comparison.\n");

    std::printf("\n| primitive | Form | ns/call | yardstick | yardstick ns/call | ratio | target | met |\n");
    std::printf("|---|---|---:|---|---:|---:|---|---|\n");
    printTargetRows(kSmallFormTargets, kSmallSizes, true);
    std::printf("\nTargets are for 1x1 and 32x32; the 256x256 rows are shown in brackets for comparison.\n");

    std::printf("\n| primitive |");
    for (const FrameSize &size : kSmallSizes) std::printf(" %s ns/call |", size.name);
    std::printf("\n|---|");
    for (size_t i = 0; i < std::size(kSmallSizes); ++i) std::printf("---:|");
    std::printf("\n");
    for (const std::string &name : rowNames()) {
        std::printf("| %s |", name.c_str());
        for (const FrameSize &size : kSmallSizes) {
            const double *best = bestOf(name, size);
            if (best) std::printf(" %.0f |", *best * static_cast<double>(size.pixels()));
            else std::printf(" n/a |");
        }
        std::printf("\n");
    }

    std::printf("\n| convolution | tap rule | quotient rule |\n|---|---|---|\n");
    for (const ConvolutionKernel &kernel : kConvolutionKernels()) {
        const kelm::ConvolutionPlan plan = planOf(kernel, kFrameSizes[0]);
        std::printf("| %s | %s | %s |\n", convolutionName(kernel).c_str(), plan.tapRule, plan.quotientRule);
    }
    std::printf("\nThe paths on %s; on the Forms of fewer than %lld pixels the proved reciprocal gives way to the "
                "checked one. At the AVX-512 levels the weight groups' sums are taken in element order.\n",
                kFrameSizes[0].name, static_cast<long long>(kelm::fewestPixelsForReciprocal));
}

// The clock and the pipe model the floor table uses.
struct FloorSetting {
    kelmbench::PipeModel model;
    double clockBefore = 0, clockAfter = 0;
    double clockGHz() const { return (clockBefore + clockAfter) / 2; }
};

// Each convolution row on the first frame: its operations per pixel, its floor at the level the
// plugin runs at, and its measured time beside it.
void printFloorTable(const FloorSetting &setting) {
    const kelm::SimdLevel level = kelm::machineSimdLevel();
    const kelmbench::PipeModel &model = setting.model;
    std::printf("\nCompute floor at %s: %d loads, %d multiplications and %d additions a cycle, each at most %d bits "
                "wide; clock %.2f GHz (%.2f before the rounds, %.2f after; timed by dependent additions).\n",
                kelm::simdLevelName(level), model.loadsPerCycle, model.multipliesPerCycle, model.addsPerCycle,
                model.pipeBits, setting.clockGHz(), setting.clockBefore, setting.clockAfter);
    std::printf("\n| convolution | frame | loads/px | multiplies/px | adds/px | floor cycles/px | floor ns/px | "
                "cycles/px | ns/px | distance |\n|---|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    const FrameSize &size = kFrameSizes[0];
    for (const ConvolutionKernel &kernel : kConvolutionKernels()) {
        const kelm::ConvolutionPlan plan = planOf(kernel, size);
        const kelmbench::PixelOperations operations = kelmbench::operationsPerPixel(plan, level);
        const double floor = kelmbench::floorCyclesPerPixel(operations, level, model);
        // Lanes: 16 bits count half a 32-bit lane.
        const auto lanes = [](double in16, double in32) { return in16 / 2 + in32; };
        std::printf("| %s | %s | %.1f | %.1f | %.1f | %.2f | %.3f | ", convolutionName(kernel).c_str(), size.name,
                    lanes(operations.in16Bits.loads, operations.in32Bits.loads),
                    lanes(operations.in16Bits.multiplies, operations.in32Bits.multiplies),
                    lanes(operations.in16Bits.adds, operations.in32Bits.adds), floor, floor / setting.clockGHz());
        const double *ns = bestOf(convolutionName(kernel), size);
        if (ns) std::printf("%.2f | %.3f | %.2f |\n", *ns * setting.clockGHz(), *ns, *ns * setting.clockGHz() / floor);
        else std::printf("n/a | n/a | n/a |\n");
    }
    std::printf("\nOperations per pixel for three channels, in 32-bit lanes (a 16-bit lane of the whole numbers "
                "counts a half); distance is cycles/px over the floor.\n");
}

std::string threeDecimals(const double *value) {
    if (value == nullptr) return "n/a";
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", *value);
    return text;
}

// Each kernel's path beside the one it would take without its tap rule or its quotient rule.
void printPathTable(const std::vector<PathRun> &runs) {
    const FrameSize &size = kFrameSizes[0];
    std::printf("\n| kernel | path | ns/px | without | its path | ns/px | own / without |\n");
    std::printf("|---|---|---:|---|---|---:|---:|\n");
    const PathRun *own = nullptr;
    for (const PathRun &run : runs) {
        const double *best = bestOf(run.name, size);
        if (run.tapRuleLeftOut < 0 && run.quotientRuleLeftOut < 0) {
            own = &run;
            std::printf("| %s | %s | %s |  |  |  |  |\n", run.name.substr(5).c_str(), run.path.c_str(),
                        threeDecimals(best).c_str());
            continue;
        }
        const double *ownBest = bestOf(own->name, size);
        const double ratio = best && ownBest ? *ownBest / *best : 0.0;
        std::printf("|  |  |  | %s | %s | %s | %s |\n", run.tapRuleLeftOut >= 0 ? "its tap rule" : "its quotient rule",
                    run.path.c_str(), threeDecimals(best).c_str(), threeDecimals(best && ownBest ? &ratio : nullptr).c_str());
    }
}

template <typename Function>
void registerBench(const std::string &what, const FrameSize &size, Function function) {
    const std::string name = benchmarkName(what.c_str(), size);
    pixelsOf[name] = size.pixels();
    benchmark::RegisterBenchmark(name.c_str(), function)->Unit(benchmark::kMicrosecond)->UseRealTime();
}

// Every primitive row on `size`, calling the primitives of each library in turn, the first's rows
// named as they are and the second's (if any) with `suffix`.
void registerPrimitives(const FrameSize &size, const Library &library, const Library *other = nullptr,
                        const std::string &suffix = "") {
    const auto each = [&](const std::string &name, auto run) {
        registerBench(name, size, [run, &library](benchmark::State &state) { run(state, library); });
        if (other) registerBench(name + suffix, size, [run, other](benchmark::State &state) { run(state, *other); });
    };
    for (const PrimitiveBench &bench : kPrimitives)
        each(bench.name, [&bench, &size](benchmark::State &state, const Library &from) {
            runPrimitive(state, from, from.primitives.at(bench.name), bench.arguments, bench.rewritesFrame, size);
        });
    for (const ConvolutionKernel &kernel : kConvolutionKernels())
        each(convolutionName(kernel), [&kernel, &size](benchmark::State &state, const Library &from) {
            const auto arguments = [&kernel](standinvm::Host &host, sqInt frameForm, const FrameSize &frameSize) {
                return convolutionArguments(host, frameForm, frameSize, kernel);
            };
            runPrimitive(state, from, kernel.side == 3 ? from.matrix3X3 : from.matrix5X5, arguments, false, size);
        });
}

const Library &thisLibrary() {
    static const Library library = linkedLibrary();
    return library;
}

void registerAll() {
    for (const FrameSize &size : kFrameSizes) {
        registerPrimitives(size, thisLibrary());
        registerBench("memcpy", size, [&size](benchmark::State &state) { runMemcpy(state, size); });
        registerBench("rand() x1/px", size, [&size](benchmark::State &state) { runRandCalls(state, size, 1.0); });
        registerBench("rand() x3/px", size, [&size](benchmark::State &state) { runRandCalls(state, size, 3.0); });
#if KELM_BENCH_OPENCV
        for (const ConvolutionKernel &kernel : kConvolutionKernels())
            registerBench(filter2DName(kernel), size,
                          [&size, &kernel](benchmark::State &state) { runFilter2D(state, size, kernel); });
        registerBench("cv::LUT", size, [&size](benchmark::State &state) { runLut(state, size); });
#endif
    }
    for (const FrameSize &size : kSmallSizes) registerPrimitives(size, thisLibrary());
}

const char kAgainst[] = " [against]";

// Each row of this build beside the same row of the other library, on each frame: this build's own
// shared library, loaded as the other is, since the primitives linked into this program measured up
// to 9 % slower than the same code loaded (melt and oldColorTV, which rand() bounds).
void registerAgainst(const Library &mine, const Library &other) {
    for (const FrameSize &size : kFrameSizes) registerPrimitives(size, mine, &other, kAgainst);
}

void printAgainstTable(const char *path) {
    std::printf("\n| primitive | frame | this build ns/px | %s ns/px | this / that |\n|---|---|---:|---:|---:|\n", path);
    const std::vector<std::string> names = rowNames();
    for (const FrameSize &size : kFrameSizes)
        for (const std::string &name : names) {
            const double *mine = bestOf(name, size);
            const double *theirs = bestOf(name + kAgainst, size);
            const double ratio = mine && theirs ? *mine / *theirs : 0.0;
            std::printf("| %s | %s | %s | %s | %s |\n", name.c_str(), size.name, threeDecimals(mine).c_str(),
                        threeDecimals(theirs).c_str(), threeDecimals(mine && theirs ? &ratio : nullptr).c_str());
        }
}

void registerPaths(const std::vector<PathRun> &runs) {
    for (const PathRun &run : runs)
        registerBench(run.name, kFrameSizes[0],
                      [&run](benchmark::State &state) { runPath(state, kFrameSizes[0], run); });
}

}  // namespace

int main(int argc, char **argv) {
    static_assert(kMeltIntensity == 1.0, "the melt row of the table compares with one rand() call per pixel");
#if KELM_BENCH_OPENCV
    // One core, as the plugin has.
    cv::setNumThreads(0);
#else
    std::fprintf(stderr, "plugin_bench: built without OpenCV, so the filter2D and LUT rows stay n/a "
                         "(scripts/bench.sh installs it)\n");
#endif
    // Defaults first, so that the same flags given on the command line win.
    std::vector<char *> arguments{argv[0], const_cast<char *>("--benchmark_repetitions=1"),
                                  const_cast<char *>("--benchmark_min_time=0.2")};
    int rounds = 5;
    FloorSetting floorSetting;
    bool paths = false;
    const char *against = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--paths") == 0) {
            paths = true;
        } else if (std::strncmp(argv[i], "--against=", 10) == 0) {
            against = argv[i] + 10;
        } else if (std::strncmp(argv[i], "--pipe-bits=", 12) == 0) {
            floorSetting.model.pipeBits = std::atoi(argv[i] + 12);
            if (floorSetting.model.pipeBits != 128 && floorSetting.model.pipeBits != 256 &&
                floorSetting.model.pipeBits != 512) {
                std::fprintf(stderr, "plugin_bench: --pipe-bits wants 128, 256 or 512\n");
                return 1;
            }
        } else if (std::strncmp(argv[i], "--rounds=", 9) == 0) {
            rounds = std::atoi(argv[i] + 9);
            if (rounds < 1) {
                std::fprintf(stderr, "plugin_bench: --rounds wants a whole number of at least 1\n");
                return 1;
            }
        } else {
            arguments.push_back(argv[i]);
        }
    }
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    if (benchmark::ReportUnrecognizedArguments(count, arguments.data())) return 1;
    const std::vector<PathRun> runs = paths ? pathRuns() : std::vector<PathRun>();
    const std::unique_ptr<Library> mine = against ? loadedLibrary(KELM_BENCH_LIBRARY) : nullptr;
    const std::unique_ptr<Library> other = against ? loadedLibrary(against) : nullptr;
    if (against && !(mine && other)) return 1;
    if (paths) registerPaths(runs);
    else if (other) registerAgainst(*mine, *other);
    else registerAll();
    BestTimeReporter reporter;
    floorSetting.clockBefore = kelmbench::measuredClockGHz();
    for (int round = 0; round < rounds; ++round) benchmark::RunSpecifiedBenchmarks(&reporter);
    floorSetting.clockAfter = kelmbench::measuredClockGHz();
    benchmark::Shutdown();
    if (paths) {
        printPathTable(runs);
    } else if (other) {
        printAgainstTable(against);
    } else {
        printTables();
        printFloorTable(floorSetting);
    }
    return 0;
}
