// SPDX-License-Identifier: MIT
#include "Options.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "OutputFile.h"
#include "ToolError.h"

namespace kelmfilter {

namespace {

void printGlobalOptions(FILE *stream) {
    std::fprintf(stream,
                 "  --plugin PATH  the KelmFiltersPlugin.so to load (default: the one installed with\n"
                 "                 kelmfilter, or the one of its build)\n"
                 "  --seed N       seeds rand() with N (0 to 4294967295) so that melt, bwtv and colortv\n"
                 "                 can be repeated; without it each run differs. In a batch, the picture\n"
                 "                 at place K (0 for the first IN) is seeded with N + K (modulo 2^32),\n"
                 "                 so that its result depends neither on -j nor on the other pictures\n"
                 "  --format F     png or jpeg: OUT's format where its name does not tell it (where it\n"
                 "                 does, the two must agree); in a batch, the format of every output,\n"
                 "                 named IN's name with the extension .png or .jpg\n"
                 "  --quality N    JPEG quality, 1 to 100; default 90 (below 90, colour is kept at half\n"
                 "                 the resolution, as most cameras do); only for JPEG output\n"
                 "  --png-compression N  zlib's level for PNG output, 0 (none, fastest) to 9\n"
                 "                       (smallest); default %d. Opaque pictures are written as RGB,\n"
                 "                       others as RGBA; only for PNG output\n"
                 "  --max-pixels N  largest picture read, in pixels (width x height, or WxH), told\n"
                 "                  from its header before any memory is taken for it; default\n"
                 "                  %llu (16384x16384). A picture is read, filtered and\n"
                 "                  written a band of rows at a time (melt holds it whole); the\n"
                 "                  message refusing one says how much memory it would take\n"
                 "  --accept-damaged  reads a picture whose data is damaged (pixels lost or made\n"
                 "                    up, as in a truncated file) as far as the decoder can, with a\n"
                 "                    warning; without it such a picture fails. What a PNG lost is\n"
                 "                    black; a JPEG's is what libjpeg makes of it\n"
                 "  -o DIR         writes each IN to DIR under its own name (DIR is made if missing);\n"
                 "                 a picture that fails is reported and the others are still done\n"
                 "  -j N, --jobs N  in a batch, N pictures at a time (1 to 1024), each in a worker\n"
                 "                 process; default: the processors this process may run on, fewer\n"
                 "                 where the pictures would not fit in the memory available (told\n"
                 "                 from their headers). Messages come in IN's order. A signal that\n"
                 "                 ends kelmfilter (INT, TERM, HUP) ends the workers too, and no\n"
                 "                 partial file is left\n"
                 "  --in-place     lets a batch replace its inputs (-o with the inputs' own directory);\n"
                 "                 without it such a batch is refused\n"
                 "  --stop-on-error  in a batch, stops at the first picture that fails and leaves\n"
                 "                   the later ones alone (the pictures are then done one at a time)\n"
                 "  --version      prints the version of kelmfilter and the module name of the plugin\n"
                 "                 it loads\n",
                 WriteSettings::kDefaultPngCompression, static_cast<unsigned long long>(ReadLimits::kDefaultMaxPixels));
}

void printOverview(FILE *stream) {
    std::fprintf(stream,
                 "usage: kelmfilter [--plugin PATH] [--seed N] COMMAND [OPTIONS] IN OUT\n"
                 "       kelmfilter [--plugin PATH] [--seed N] COMMAND [OPTIONS] IN... -o DIR [-j N]\n"
                 "       kelmfilter COMMAND --help\n"
                 "       kelmfilter [--plugin PATH] --version\n\n"
                 "Runs a filter of KelmFiltersPlugin on PNG or JPEG pictures and writes PNG (RGB, or\n"
                 "RGBA where a pixel is not opaque) or JPEG. IN or OUT - is standard input or output:\n"
                 "kelmfilter bwtv - - < a.png > b.png. Damaged data (pixels lost or made up) and\n"
                 "pictures past --max-pixels are refused; a batch (-o DIR) runs on every processor.\n"
                 "An input's format is told from its content; an EXIF orientation is ignored (the\n"
                 "pixels are taken as stored). OUT's format is told from its name (.png, .jpg, .jpeg),\n"
                 "and is PNG for -, a device or a FIFO unless --format says otherwise. JPEG has no\n"
                 "alpha: it is left out. OUT is replaced whole or not at all; a symbolic link stays a\n"
                 "link to the new picture, a device or a FIFO is written into.\n\n"
                 "commands:\n");
    for (const Command &command : commands()) std::fprintf(stream, "  %-11s %s\n", command.name, command.summary);
    std::fprintf(stream, "\noptions:\n");
    printGlobalOptions(stream);
    std::fprintf(stream,
                 "\n"
                 "exit status: 0 done, 1 a file could not be read or written (or there was not\n"
                 "enough memory for it), 2 a bad command line, 3 the plugin could not be loaded or\n"
                 "a primitive failed; for a batch with failures, that of the first.\n");
}

// A whole number from 0 to `maximum` (spaces around it allowed, as around any number), or nullopt.
std::optional<unsigned long long> parseWholeNumber(const std::string &given, unsigned long long maximum) {
    const std::string text = trimmed(given);
    char *end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    if (text.empty() || text[0] < '0' || text[0] > '9' || *end != '\0' || value > maximum) return std::nullopt;
    return value;
}

unsigned parseSeed(const std::string &text) {
    const auto value = parseWholeNumber(text, 4294967295ull);
    if (!value) throw ToolError(kUsage, "--seed: '" + text + "' is not a whole number from 0 to 4294967295");
    return unsigned(*value);
}

int parseQuality(const std::string &text) {
    const auto value = parseWholeNumber(text, 100);
    if (!value || *value == 0) throw ToolError(kUsage, "--quality: '" + text + "' is not a whole number from 1 to 100");
    return int(*value);
}

int parsePngCompression(const std::string &text) {
    const auto value = parseWholeNumber(text, 9);
    if (!value) throw ToolError(kUsage, "--png-compression: '" + text + "' is not a whole number from 0 to 9");
    return int(*value);
}

// A count of pixels, or WIDTHxHEIGHT.
uint64_t parseMaxPixels(const std::string &text) {
    const size_t times = text.find('x');
    std::optional<unsigned long long> value;
    if (times == std::string::npos) {
        value = parseWholeNumber(text, kMaxFormPixels);
    } else {
        const auto width = parseWholeNumber(text.substr(0, times), kMaxFormPixels);
        const auto height = parseWholeNumber(text.substr(times + 1), kMaxFormPixels);
        if (width && height && *width * *height <= kMaxFormPixels) value = *width * *height;
    }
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

std::string usageHint(const Invocation &invocation) {
    return invocation.command != nullptr ? std::string(" (see kelmfilter ") + invocation.command->name + " --help)"
                                         : " (see kelmfilter --help)";
}

}  // namespace

bool parseCommandLine(int argc, char **argv, Invocation &invocation) {
    std::vector<std::string> positionals;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool isOption = !optionsEnded && argument.size() > 1 && argument[0] == '-';
        if (!isOption) {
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
        if (argument == "--version") {
            invocation.versionWanted = true;
            continue;
        }
        if (argument == "--stop-on-error") {
            invocation.stopOnError = true;
            continue;
        }
        if (argument == "--in-place") {
            invocation.inPlace = true;
            continue;
        }
        if (argument == "--accept-damaged") {
            invocation.settings.reading.acceptDamaged = true;
            continue;
        }
        if (argument == "-h" || argument == "--help") {
            if (invocation.command != nullptr) {
                printCommandHelp(*invocation.command);
                std::printf("\nglobal options:\n");
                printGlobalOptions(stdout);
            } else {
                printOverview(stdout);
            }
            return false;
        }
        // --name VALUE or --name=VALUE; -o DIR.
        std::string name, value;
        bool hasValue = false;
        if (argument == "-o" || argument == "-j") {
            name = argument.substr(1);
        } else if (argument.compare(0, 2, "-j") == 0) {
            name = "j";
            value = argument.substr(2);
            hasValue = true;
        } else if (argument.compare(0, 2, "--") == 0) {
            const size_t equals = argument.find('=');
            name = argument.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
            if (equals != std::string::npos) {
                value = argument.substr(equals + 1);
                hasValue = true;
            }
        } else {
            throw ToolError(kUsage, "unknown option " + argument + usageHint(invocation));
        }
        const Option *commandOption = nullptr;
        if (invocation.command != nullptr)
            for (const Option &option : invocation.command->options)
                if (name == option.name) commandOption = &option;
        static const std::vector<std::string> globalOptions{"o", "j", "jobs", "plugin", "seed", "format", "quality",
                                                            "png-compression", "max-pixels"};
        if (commandOption == nullptr && std::find(globalOptions.begin(), globalOptions.end(), name) == globalOptions.end())
            throw ToolError(kUsage, "unknown option " + argument + usageHint(invocation));
        if (!hasValue) {
            if (i + 1 >= argc) throw ToolError(kUsage, argument + " needs a value");
            value = argv[++i];
        }
        if (commandOption != nullptr) commandOption->parse(invocation.settings, value);
        else if (name == "o") invocation.outputDirectory = value;
        else if (name == "plugin") {
            if (value.empty()) throw ToolError(kUsage, "--plugin: the name is empty (\"\")");
            invocation.pluginPath = value;
        }
        else if (name == "format") invocation.format = parseFormat(value);
        else if (name == "quality") {
            invocation.writing.quality = parseQuality(value);
            invocation.qualityGiven = true;
        } else if (name == "png-compression") {
            invocation.writing.pngCompression = parsePngCompression(value);
            invocation.pngCompressionGiven = true;
        } else if (name == "max-pixels") invocation.settings.reading.maxPixels = parseMaxPixels(value);
        else if (name == "j" || name == "jobs") invocation.jobs = parseJobs(value);
        else {
            invocation.seed = parseSeed(value);
            invocation.seedGiven = true;
        }
    }

    if (invocation.versionWanted) return true;
    if (invocation.command == nullptr) {
        printOverview(stderr);
        throw ToolError(kUsage, "no command given");
    }
    // In a batch every positional is an input; otherwise the first is, and the output is checked later.
    const size_t inputCount = invocation.isBatch() ? positionals.size() : std::min<size_t>(positionals.size(), 1);
    for (size_t i = 0; i < inputCount; ++i)
        if (positionals[i].empty())
            throw ToolError(kUsage, std::string(invocation.isBatch() ? "an input's" : "the input's") +
                                        " name is empty (\"\")");
    if (invocation.isBatch()) {
        if (positionals.empty()) throw ToolError(kUsage, "no input pictures" + usageHint(invocation));
        if (invocation.outputDirectory->empty()) throw ToolError(kUsage, "-o: the directory's name is empty (\"\")");
        if (*invocation.outputDirectory == kStandardStream)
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
    if (invocation.inputs[0] == kStandardStream && invocation.settings.backgroundPath == kStandardStream)
        throw ToolError(kUsage, "standard input (-) can be read only once: give the picture or the background "
                                "as a file");
    invocation.command->complete(invocation.settings);
    return true;
}

std::vector<std::string> outputPaths(const Invocation &invocation) {
    if (!invocation.isBatch()) {
        checkOutput(invocation.outputFile);
        return {invocation.outputFile};
    }
    std::vector<std::string> outputs;
    std::map<std::string, std::string> inputOfOutput;
    for (const std::string &input : invocation.inputs) {
        std::filesystem::path name = std::filesystem::path(input).filename();
        // --format names the outputs after it: out/a.jpg for a.png.
        if (invocation.format) name = name.stem().string() + (*invocation.format == ImageFormat::Png ? ".png" : ".jpg");
        const std::string output = (std::filesystem::path(*invocation.outputDirectory) / name).string();
        const auto [entry, isNew] = inputOfOutput.emplace(output, input);
        if (!isNew) throw ToolError(kUsage, entry->second + " and " + input + " would both be written to " + output);
        std::error_code error;
        if (!invocation.inPlace && std::filesystem::equivalent(input, output, error))
            throw ToolError(kUsage, input + " would be replaced by its own output " + output +
                                        ": give another -o DIR, or --in-place to replace the inputs");
        outputs.push_back(output);
    }
    return outputs;
}

// --quality and --png-compression set one format each: given where no output has it, they are a
// mistake. Outputs whose format cannot be told fail later, each on its own.
void checkWriteOptions(const Invocation &invocation, const std::vector<std::string> &outputs) {
    bool anyPng = false, anyJpeg = false;
    for (const std::string &output : outputs) {
        try {
            (outputFormatOf(output, invocation.format) == ImageFormat::Png ? anyPng : anyJpeg) = true;
        } catch (const ToolError &) {
        }
    }
    const std::string what = invocation.isBatch() ? "every output is" : "OUT is";
    if (invocation.qualityGiven && anyPng && !anyJpeg)
        throw ToolError(kUsage, "--quality is for JPEG, and " + what + " PNG (whose compression --png-compression sets)");
    if (invocation.pngCompressionGiven && anyJpeg && !anyPng)
        throw ToolError(kUsage, "--png-compression is for PNG, and " + what + " JPEG (whose quality --quality sets)");
}


}  // namespace kelmfilter
