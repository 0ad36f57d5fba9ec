// SPDX-License-Identifier: MIT
#include "Commands.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "ToolError.h"

namespace kelmfilter {

namespace {

double processorSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

}  // namespace

PrimitiveCall::PrimitiveCall(standinvm::Host &host, PluginLibrary::Primitive primitive, std::string name)
    : host_(host), primitive_(primitive), name_(std::move(name)), receiver_(host.newPointers({})) {}

void PrimitiveCall::run(const std::vector<sqInt> &arguments) {
    std::vector<sqInt> frame{receiver_};
    frame.insert(frame.end(), arguments.begin(), arguments.end());
    const double before = processorSeconds();
    const sqInt result = host_.call(primitive_, frame);
    seconds_ += processorSeconds() - before;

    if (!host_.faults().empty()) {
        const std::string fault = host_.faults().front();
        host_.clearFaults();  // the next picture of a batch is judged by its own call
        throw ToolError(kPluginProblem, name_ + " misused the interpreter proxy: " + fault);
    }
    if (result != 1 || host_.failureFlagged())
        throw ToolError(kPluginProblem, name_ + " failed: the primitive rejected its arguments");
    if (host_.stack() != std::vector<sqInt>{receiver_})
        throw ToolError(kPluginProblem, name_ + " answered, but did not leave its receiver alone on the stack");
}

std::string trimmed(const std::string &text) {
    const size_t first = text.find_first_not_of(" \t\n"), last = text.find_last_not_of(" \t\n");
    return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

namespace {

// One rule for every list: numbers apart by spaces, by a comma, or by a comma with spaces around
// it ("1 2 3", "1,2,3", "1, 2, 3"). Each number keeps its text, for messages that show it as given.
std::vector<std::string> splitNumberList(const std::string &option, const std::string &text) {
    const char *const kSpace = " \t\n";
    std::vector<std::string> numbers;
    size_t position = text.find_first_not_of(kSpace);
    while (position != std::string::npos) {
        if (text[position] == ',')
            throw ToolError(kUsage, "--" + option + ": '" + text + "' lacks a number before a comma");
        const size_t end = std::min(text.find_first_of(kSpace, position), text.find(',', position));
        numbers.push_back(text.substr(position, end - position));
        position = end == std::string::npos ? end : text.find_first_not_of(kSpace, end);
        if (position != std::string::npos && text[position] == ',') {
            position = text.find_first_not_of(kSpace, position + 1);
            if (position == std::string::npos)
                throw ToolError(kUsage, "--" + option + ": '" + text + "' ends in a comma");
        }
    }
    return numbers;
}

std::vector<double> parseNumberList(const std::string &option, const std::string &text) {
    std::vector<double> numbers;
    for (const std::string &number : splitNumberList(option, text)) numbers.push_back(parseNumber(option, number));
    return numbers;
}

std::vector<double> parseTriple(const std::string &option, const std::string &text) {
    std::vector<double> numbers = parseNumberList(option, text);
    if (numbers.size() != 3)
        throw ToolError(kUsage, "--" + option + ": expected three numbers R,G,B, got " + std::to_string(numbers.size()));
    return numbers;
}

struct Preset {
    const char *name;
    const char *description;
    std::vector<float> matrix;
    double koef;
    double bias;
};

// The 3×3 presets and their 5×5 counterparts: the named kernels of the Smalltalk side, read at
// build time from KelmFilters class>>kernels in smalltalk/KelmFilters.st, where they are written.
const std::vector<Preset> &presets() {
    static const std::vector<Preset> table{
#include "Presets.inc"
    };
    return table;
}

std::string presetNames() {
    std::string names;
    for (const Preset &preset : presets()) names += (names.empty() ? "" : ", ") + std::string(preset.name);
    return names;
}

// melt makes (width x intensity) x height attempts, and does nothing where that is not below 2^31:
// a usage error here, naming the largest intensity that works.
void checkMeltAttempts(const Settings &s, int32_t width, int32_t height) {
    const double intensity = s.intensity;
    if (width < 1 || height < 2 || double(width) * intensity * height < 2147483648.0) return;
    const double largest = std::floor(2147483647.0 / (double(width) * height) * 100.0) / 100.0;
    char text[64], given[64];
    std::snprintf(text, sizeof text, "%.2f", largest);
    std::snprintf(given, sizeof given, "%.15g", intensity);
    throw ToolError(kUsage, std::string("melt --intensity ") + given + " on " + std::to_string(width) + "x" +
                                std::to_string(height) + " pixels asks for more than melt's limit of 2147483647 " +
                                "swap attempts: this picture allows at most --intensity " + text);
}

std::string none(const Settings &) { return ""; }
void nothingToComplete(Settings &) {}
int noReach(const Settings &) { return 0; }
void anySize(const Settings &, int32_t, int32_t) {}
std::vector<sqInt> noArguments(standinvm::Host &, const Settings &) { return {}; }

// The background must have the picture's size; the caller puts the picture's name in front.
void checkBackgroundSize(const Settings &s, int32_t width, int32_t height) {
    if (s.backgroundWidth != width || s.backgroundHeight != height)
        throw ToolError(kBadInput, "the picture is " + std::to_string(width) + "x" + std::to_string(height) +
                                       ", the background " + inputName(s.backgroundPath) + " " +
                                       std::to_string(s.backgroundWidth) + "x" + std::to_string(s.backgroundHeight));
}

const Option kBrightness{"brightness", "B", "brightness delta, -1 to 1 (one unit is 256 levels); default 0",
                         [](Settings &s, const std::string &t) { s.brightness = parseNumber("brightness", t); }};
const Option kContrast{"contrast", "C", "contrast, -1 (flat grey) to 1 (factor 4); default 0",
                       [](Settings &s, const std::string &t) { s.contrast = parseNumber("contrast", t); }};
const Option kRgbBrightness{"brightness", "R,G,B", "brightness delta of each channel, -1 to 1; default 0,0,0",
                            [](Settings &s, const std::string &t) { s.rgbBrightness = parseTriple("brightness", t); }};
const Option kRgbContrast{"contrast", "R,G,B", "contrast of each channel, -1 to 1; default 0,0,0",
                          [](Settings &s, const std::string &t) { s.rgbContrast = parseTriple("contrast", t); }};

const Option kMatrix{"matrix", "\"W...\"", "9 or 25 weights, row by row from the upper left",
                     [](Settings &s, const std::string &t) {
                         s.matrix.clear();
                         for (const std::string &text : splitNumberList("matrix", t)) {
                             const double weight = parseNumber("matrix", text);
                             if (std::fabs(weight) > std::numeric_limits<float>::max())
                                 throw ToolError(kUsage, "--matrix: " + trimmed(text) +
                                                             " is out of range for a single-precision weight");
                             s.matrix.push_back(float(weight));
                         }
                         if (s.matrix.size() != 9 && s.matrix.size() != 25)
                             throw ToolError(kUsage, "--matrix: expected 9 or 25 numbers, got " +
                                                         std::to_string(s.matrix.size()));
                     }};
const Option kPreset{"preset", "NAME", "a named matrix instead of --matrix (a 5 marks the 5x5 ones):",
                     [](Settings &s, const std::string &t) { s.presetName = t; }, presetNames};
const Option kKoef{"koef", "K",
                   "divisor of each weighted sum; default: the preset's, or the sum of the weights (1 where\n"
                   "                         they sum to 0)",
                   [](Settings &s, const std::string &t) {
                       s.koef = parseNumber("koef", t);
                       s.koefGiven = true;
                   }};
const Option kBias{"bias", "B", "added to each weighted sum before the division; default: the preset's, or 0",
                   [](Settings &s, const std::string &t) {
                       s.bias = parseNumber("bias", t);
                       s.biasGiven = true;
                   }};

void completeConvolve(Settings &s) {
    if (!s.presetName.empty() && !s.matrix.empty())
        throw ToolError(kUsage, "convolve: give either --matrix or --preset, not both");
    if (s.presetName.empty() && s.matrix.empty()) throw ToolError(kUsage, "convolve: give either --matrix or --preset");
    double koef = 0.0, bias = 0.0;
    if (!s.presetName.empty()) {
        const Preset *chosen = nullptr;
        for (const Preset &preset : presets())
            if (s.presetName == preset.name) chosen = &preset;
        if (chosen == nullptr)
            throw ToolError(kUsage, "--preset: no preset " + s.presetName + " (there are " + presetNames() + ")");
        s.matrix = chosen->matrix;
        koef = chosen->koef;
        bias = chosen->bias;
    } else {
        // A plain matrix keeps the brightness of flat areas; one whose weights cancel is not divided.
        for (float weight : s.matrix) koef += weight;
        if (koef == 0.0) koef = 1.0;
    }
    if (!s.koefGiven) s.koef = koef;
    if (!s.biasGiven) s.bias = bias;
}

// The background's header is read once, so that a background that cannot be used fails before
// any picture; one that cannot be read again is read whole.
void completeSubtract(Settings &s) {
    if (!s.backgroundGiven) throw ToolError(kUsage, "subtract: --background BG is required");
    if (s.backgroundPath.empty()) throw ToolError(kUsage, "--background: the name is empty");
    const std::unique_ptr<PictureReader> background = openPicture(s.backgroundPath, s.reading);
    s.backgroundWidth = background->width();
    s.backgroundHeight = background->height();
    if (background->canBeReadAgain()) return;
    s.heldBackground = readWhole(*background);
}

// Plain decimal notation: a sign, digits with at most one point, an exponent. No hexadecimal,
// which strtod would take as well.
bool isDecimal(const std::string &text) {
    size_t i = 0, digits = 0;
    auto skipDigits = [&] {
        const size_t start = i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
        return i - start;
    };
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    digits += skipDigits();
    if (i < text.size() && text[i] == '.') {
        ++i;
        digits += skipDigits();
    }
    if (digits == 0) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        if (skipDigits() == 0) return false;
    }
    return i == text.size();
}

bool namesInfinityOrNan(std::string text) {
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.erase(0, 1);
    for (char &c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text == "inf" || text == "infinity" || text == "nan";
}

}  // namespace

double parseNumber(const std::string &option, const std::string &text) {
    // Spaces around a number are allowed everywhere, as they are around the numbers of a list.
    const std::string number = trimmed(text);
    if (namesInfinityOrNan(number)) throw ToolError(kUsage, "--" + option + ": '" + number + "' is not a finite number");
    if (!isDecimal(number)) throw ToolError(kUsage, "--" + option + ": '" + text + "' is not a number");
    const double value = std::strtod(number.c_str(), nullptr);
    if (!std::isfinite(value)) throw ToolError(kUsage, "--" + option + ": " + number + " is out of range");
    return value;
}

const std::vector<Command> &commands() {
    static const std::vector<Command> table{
        {"adjust", "brightness and contrast, the same for all channels (adjustBrightnessAndContrast)",
         "Changes contrast first, then brightness, of every pixel in place. Values beyond -1..1\n"
         "act as -1 or 1. Brightness 0 with contrast 0 is not quite the identity: channels above\n"
         "128 come back one lower. Alpha becomes 255.",
         "kelmfilter adjust --brightness 0.1 --contrast 0.3 in.png out.png  # a little brighter, more contrast\n"
         "kelmfilter adjust --contrast -0.5 photo.jpg flat.jpg  # half the contrast\n",
         {kBrightness, kContrast}, nothingToComplete,
         [](const Settings &) { return std::string("adjustBrightnessAndContrast"); }, Forms::Picture,
         [](standinvm::Host &host, const Settings &s) {
             return std::vector<sqInt>{host.newFloat(s.brightness), host.newFloat(s.contrast)};
         },
         noReach, false, Alpha::Opaque, anySize},
        {"adjust-rgb", "brightness and contrast for each channel (adjustRBGBrightnessAndContrast)",
         "As adjust, with one brightness and one contrast each for red, green and blue.",
         "kelmfilter adjust-rgb --brightness 0.2,0,-0.2 in.png warm.png  # more red, less blue\n",
         {kRgbBrightness, kRgbContrast}, nothingToComplete,
         [](const Settings &) { return std::string("adjustRBGBrightnessAndContrast"); }, Forms::Picture,
         [](standinvm::Host &host, const Settings &s) {
             std::vector<sqInt> arguments;
             for (double value : s.rgbBrightness) arguments.push_back(host.newFloat(value));
             for (double value : s.rgbContrast) arguments.push_back(host.newFloat(value));
             return arguments;
         },
         noReach, false, Alpha::Opaque, anySize},
        {"convolve", "3x3 or 5x5 convolution (matrix3X3Multiplication, matrix5X5Multiplication)",
         "Each channel becomes (sum of weight x neighbour + bias) / koef, clamped to 0..255;\n"
         "the edges are repeated outward. Writes into a new picture of the same size; alpha 255.\n"
         "--koef and --bias, if given, replace the preset's.",
         "kelmfilter convolve --preset sharpen in.png out.png  # the named 3x3 sharpening matrix\n"
         "kelmfilter convolve --matrix \"0 -1 0 -1 5 -1 0 -1 0\" --koef 1 in.png out.png  # the same, by hand\n"
         "kelmfilter convolve --preset blur5 photos/*.jpg -o blurred  # a batch, on every core\n",
         {kMatrix, kPreset, kKoef, kBias}, completeConvolve,
         [](const Settings &s) {
             return std::string(s.matrix.size() == 25 ? "matrix5X5Multiplication" : "matrix3X3Multiplication");
         },
         Forms::PictureAndResult,
         [](standinvm::Host &host, const Settings &s) {
             return std::vector<sqInt>{host.newFloatArray(s.matrix), host.newFloat(s.koef), host.newFloat(s.bias)};
         },
         [](const Settings &s) { return s.matrix.size() == 25 ? 2 : 1; }, false, Alpha::Opaque, anySize},
        {"melt", "bright pixels sink, dark ones rise, at random (melt)",
         "Tries INTENSITY x width x height random swaps of a pixel with the one below it; a swap\n"
         "happens when the lower one is darker. 0 or less changes nothing. Pixels move across the\n"
         "whole picture, which it holds whole (4 bytes a pixel), where every other command holds\n"
         "a band of rows.",
         "kelmfilter --seed 7 melt --intensity 4 in.png out.png  # the same melt each time\n",
         {{"intensity", "N", "swap attempts per pixel, e.g. 0.5 to 20, at most 2147483647 / pixels; default 1",
           [](Settings &s, const std::string &t) { s.intensity = parseNumber("intensity", t); }}},
         nothingToComplete, [](const Settings &) { return std::string("melt"); }, Forms::Picture,
         [](standinvm::Host &host, const Settings &s) { return std::vector<sqInt>{host.newFloat(s.intensity)}; },
         noReach, true, Alpha::FromPicture, checkMeltAttempts},
        {"bwtv", "random black and white dots, white as often as a pixel is bright (oldBWTV)",
         "Each pixel becomes white with a probability equal to its luminance, else black.",
         "kelmfilter bwtv photo.jpg tv.png  # black and white dots\n"
         "kelmfilter --seed 1 bwtv frames/*.png -o tv -j 4  # a batch, four at a time, repeatable\n",
         {}, nothingToComplete, [](const Settings &) { return std::string("oldBWTV"); }, Forms::Picture, noArguments,
         noReach, false, Alpha::Opaque, anySize},
        {"colortv", "random full-on or off channels (oldColorTV)",
         "Each channel of each pixel becomes 255 with a probability of about channel / 255, else 0.",
         "kelmfilter colortv photo.jpg - | display  # to a viewer through a pipe\n",
         {}, nothingToComplete, [](const Settings &) { return std::string("oldColorTV"); }, Forms::Picture,
         noArguments, noReach, false, Alpha::Opaque, anySize},
        {"subtract", "keeps what differs from a background picture (backgroundSubstraction)",
         "Pixels whose colour distance from the background's pixel at the same place exceeds\n"
         "THRESHOLD are kept as they are; all others become transparent (0). The distance is the\n"
         "sum of the channel differences / 768, so 0 to 0.996. BG must have the picture's size.\n"
         "JPEG has no alpha: written as JPEG, the transparent pixels come out black.",
         "kelmfilter subtract --background empty.png --threshold 0.1 frame.png fg.png  # what moved\n",
         {{"background", "BG", "picture of the empty scene (required)",
           [](Settings &s, const std::string &t) {
               s.backgroundPath = t;
               s.backgroundGiven = true;
           }},
          {"threshold", "T", "distance a pixel must exceed to be kept, 0 to 1; default 0.1",
           [](Settings &s, const std::string &t) { s.threshold = parseNumber("threshold", t); }}},
         completeSubtract, [](const Settings &) { return std::string("backgroundSubstraction"); },
         Forms::PictureBackgroundAndResult,
         [](standinvm::Host &host, const Settings &s) { return std::vector<sqInt>{host.newFloat(s.threshold)}; },
         noReach, false, Alpha::FromResult, checkBackgroundSize},
        {"convert", "no filter: reads the picture and writes it again, as PNG or JPEG",
         "Calls no primitive, so it runs without the plugin. Shows what the tool reads from a\n"
         "picture: the words every filter gets.",
         "kelmfilter convert photo.jpg photo.png  # JPEG to PNG\n"
         "kelmfilter convert --format jpeg --quality 80 shots/*.png -o small  # a batch to JPEG: small/NAME.jpg\n",
         {}, nothingToComplete, none, Forms::Picture, noArguments, noReach, false, Alpha::FromPicture, anySize},
    };
    return table;
}

const Command *findCommand(const std::string &name) {
    for (const Command &command : commands())
        if (name == command.name) return &command;
    return nullptr;
}

void printCommandHelp(const Command &command) {
    std::string usage = std::string("usage: kelmfilter ") + command.name;
    for (const Option &option : command.options) usage += std::string(" [--") + option.name + " " + option.value + "]";
    std::printf("%s IN OUT\n       (or IN... -o DIR)\n\n%s.\n%s\n", usage.c_str(), command.summary, command.details);
    if (!command.options.empty()) std::printf("\noptions of %s:\n", command.name);
    for (const Option &option : command.options) {
        const std::string left = std::string("--") + option.name + " " + option.value;
        std::printf("  %-22s %s\n", left.c_str(), option.help);
        if (option.choices != nullptr) std::printf("  %-22s %s\n", "", option.choices().c_str());
    }
    std::printf("\nexamples:\n");
    const std::string examples = command.examples;
    for (size_t start = 0, end; start < examples.size(); start = end + 1) {
        end = examples.find('\n', start);
        std::printf("  %s\n", examples.substr(start, end - start).c_str());
    }
}

}  // namespace kelmfilter
