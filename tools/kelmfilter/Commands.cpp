// SPDX-License-Identifier: MIT
#include "Commands.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "Numbers.h"
#include "Presets.h"
#include "ToolError.h"

namespace kelmfilter {

namespace {

// melt makes (width x intensity) x height attempts, and does nothing where that is not below 2^31:
// a usage error here, naming the largest intensity that works.
void checkMeltAttempts(const Settings &s, int32_t width, int32_t height) {
    const double intensity = s.intensity;
    // The product is taken in double, so it cannot overflow an int32_t, and an intensity of 0 or
    // less passes. A picture without two rows has no pair to swap, so it passes at whatever
    // intensity. 1000x1000 at 2147.48 makes 2147480000 attempts and passes; at 2147.49 it makes
    // 2147490000 and is refused.
    if (width < 1 || height < 2 || double(width) * intensity * height < 2147483648.0) return;
    // Rounded down to two decimals, so that the intensity the message offers is itself accepted:
    // 1000x1000 gives 2147.483647, then 214748 hundredths, printed as 2147.48. Rounding to nearest
    // could name a value just over the limit.
    const double largest = std::floor(2147483647.0 / (double(width) * height) * 100.0) / 100.0;
    char text[64], given[64];
    std::snprintf(text, sizeof text, "%.2f", largest);
    // %.15g gives the number back much as it was typed, 3000 rather than 3000.00, and leaves off
    // the digits a double cannot hold exactly.
    std::snprintf(given, sizeof given, "%.15g", intensity);
    throw ToolError(kUsage, std::string("melt --intensity ") + given + " on " + std::to_string(width) + "x" +
                                std::to_string(height) + " pixels asks for more than melt's limit of 2147483647 " +
                                "swap attempts: this picture allows at most --intensity " + text);
}

// These stand in the table where a command has nothing special to do, so that a row still holds
// something to call in each place. The empty name means that there is no primitive.
std::string none(const Settings &) { return ""; }
void nothingToComplete(Settings &) {}
// 0 holds where a result row depends on the same row of the pictures alone: filterInBands then
// reads no rows around a band and carries none over. melt uses it too, though its pixels cross
// rows, because it takes the picture whole, and the reach is not asked for then.
int noReach(const Settings &) { return 0; }
void anySize(const Settings &, int32_t, int32_t) {}
// The call's frame then holds the Forms alone.
std::vector<sqInt> noArguments(standinvm::Host &, const Settings &) { return {}; }

// The background must have the picture's size; the caller puts the picture's name in front.
void checkBackgroundSize(const Settings &s, int32_t width, int32_t height) {
    // The sizes compared are those completeSubtract stored, so it must have run first. Both sides
    // have to agree because filterInBands makes the background's Form as wide as the picture and
    // reads the same number of rows from each for a band.
    if (s.backgroundWidth != width || s.backgroundHeight != height)
        throw ToolError(kBadInput, "the picture is " + std::to_string(width) + "x" + std::to_string(height) +
                                       ", the background " + inputName(s.backgroundPath) + " " +
                                       std::to_string(s.backgroundWidth) + "x" + std::to_string(s.backgroundHeight));
}

// The number is stored as parsed, with no range check here: the help of adjust says that what lies
// beyond -1..1 acts as the nearer end.
const Option kBrightness{"brightness", 0, "B", "brightness delta, -1 to 1 (one unit is 256 levels); default 0",
                         [](Settings &s, const std::string &t) { s.brightness = parseNumber("brightness", t); }};
const Option kContrast{"contrast", 0, "C", "contrast, -1 (flat grey) to 1 (factor 4); default 0",
                       [](Settings &s, const std::string &t) { s.contrast = parseNumber("contrast", t); }};
// Shares its long name with kBrightness but fills a field of its own. The two never meet, since
// each is listed by a different command; one command must not list both.
const Option kRgbBrightness{"brightness", 0, "R,G,B", "brightness delta of each channel, -1 to 1; default 0,0,0",
                            [](Settings &s, const std::string &t) { s.rgbBrightness = parseTriple("brightness", t); }};
const Option kRgbContrast{"contrast", 0, "R,G,B", "contrast of each channel, -1 to 1; default 0,0,0",
                          [](Settings &s, const std::string &t) { s.rgbContrast = parseTriple("contrast", t); }};

const Option kMatrix{"matrix", 0, "\"W...\"", "9 or 25 weights, row by row from the upper left",
                     [](Settings &s, const std::string &t) {
                         // A second --matrix replaces the first. Without the clear, two 3x3
                         // matrices would add up to 18 weights and fail the count below.
                         s.matrix.clear();
                         for (const std::string &text : splitNumberList("matrix", t)) {
                             const double weight = parseNumber("matrix", text);
                             // Tested while still a double, because converting a value beyond
                             // float's range is undefined: 1e39 is refused here, before the cast.
                             if (std::fabs(weight) > std::numeric_limits<float>::max())
                                 throw ToolError(kUsage, "--matrix: " + trimmed(text) +
                                                             " is out of range for a single-precision weight");
                             s.matrix.push_back(float(weight));
                         }
                         // The count alone tells a 3x3 matrix from a 5x5 one later on, for the
                         // primitive's name and for the reach, where whatever is not 25 is taken
                         // as 3x3. So no other count may get past this point.
                         if (s.matrix.size() != 9 && s.matrix.size() != 25)
                             throw ToolError(kUsage, "--matrix: expected 9 or 25 numbers, got " +
                                                         std::to_string(s.matrix.size()));
                     }};
// Only the name is kept; completeConvolve looks it up, so --koef and --bias may stand before or
// after it.
const Option kPreset{"preset", 0, "NAME", "a named matrix instead of --matrix (a 5 marks the 5x5 ones):",
                     [](Settings &s, const std::string &t) { s.presetName = t; }, presetNames};
const Option kKoef{"koef", 0, "K",
                   "divisor of each weighted sum; default: the preset's, or the sum of the weights (1 where "
                   "they sum to 0)",
                   [](Settings &s, const std::string &t) {
                       // The flag is needed because no value of koef can itself mean "not given":
                       // completeConvolve puts its default in place of the number unless the flag
                       // is set.
                       s.koef = parseNumber("koef", t);
                       s.koefGiven = true;
                   }};
const Option kBias{"bias", 0, "B", "added to each weighted sum before the division; default: the preset's, or 0",
                   [](Settings &s, const std::string &t) {
                       // As with koef: --bias 0 must be able to override a preset whose bias is
                       // not 0, which a test of the value could not tell from no option at all.
                       s.bias = parseNumber("bias", t);
                       s.biasGiven = true;
                   }};

// Settles matrix, koef and bias, and needs all options parsed, since the defaults depend on which
// matrix was chosen. Run it once per Settings: for a preset it fills s.matrix, and a second run
// would then find both a preset and a matrix and refuse them.
void completeConvolve(Settings &s) {
    if (!s.presetName.empty() && !s.matrix.empty())
        throw ToolError(kUsage, "convolve: give either --matrix or --preset, not both");
    if (s.presetName.empty() && s.matrix.empty()) throw ToolError(kUsage, "convolve: give either --matrix or --preset");
    double koef = 0.0, bias = 0.0;
    if (!s.presetName.empty()) {
        const Preset *chosen = findPreset(s.presetName);
        if (chosen == nullptr)
            throw ToolError(kUsage, "--preset: no preset " + s.presetName + " (there are " + presetNames() + ")");
        // From here on a preset is like a typed matrix: the primitive's name, its arguments and
        // the reach look at s.matrix, not at the preset's name.
        s.matrix = chosen->matrix;
        koef = chosen->koef;
        bias = chosen->bias;
    } else {
        // A plain matrix keeps the brightness of flat areas; one whose weights cancel is not divided.
        for (float weight : s.matrix) koef += weight;
        // The sharpening weights 0 -1 0 -1 5 -1 0 -1 0 sum to 1 and keep that divisor; an edge
        // matrix of eight -1 around an 8 sums to 0 and gets 1, which avoids a division by zero.
        if (koef == 0.0) koef = 1.0;
    }
    // Each is defaulted by itself, so a preset with --koef 2 alone keeps the preset's bias.
    if (!s.koefGiven) s.koef = koef;
    if (!s.biasGiven) s.bias = bias;
}

// The background's header is read once, so that a background that cannot be used fails before
// any picture; one that cannot be read again is read whole.
void completeSubtract(Settings &s) {
    // The flag tells a missing option from one given with an empty name, so each gets its own
    // message.
    if (!s.backgroundGiven) throw ToolError(kUsage, "subtract: --background BG is required");
    if (s.backgroundPath.empty()) throw ToolError(kUsage, "--background: the name is empty");
    const std::unique_ptr<PictureReader> background = openPicture(s.backgroundPath, s.reading);
    // Kept for checkBackgroundSize, which compares them with a picture's size without opening the
    // background again.
    s.backgroundWidth = background->width();
    s.backgroundHeight = background->height();
    if (background->canBeReadAgain()) return;
    // The rows are read on from the same reader, whose header has already been taken from the
    // source; opening the source anew would not bring that back.
    s.heldBackground = readWhole(*background);
}

}  // namespace

// One row per command, filled by position in the order of Command's members: name, summary, help,
// examples, options, completion, primitive's name, Forms, arguments, reach, whether the picture is
// held whole, alpha, size check. A new member or command must keep to that order. Completion has
// to come before the functions that take Settings, as they read what it settles.
const std::vector<Command> &commands() {
    // Built at the first call and constant afterwards, so the pointers findCommand gives stay good
    // until the program ends.
    static const std::vector<Command> table{
        {"adjust", "brightness and contrast, the same for all channels (adjustBrightnessAndContrast)",
         "Changes contrast first, then brightness, of every pixel in place. Values beyond -1..1 "
         "act as -1 or 1. Brightness 0 with contrast 0 is not quite the identity: channels above "
         "128 come back one lower. Alpha becomes 255.",
         "kelmfilter adjust --brightness 0.1 --contrast 0.3 in.png out.png  # a little brighter, more contrast\n"
         "kelmfilter adjust --contrast -0.5 photo.jpg flat.jpg  # half the contrast\n",
         {kBrightness, kContrast}, nothingToComplete,
         [](const Settings &) { return std::string("adjustBrightnessAndContrast"); }, Forms::Picture,
         [](standinvm::Host &host, const Settings &s) {
             // The primitive takes its arguments by place, after the Forms that BandForms::frame
             // puts first, so the order here is part of the call: brightness, then contrast.
             return std::vector<sqInt>{host.newFloat(s.brightness), host.newFloat(s.contrast)};
         },
         noReach, false, Alpha::Opaque, anySize},
        {"adjust-rgb", "brightness and contrast for each channel (adjustRBGBrightnessAndContrast)",
         "As adjust, with one brightness and one contrast each for red, green and blue.",
         "kelmfilter adjust-rgb --brightness 0.2,0,-0.2 in.png warm.png  # more red, less blue\n",
         {kRgbBrightness, kRgbContrast}, nothingToComplete,
         [](const Settings &) { return std::string("adjustRBGBrightnessAndContrast"); }, Forms::Picture,
         [](standinvm::Host &host, const Settings &s) {
             // Six floats, the three brightnesses before the three contrasts, each in the order
             // red, green, blue. --brightness 0.2,0,-0.2 alone gives 0.2, 0, -0.2, 0, 0, 0.
             std::vector<sqInt> arguments;
             for (double value : s.rgbBrightness) arguments.push_back(host.newFloat(value));
             for (double value : s.rgbContrast) arguments.push_back(host.newFloat(value));
             return arguments;
         },
         noReach, false, Alpha::Opaque, anySize},
        {"convolve", "3x3 or 5x5 convolution (matrix3X3Multiplication, matrix5X5Multiplication)",
         "Each channel becomes (sum of weight x neighbour + bias) / koef, clamped to 0..255; "
         "the edges are repeated outward. Writes into a new picture of the same size; alpha 255. "
         "--koef and --bias, if given, replace the preset's.",
         "kelmfilter convolve --preset sharpen in.png out.png  # the named 3x3 sharpening matrix\n"
         "kelmfilter convolve --matrix \"0 -1 0 -1 5 -1 0 -1 0\" --koef 1 a.png b.png  # the same, by hand\n"
         "kelmfilter convolve --preset blur5 photos/*.jpg -o blurred  # a batch, on every core\n",
         {kMatrix, kPreset, kKoef, kBias}, completeConvolve,
         [](const Settings &s) {
             // Right only after completeConvolve: until then a preset's matrix is still empty, and
             // a 5x5 one would be given the 3x3 name.
             return std::string(s.matrix.size() == 25 ? "matrix5X5Multiplication" : "matrix3X3Multiplication");
         },
         Forms::PictureAndResult,
         [](standinvm::Host &host, const Settings &s) {
             // koef and bias are the settled ones, whether typed, from the preset or worked out
             // from the weights.
             return std::vector<sqInt>{host.newFloatArray(s.matrix), host.newFloat(s.koef), host.newFloat(s.bias)};
         },
         [](const Settings &s) { return s.matrix.size() == 25 ? 2 : 1; }, false, Alpha::Opaque, anySize},
        {"melt", "bright pixels sink, dark ones rise, at random (melt)",
         "Tries INTENSITY x width x height random swaps of a pixel with the one below it; a swap "
         "happens when the lower one is darker. 0 or less changes nothing. Pixels move across the "
         "whole picture, which it holds whole (4 bytes a pixel), where every other command holds "
         "a band of rows.",
         "kelmfilter --seed 7 melt --intensity 4 in.png out.png  # the same melt each time\n",
         {{"intensity", 0, "N", "swap attempts per pixel, e.g. 0.5 to 20, at most 2147483647 / pixels; default 1",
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
         "Pixels whose colour distance from the background's pixel at the same place exceeds "
         "THRESHOLD are kept as they are; all others become transparent (0). The distance is the "
         "sum of the channel differences / 768, so 0 to 0.996. BG must have the picture's size. "
         "JPEG has no alpha: written as JPEG, the transparent pixels come out black.",
         "kelmfilter subtract --background empty.png --threshold 0.1 a.png b.png  # what moved\n",
         {{"background", 0, "BG", "picture of the empty scene (required)",
           [](Settings &s, const std::string &t) {
               // The picture is not opened yet: completeSubtract does that, as it needs s.reading
               // as well.
               s.backgroundPath = t;
               s.backgroundGiven = true;
           }},
          {"threshold", 0, "T", "distance a pixel must exceed to be kept, 0 to 1; default 0.1",
           [](Settings &s, const std::string &t) { s.threshold = parseNumber("threshold", t); }}},
         completeSubtract, [](const Settings &) { return std::string("backgroundSubstraction"); },
         Forms::PictureBackgroundAndResult,
         [](standinvm::Host &host, const Settings &s) { return std::vector<sqInt>{host.newFloat(s.threshold)}; },
         noReach, false, Alpha::FromResult, checkBackgroundSize},
        {"convert", "no filter: reads the picture and writes it again, as PNG or JPEG",
         "Calls no primitive, so it runs without the plugin. Shows what the tool reads from a "
         "picture: the words every filter gets.",
         "kelmfilter convert photo.jpg photo.png  # JPEG to PNG\n"
         "kelmfilter convert --format jpeg --quality 80 shots/*.png -o small  # a batch to JPEG: small/NAME.jpg\n",
         {}, nothingToComplete, none, Forms::Picture, noArguments, noReach, false, Alpha::FromPicture, anySize},
    };
    return table;
}

// Matches the whole name exactly, with no abbreviations, and answers nullptr for an unknown one,
// which the caller must test for. The pointer is into the table and is not to be deleted.
const Command *findCommand(const std::string &name) {
    for (const Command &command : commands())
        if (name == command.name) return &command;
    return nullptr;
}

}  // namespace kelmfilter
