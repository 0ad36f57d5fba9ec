// SPDX-License-Identifier: MIT
#include "Options.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>

#include "Help.h"
#include "Numbers.h"
#include "OutputFile.h"
#include "ToolError.h"

namespace kelmfilter {

namespace {

// parseWholeNumber accepts only text that starts with a digit, so "-1" is refused here and does
// not wrap around to a large seed. The upper bound is 2^32 - 1, so the value fits the 32 bits of
// an unsigned int.
unsigned parseSeed(const std::string &text) {
    const auto value = parseWholeNumber(text, 4294967295ull);
    if (!value) throw ToolError(kUsage, "--seed: '" + text + "' is not a whole number from 0 to 4294967295");
    return unsigned(*value);
}

int parseQuality(const std::string &text) {
    const auto value = parseWholeNumber(text, 100);
    // parseWholeNumber's range starts at 0, so the lower bound of 1 has to be tested apart from
    // the missing value.
    if (!value || *value == 0) throw ToolError(kUsage, "--quality: '" + text + "' is not a whole number from 1 to 100");
    return int(*value);
}

int parsePngCompression(const std::string &text) {
    const auto value = parseWholeNumber(text, 9);
    // Unlike the quality, 0 is a valid level here, so only a missing value is an error.
    if (!value) throw ToolError(kUsage, "--png-compression: '" + text + "' is not a whole number from 0 to 9");
    return int(*value);
}

// A count of pixels, or WIDTHxHEIGHT.
uint64_t parseMaxPixels(const std::string &text) {
    // Without an x the text is one count. With one, the parts on either side of the first x are
    // parsed apart and multiplied: "640x480" gives 307200.
    const size_t times = text.find('x');
    std::optional<unsigned long long> value;
    if (times == std::string::npos) {
        value = parseWholeNumber(text, kMaxFormPixels);
    } else {
        // Both sides go through parseWholeNumber, so spaces around the x pass ("640 x 480"), while
        // an empty side ("640x") or a second x ("1x2x3") leaves no value and ends in the error
        // below.
        const auto width = parseWholeNumber(text.substr(0, times), kMaxFormPixels);
        const auto height = parseWholeNumber(text.substr(times + 1), kMaxFormPixels);
        if (width && height && *width * *height <= kMaxFormPixels) value = *width * *height;
    }
    // A zero side makes a product of 0, so "0x480" is refused here together with text that gave no
    // value.
    if (!value || *value == 0)
        throw ToolError(kUsage, "--max-pixels: '" + text + "' is not a count of pixels from 1 to " +
                                    std::to_string(kMaxFormPixels) + ", nor WIDTHxHEIGHT of as many");
    return *value;
}

unsigned parseJobs(const std::string &text) {
    const auto value = parseWholeNumber(text, 1024);
    if (!value || *value == 0) throw ToolError(kUsage, "-j: '" + text + "' is not a whole number from 1 to 1024");
    return unsigned(*value);
}

// The hint starts with a space because callers append it straight to their message. It points to
// the command's own help once a command has been recognised, and to the general help before that.
std::string usageHint(const Invocation &invocation) {
    return invocation.command != nullptr ? std::string(" (see kelmfilter ") + invocation.command->name + " --help)"
                                         : " (see kelmfilter --help)";
}

}  // namespace

const std::vector<Option> &globalOptions() {
    // Built once, on the first call, and kept for the life of the program, so the Option pointers
    // findOption hands out stay valid. In each entry a null name or a 0 letter means the option
    // has no such form, and a null value name means it takes no value.
    static const std::vector<Option> table{
        {"plugin", 0, "PATH",
         "the KelmFiltersPlugin.so to load (default: the one installed with kelmfilter, or the one of its build)",
         [](Settings &s, const std::string &v) {
             // An empty name can arrive as "--plugin=" or as an empty argument, and is refused
             // before it reaches the settings.
             if (v.empty()) throw ToolError(kUsage, "--plugin: the name is empty (\"\")");
             s.pluginPath = v;
         }},
        {"seed", 0, "N",
         "seeds rand() with N (0 to 4294967295) so that melt, bwtv and colortv can be repeated; without it "
         "each run differs. In a batch, the picture at place K (0 for the first IN) is seeded with N + K "
         "(modulo 2^32), so that its result depends neither on -j nor on the other pictures",
         [](Settings &s, const std::string &v) {
             s.seed = parseSeed(v);
             // The flag is kept beside the number because every value of the seed, 0 included, is
             // one a user may give.
             s.seedGiven = true;
         }},
        {"format", 0, "F",
         "png or jpeg: OUT's format where its name does not tell it (where it does, the two must agree); in "
         "a batch, the format of every output, named IN's name with the extension .png or .jpg",
         [](Settings &s, const std::string &v) { s.format = parseFormat(v); }},
        {"quality", 0, "N",
         "JPEG quality, 1 to 100; default 90 (below 90, colour is kept at half the resolution, as most "
         "cameras do); only for JPEG output",
         [](Settings &s, const std::string &v) {
             s.writing.quality = parseQuality(v);
             // checkWriteOptions reads this flag to tell a quality the user asked for from the
             // default, even when the two are equal.
             s.qualityGiven = true;
         }},
        {"png-compression", 0, "N",
         "zlib's level for PNG output, 0 (none, fastest) to 9 (smallest); default " +
             std::to_string(WriteSettings::kDefaultPngCompression) +
             ". Opaque pictures are written as RGB, others as RGBA; only for PNG output",
         [](Settings &s, const std::string &v) {
             s.writing.pngCompression = parsePngCompression(v);
             s.pngCompressionGiven = true;
         }},
        {"max-pixels", 0, "N",
         "largest picture read, in pixels (width x height, or WxH), told from its header before any memory "
         "is taken for it; default " + std::to_string(ReadLimits::kDefaultMaxPixels) +
             " (16384x16384). A picture is read, filtered and written a band of rows at a time (melt holds "
             "it whole); the message refusing one says how much memory it would take",
         [](Settings &s, const std::string &v) { s.reading.maxPixels = parseMaxPixels(v); }},
        {"accept-damaged", 0, nullptr,
         "reads a picture whose data is damaged (pixels lost or made up, as in a truncated file) as far as "
         "the decoder can, with a warning; without it such a picture fails. What a PNG lost is black; a "
         "JPEG's is what libjpeg makes of it",
         [](Settings &s, const std::string &) { s.reading.acceptDamaged = true; }},
        {nullptr, 'o', "DIR",
         "writes each IN to DIR under its own name (DIR is made if missing); a picture that fails is "
         "reported and the others are still done",
         [](Settings &s, const std::string &v) { s.outputDirectory = v; }},
        {"jobs", 'j', "N",
         "in a batch, N pictures at a time (1 to 1024), each in a worker process; default: the processors "
         "this process may run on, fewer where the pictures would not fit in the memory available (told "
         "from their headers). Messages come in IN's order. A signal that ends kelmfilter (INT, TERM, HUP) "
         "ends the workers too, and no partial file is left; a worker ended by a signal of its own fails its "
         "picture (status 1), and what it was writing is removed",
         [](Settings &s, const std::string &v) { s.jobs = parseJobs(v); }},
        {"in-place", 0, nullptr,
         "lets a batch replace its inputs (-o with the inputs' own directory); without it such a batch is "
         "refused",
         [](Settings &s, const std::string &) { s.inPlace = true; }},
        {"stop-on-error", 0, nullptr,
         "in a batch, stops at the first picture that fails and leaves the later ones alone (the pictures "
         "are then done one at a time); the closing count says how many were not run",
         [](Settings &s, const std::string &) { s.stopOnError = true; }},
        {"version", 0, nullptr, "prints the version of kelmfilter and the module name of the plugin it loads",
         [](Settings &s, const std::string &) { s.versionWanted = true; }},
        {"help", 'h', nullptr, "prints this help; after a command, that command's",
         [](Settings &s, const std::string &) { s.helpWanted = true; }},
    };
    return table;
}

namespace {

// The option an argument that starts with a dash names, and the value it carries (--name=VALUE,
// -LVALUE); nullptr for none. A command's own options come before the global ones.
const Option *findOption(const Invocation &invocation, const std::string &argument,
                         std::optional<std::string> &value) {
    const std::vector<Option> none;
    const std::vector<Option> *tables[] = {invocation.command != nullptr ? &invocation.command->options : &none,
                                           &globalOptions()};
    const bool isLong = argument.compare(0, 2, "--") == 0;
    const size_t equals = argument.find('=');
    // The name lies between the two dashes and the first equals sign: in "--quality=85" the sign
    // is at 9, so 7 characters from position 2 are taken.
    const std::string name = isLong ? argument.substr(2, equals == std::string::npos ? equals : equals - 2) : "";
    for (const std::vector<Option> *table : tables)
        for (const Option &option : *table) {
            // The null test must come first, since comparing a string with a null name is
            // undefined. Reading argument[1] relies on the caller passing only arguments of two
            // characters or more.
            if (isLong ? option.name == nullptr || name != option.name : option.letter != argument[1]) continue;
            // Only the first equals sign separates, so a value may hold others. "--plugin="
            // carries an empty value, which is not the same as none: the next argument is then not
            // consumed.
            if (isLong && equals != std::string::npos) value = argument.substr(equals + 1);
            // All that follows the letter is the value: "-j4" carries "4". Short options therefore
            // cannot be bundled, and "-hj" is unknown because -h takes no value.
            if (!isLong && argument.size() > 2) value = argument.substr(2);
            // A value is given only to an option that takes one.
            return value && option.value == nullptr ? nullptr : &option;
        }
    return nullptr;
}

}  // namespace

// Returns false when help was printed and nothing is left to do. A true return with versionWanted
// set leaves the inputs and the output unfilled, so callers must look at that flag before using
// them. Errors in use are thrown as ToolError(kUsage).
bool parseCommandLine(int argc, char **argv, Invocation &invocation) {
    std::vector<std::string> positionals;
    bool optionsEnded = false;
    Settings &settings = invocation.settings;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // A lone "-" is too short to be an option and counts as a positional, which lets it name a
        // standard stream. After "--" every argument is positional, even one that starts with a
        // dash.
        const bool isOption = !optionsEnded && argument.size() > 1 && argument[0] == '-';
        if (!isOption) {
            // The first positional is the command. Its own options are found only from here on, so
            // they must come after it, while global options may stand on either side.
            if (invocation.command == nullptr) {
                invocation.command = findCommand(argument);
                if (invocation.command == nullptr)
                    throw ToolError(kUsage, "no command " + argument + usageHint(invocation));
            } else {
                positionals.push_back(argument);
            }
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        std::optional<std::string> value;
        const Option *option = findOption(invocation, argument, value);
        if (option == nullptr) throw ToolError(kUsage, "unknown option " + argument + usageHint(invocation));
        // The next argument is taken as the value whatever it looks like, so "--seed -1" hands
        // "-1" to parseSeed instead of looking for an option of that name. Advancing i keeps it
        // from being read twice.
        if (option->value != nullptr && !value) {
            if (i + 1 >= argc) throw ToolError(kUsage, argument + " needs a value");
            value = argv[++i];
        }
        option->parse(settings, value.value_or(""));
        // Tested after each option, so help wins over whatever follows it, but an error earlier on
        // the line is still thrown first. "--help" before the command prints the overview, after
        // it the command's help.
        if (settings.helpWanted) {
            if (invocation.command != nullptr) printCommandHelp(stdout, *invocation.command, globalOptions());
            else printOverview(stdout, globalOptions());
            return false;
        }
    }

    // Must come before the checks below, as asking for the version needs neither a command nor
    // pictures.
    if (invocation.settings.versionWanted) return true;
    if (invocation.command == nullptr) {
        printOverview(stderr, globalOptions());
        throw ToolError(kUsage, "no command given");
    }
    // In a batch every positional is an input; otherwise the first is, and the output is checked later.
    const size_t inputCount = invocation.isBatch() ? positionals.size() : std::min<size_t>(positionals.size(), 1);
    for (size_t i = 0; i < inputCount; ++i)
        if (positionals[i].empty())
            throw ToolError(kUsage, std::string(invocation.isBatch() ? "an input's" : "the input's") +
                                        " name is empty (\"\")");
    if (invocation.isBatch()) {
        // Together with the count of exactly two in the other branch, this ensures that inputs[0]
        // exists when it is read below.
        if (positionals.empty()) throw ToolError(kUsage, "no input pictures" + usageHint(invocation));
        if (invocation.settings.outputDirectory->empty())
            throw ToolError(kUsage, "-o: the directory's name is empty (\"\")");
        if (*invocation.settings.outputDirectory == kStandardStream)
            throw ToolError(kUsage, "-o needs a directory; for standard output give - as OUT, with one IN");
        for (const std::string &input : positionals)
            if (input == kStandardStream)
                throw ToolError(kUsage, "standard input (-) has no name to write it under in DIR: give it as IN "
                                        "with an OUT, without -o");
        invocation.inputs = positionals;
    } else {
        if (positionals.size() != 2)
            throw ToolError(kUsage, positionals.size() < 2 ? "give an input and an output file, or inputs and -o DIR"
                                                           : "several inputs need -o DIR");
        invocation.inputs = {positionals[0]};
        invocation.outputFile = positionals[1];
    }
    // Only a single picture can get here with standard input as its IN, as a batch has already
    // refused it.
    if (invocation.inputs[0] == kStandardStream && invocation.settings.backgroundPath == kStandardStream)
        throw ToolError(kUsage, "standard input (-) can be read only once: give the picture or the background "
                                "as a file");
    // Runs last, when the whole line has been read and checked, so it sees the final settings
    // whatever the order of the options.
    invocation.command->complete(invocation.settings);
    return true;
}

// In a batch the paths come in the order of the inputs, one for each, so the same index serves
// both lists. Clashes are found here by comparing the whole batch, before any path is returned.
std::vector<std::string> outputPaths(const Invocation &invocation) {
    if (!invocation.isBatch()) {
        checkOutput(invocation.outputFile);
        return {invocation.outputFile};
    }
    std::vector<std::string> outputs;
    // Maps each output path to the input that claimed it first, so that a clash can name both.
    std::map<std::string, std::string> inputOfOutput;
    for (const std::string &input : invocation.inputs) {
        std::filesystem::path name = std::filesystem::path(input).filename();
        // --format names the outputs after it: out/a.jpg for a.png.
        const std::optional<ImageFormat> &format = invocation.settings.format;
        // Only the last extension is replaced: "a.b.png" becomes "a.b.jpg" with --format jpeg.
        // This can make inputs collide that otherwise would not, such as a.png and a.jpg.
        if (format) name = name.stem().string() + (*format == ImageFormat::Png ? ".png" : ".jpg");
        const std::string output = (std::filesystem::path(*invocation.settings.outputDirectory) / name).string();
        // emplace leaves an existing entry alone, so on a clash entry->second is still the earlier
        // input.
        const auto [entry, isNew] = inputOfOutput.emplace(output, input);
        if (!isNew) throw ToolError(kUsage, entry->second + " and " + input + " would both be written to " + output);
        std::error_code error;
        // equivalent compares the files themselves, not the spelling of their paths, so it also
        // sees through "./" and links. With the error argument it returns false instead of
        // throwing when the output does not exist yet, which is the usual case.
        if (!invocation.settings.inPlace && std::filesystem::equivalent(input, output, error))
            throw ToolError(kUsage, input + " would be replaced by its own output " + output +
                                        ": give another -o DIR, or --in-place to replace the inputs");
        outputs.push_back(output);
    }
    return outputs;
}

// Refuses a format's option only when outputs of the other format alone were recognised. A batch
// that mixes PNG and JPEG may take both options, each serving its own outputs.
void checkWriteOptions(const Invocation &invocation, const std::vector<std::string> &outputs) {
    bool anyPng = false, anyJpeg = false;
    for (const std::string &output : outputs) {
        // An output whose format cannot be told sets neither flag and is not reported here. If
        // that holds for all of them, both tests below pass.
        try {
            (outputFormatOf(output, invocation.settings.format) == ImageFormat::Png ? anyPng : anyJpeg) = true;
        } catch (const ToolError &) {
        }
    }
    const std::string what = invocation.isBatch() ? "every output is" : "OUT is";
    if (invocation.settings.qualityGiven && anyPng && !anyJpeg)
        throw ToolError(kUsage, "--quality is for JPEG, and " + what + " PNG (whose compression --png-compression sets)");
    if (invocation.settings.pngCompressionGiven && anyJpeg && !anyPng)
        throw ToolError(kUsage, "--png-compression is for PNG, and " + what + " JPEG (whose quality --quality sets)");
}

}  // namespace kelmfilter
