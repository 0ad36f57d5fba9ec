// SPDX-License-Identifier: MIT
// kelmfilter: runs the plugin's filters on PNG and JPEG files, through the shared library as a VM
// loads it.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "Commands.h"
#include "ImageFile.h"
#include "OutputFile.h"
#include "PluginLibrary.h"
#include "ToolError.h"

namespace kelmfilter {
namespace {

struct Invocation {
    std::string pluginPath;
    bool versionWanted = false;
    bool seedGiven = false;
    unsigned seed = 0;
    const Command *command = nullptr;
    Settings settings;
    std::vector<std::string> inputs;
    std::string outputFile;
    std::string outputDirectory;  // a batch when not empty
    std::optional<ImageFormat> format;
    int quality = 90;
    bool stopOnError = false;
};

void printOverview(FILE *stream) {
    std::fprintf(stream,
                 "usage: kelmfilter [--plugin PATH] [--seed N] COMMAND [OPTIONS] IN OUT\n"
                 "       kelmfilter [--plugin PATH] [--seed N] COMMAND [OPTIONS] IN... -o DIR\n"
                 "       kelmfilter COMMAND --help\n"
                 "       kelmfilter [--plugin PATH] --version\n\n"
                 "Runs a filter of KelmFiltersPlugin on PNG or JPEG pictures and writes PNG (RGBA) or\n"
                 "JPEG. IN or OUT - is standard input or output: kelmfilter bwtv - - < a.png > b.png.\n"
                 "An input's format is told from its content; an EXIF orientation is ignored (the\n"
                 "pixels are taken as stored). OUT's format is told from its name (.png, .jpg, .jpeg),\n"
                 "and is PNG for -, a device or a FIFO unless --format says otherwise. JPEG has no\n"
                 "alpha: it is left out. OUT is replaced whole or not at all; a symbolic link stays a\n"
                 "link to the new picture, a device or a FIFO is written into.\n\n"
                 "commands:\n");
    for (const Command &command : commands()) std::fprintf(stream, "  %-11s %s\n", command.name, command.summary);
    std::fprintf(stream,
                 "\noptions:\n"
                 "  --plugin PATH  the KelmFiltersPlugin.so to load (default: the one installed with\n"
                 "                 kelmfilter, or the one of its build)\n"
                 "  --seed N       seeds rand() with N (0 to 4294967295) so that melt, bwtv and colortv\n"
                 "                 can be repeated; without it each run differs\n"
                 "  --format F     png or jpeg: OUT's format where its name does not tell it (where it\n"
                 "                 does, the two must agree)\n"
                 "  --quality N    JPEG quality, 1 to 100; default 90 (below 90, colour is kept at half\n"
                 "                 the resolution, as most cameras do)\n"
                 "  -o DIR         writes each IN to DIR under its own name (DIR is made if missing);\n"
                 "                 a picture that fails is reported and the others are still done\n"
                 "  --stop-on-error  in a batch, stops at the first picture that fails\n"
                 "  --version      prints the version of kelmfilter and the module name of the plugin\n"
                 "                 it loads\n\n"
                 "exit status: 0 done, 1 a file could not be read or written, 2 a bad command line,\n"
                 "3 the plugin could not be loaded or a primitive failed; for a batch with failures,\n"
                 "that of the first.\n");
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

std::string usageHint(const Invocation &invocation) {
    return invocation.command != nullptr ? std::string(" (see kelmfilter ") + invocation.command->name + " --help)"
                                         : " (see kelmfilter --help)";
}

// Answers false when the invocation only asked for help, which has been printed.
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
        if (argument == "-h" || argument == "--help") {
            if (invocation.command != nullptr) printCommandHelp(*invocation.command);
            else printOverview(stdout);
            return false;
        }
        // --name VALUE or --name=VALUE; -o DIR.
        std::string name, value;
        bool hasValue = false;
        if (argument == "-o") {
            name = "o";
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
        if (commandOption == nullptr && name != "o" && name != "plugin" && name != "seed" && name != "format" &&
            name != "quality")
            throw ToolError(kUsage, "unknown option " + argument + usageHint(invocation));
        if (!hasValue) {
            if (i + 1 >= argc) throw ToolError(kUsage, argument + " needs a value");
            value = argv[++i];
        }
        if (commandOption != nullptr) commandOption->parse(invocation.settings, value);
        else if (name == "o") invocation.outputDirectory = value;
        else if (name == "plugin") invocation.pluginPath = value;
        else if (name == "format") invocation.format = parseFormat(value);
        else if (name == "quality") invocation.quality = parseQuality(value);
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
    if (!invocation.outputDirectory.empty()) {
        if (positionals.empty()) throw ToolError(kUsage, "no input pictures" + usageHint(invocation));
        if (invocation.outputDirectory == kStandardStream)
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

// Where each input is written: the second positional, or DIR/<the input's name>.
std::vector<std::string> outputPaths(const Invocation &invocation) {
    if (invocation.outputDirectory.empty()) {
        checkOutput(invocation.outputFile);
        return {invocation.outputFile};
    }
    std::vector<std::string> outputs;
    std::map<std::string, std::string> inputOfOutput;
    for (const std::string &input : invocation.inputs) {
        const std::string output =
            (std::filesystem::path(invocation.outputDirectory) / std::filesystem::path(input).filename()).string();
        const auto [entry, isNew] = inputOfOutput.emplace(output, input);
        if (!isNew) throw ToolError(kUsage, entry->second + " and " + input + " would both be written to " + output);
        outputs.push_back(output);
    }
    std::error_code error;
    std::filesystem::create_directories(invocation.outputDirectory, error);
    if (error) throw ToolError(kBadInput, invocation.outputDirectory + ": cannot make the directory: " + error.message());
    return outputs;
}

// A one-line bar on stderr, redrawn in place; only when stderr is a terminal.
class ProgressBar {
public:
    explicit ProgressBar(bool wanted) : enabled_(wanted && isatty(STDERR_FILENO)) {}
    void show(size_t done, size_t total, const std::string &name) {
        if (!enabled_) return;
        const int width = 30, filled = int(done * width / total);
        std::fprintf(stderr, "\r[%s%s] %zu/%zu %.40s\033[K", std::string(filled, '#').c_str(),
                     std::string(width - filled, '.').c_str(), done, total, name.c_str());
        std::fflush(stderr);
    }
    void clear() {
        if (enabled_) std::fprintf(stderr, "\r\033[K");
    }

private:
    bool enabled_;
};

std::string pluginPathOf(const Invocation &invocation) {
    return invocation.pluginPath.empty() ? PluginLibrary::locateFromExecutable() : invocation.pluginPath;
}

// The version, then the plugin's own name for itself: which build of the filters this tool runs.
int printVersion(const Invocation &invocation) {
    std::printf("kelmfilter %s\n", KELM_VERSION);
    std::fflush(stdout);
    standinvm::Host host;
    const PluginLibrary plugin(pluginPathOf(invocation), host);
    std::printf("plugin: %s, loaded from %s\n", plugin.moduleName().c_str(), plugin.path().c_str());
    return kSuccess;
}

// Reads, filters and writes one picture; answers its megapixels. Every error names the input:
// the messages of reading and writing do, the others get its name in front (in a batch, a write
// error too, which names only the output).
double processPicture(Invocation &invocation, standinvm::Host &host, PrimitiveCall &call,
                      const std::string &input, const std::string &output, bool isBatch) {
    const Command &command = *invocation.command;
    const std::string name = inputName(input);
    auto naming = [&](const ToolError &error) { return ToolError(error.status(), name + ": " + error.what()); };
    ImageFormat format;
    try {
        format = outputFormatOf(output, invocation.format);
    } catch (const ToolError &error) {
        throw naming(error);
    }
    Picture picture = readPicture(input);
    const sqInt form = host.newForm32(picture.width, picture.height, picture.words);
    std::vector<uint32_t>().swap(picture.words);  // the Form holds the words now
    struct Release {
        standinvm::Host &host;
        sqInt form, result;
        ~Release() {
            if (result != 0 && result != form) host.release(host.bitsOf(result));
            host.release(host.bitsOf(form));
        }
    } release{host, form, 0};
    try {
        release.result = command.apply(&call, invocation.settings, form, picture);
    } catch (const ToolError &error) {
        throw naming(error);
    }
    try {
        writePicture(output, format, invocation.quality, picture.width, picture.height,
                     host.wordsPtr(host.bitsOf(release.result)));
    } catch (const ToolError &error) {
        if (isBatch) throw naming(error);
        throw;
    }
    return double(picture.width) * picture.height / 1e6;
}

int run(int argc, char **argv) {
    Invocation invocation;
    if (!parseCommandLine(argc, argv, invocation)) return kSuccess;
    if (invocation.versionWanted) return printVersion(invocation);
    const std::vector<std::string> outputs = outputPaths(invocation);
    const bool isBatch = !invocation.outputDirectory.empty();
    // A single output's name is checked before any work; in a batch, a name that does not tell
    // the format fails that picture alone.
    if (!isBatch) outputFormatOf(outputs[0], invocation.format);
    const Command &command = *invocation.command;

    standinvm::Host host;
    const std::string primitiveName = command.primitiveName(invocation.settings);
    // A command that calls no primitive (convert) needs no plugin.
    std::optional<PluginLibrary> plugin;
    if (!primitiveName.empty())
        plugin.emplace(pluginPathOf(invocation), host);
    PrimitiveCall call(host, plugin ? plugin->primitive(primitiveName) : nullptr, primitiveName);
    // The plugin never seeds rand(); a VM may. Unseeded, every run would repeat the same effect.
    std::srand(invocation.seedGiven ? invocation.seed : std::random_device()());

    ProgressBar progress(isBatch);
    double megapixels = 0.0;
    size_t done = 0, failed = 0;
    int status = kSuccess;
    for (size_t i = 0; i < invocation.inputs.size(); ++i) {
        const std::string &input = invocation.inputs[i];
        progress.show(i, invocation.inputs.size(), std::filesystem::path(input).filename().string());
        std::optional<ToolError> failure;
        try {
            megapixels += processPicture(invocation, host, call, input, outputs[i], isBatch);
            ++done;
        } catch (const ToolError &error) {
            failure = error;
        } catch (const std::bad_alloc &) {
            failure = ToolError(kBadInput, inputName(input) + ": out of memory");
        }
        if (!failure) continue;
        progress.clear();  // so that the message starts a clean line
        // A single picture, or a batch told to stop: what was written so far is complete.
        if (!isBatch || invocation.stopOnError) throw *failure;
        std::fprintf(stderr, "kelmfilter: %s\n", failure->what());
        if (failed++ == 0) status = failure->status();
    }
    progress.clear();

    if (isBatch) {
        std::printf("kelmfilter: %zu picture%s done", done, done == 1 ? "" : "s");
        if (failed > 0) std::printf(", %zu failed", failed);
        std::printf(", %.2f megapixels", megapixels);
        if (primitiveName.empty()) std::printf(", no filter\n");
        else if (call.seconds() > 0.0)
            std::printf(", %.3f s in %s, %.1f megapixels/s\n", call.seconds(), primitiveName.c_str(),
                        megapixels / call.seconds());
        else std::printf(", too fast to time\n");
    }
    return status;
}

}  // namespace
}  // namespace kelmfilter

int main(int argc, char **argv) {
    try {
        return kelmfilter::run(argc, argv);
    } catch (const kelmfilter::ToolError &error) {
        std::fprintf(stderr, "kelmfilter: %s\n", error.what());
        return error.status();
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "kelmfilter: out of memory\n");
        return kelmfilter::kBadInput;
    }
}
