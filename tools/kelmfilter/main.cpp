// kelmfilter: runs the plugin's filters on PNG files, through the shared library as a VM loads it.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "Commands.h"
#include "PluginLibrary.h"
#include "PngFile.h"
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
};

void printOverview(FILE *stream) {
    std::fprintf(stream,
                 "usage: kelmfilter [--plugin PATH] [--seed N] COMMAND [OPTIONS] IN OUT\n"
                 "       kelmfilter [--plugin PATH] [--seed N] COMMAND [OPTIONS] IN... -o DIR\n"
                 "       kelmfilter COMMAND --help\n"
                 "       kelmfilter [--plugin PATH] --version\n\n"
                 "Runs a filter of KelmFiltersPlugin on PNG pictures and writes RGBA PNGs.\n\n"
                 "commands:\n");
    for (const Command &command : commands()) std::fprintf(stream, "  %-11s %s\n", command.name, command.summary);
    std::fprintf(stream,
                 "\noptions:\n"
                 "  --plugin PATH  the KelmFiltersPlugin.so to load (default: the one installed with\n"
                 "                 kelmfilter, or the one of its build)\n"
                 "  --seed N       seeds rand() with N (0 to 4294967295) so that melt, bwtv and colortv\n"
                 "                 can be repeated; without it each run differs\n"
                 "  -o DIR         writes each IN to DIR under its own name (DIR is made if missing)\n"
                 "  --version      prints the version of kelmfilter and the module name of the plugin\n"
                 "                 it loads\n\n"
                 "exit status: 0 done, 1 a file could not be read or written, 2 a bad command line,\n"
                 "3 the plugin could not be loaded or a primitive failed.\n");
}

unsigned parseSeed(const std::string &text) {
    char *end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    if (text.empty() || text[0] < '0' || text[0] > '9' || *end != '\0' || value > 4294967295ull)
        throw ToolError(kUsage, "--seed: '" + text + "' is not a whole number from 0 to 4294967295");
    return unsigned(value);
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
        if (commandOption == nullptr && name != "o" && name != "plugin" && name != "seed")
            throw ToolError(kUsage, "unknown option " + argument + usageHint(invocation));
        if (!hasValue) {
            if (i + 1 >= argc) throw ToolError(kUsage, argument + " needs a value");
            value = argv[++i];
        }
        if (commandOption != nullptr) commandOption->parse(invocation.settings, value);
        else if (name == "o") invocation.outputDirectory = value;
        else if (name == "plugin") invocation.pluginPath = value;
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
        invocation.inputs = positionals;
    } else {
        if (positionals.size() != 2)
            throw ToolError(kUsage, positionals.size() < 2 ? "give an input and an output file, or inputs and -o DIR"
                                                           : "several inputs need -o DIR");
        invocation.inputs = {positionals[0]};
        invocation.outputFile = positionals[1];
    }
    invocation.command->complete(invocation.settings);
    return true;
}

// Where each input is written: the second positional, or DIR/<the input's name>.
std::vector<std::string> outputPaths(const Invocation &invocation) {
    if (invocation.outputDirectory.empty()) return {invocation.outputFile};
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

int run(int argc, char **argv) {
    Invocation invocation;
    if (!parseCommandLine(argc, argv, invocation)) return kSuccess;
    if (invocation.versionWanted) return printVersion(invocation);
    const std::vector<std::string> outputs = outputPaths(invocation);
    const Command &command = *invocation.command;

    standinvm::Host host;
    PluginLibrary plugin(pluginPathOf(invocation), host);
    const std::string primitiveName = command.primitiveName(invocation.settings);
    PrimitiveCall call(host, primitiveName.empty() ? nullptr : plugin.primitive(primitiveName), primitiveName);
    // The plugin never seeds rand(); a VM may. Unseeded, every run would repeat the same effect.
    std::srand(invocation.seedGiven ? invocation.seed : std::random_device()());

    const bool isBatch = !invocation.outputDirectory.empty();
    ProgressBar progress(isBatch);
    double megapixels = 0.0;
    try {
        for (size_t i = 0; i < invocation.inputs.size(); ++i) {
            const std::string &input = invocation.inputs[i];
            progress.show(i, invocation.inputs.size(), std::filesystem::path(input).filename().string());
            // A bad picture ends the batch: what was written so far is complete, the rest untouched.
            Picture picture = readPng(input);
            const sqInt form = host.newForm32(picture.width, picture.height, picture.words);
            std::vector<uint32_t>().swap(picture.words);  // the Form holds the words now
            const sqInt result = command.apply(&call, invocation.settings, form, picture);
            writePng(outputs[i], picture.width, picture.height, host.wordsPtr(host.bitsOf(result)));
            if (result != form) host.release(host.bitsOf(result));
            host.release(host.bitsOf(form));
            megapixels += double(picture.width) * picture.height / 1e6;
        }
    } catch (...) {
        progress.clear();  // so that the message starts a clean line
        throw;
    }
    progress.clear();

    if (isBatch) {
        const size_t count = invocation.inputs.size();
        std::printf("kelmfilter: %zu picture%s, %.2f megapixels", count, count == 1 ? "" : "s", megapixels);
        if (primitiveName.empty()) std::printf(", no filter\n");
        else if (call.seconds() > 0.0)
            std::printf(", %.3f s in %s, %.1f megapixels/s\n", call.seconds(), primitiveName.c_str(),
                        megapixels / call.seconds());
        else std::printf(", too fast to time\n");
    }
    return kSuccess;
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
