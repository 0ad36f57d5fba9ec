// SPDX-License-Identifier: MIT
// kelmfilter: runs the plugin's filters on PNG and JPEG files, through the shared library as a VM
// loads it.
#include <poll.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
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

// Turns a command line into filtered picture files. parseCommandLine fills one Invocation, which
// the later steps read; run() then works out the output paths, loads the plugin if the command has
// a primitive, and either sends one picture through processPicture or hands them all to a Batch.
// The Batch does its pictures in this process or in forked workers that send their outcome back
// through a pipe, and run() reports the outcomes in input order. A ToolError ends the tool in
// main(), except that Batch::run turns one picture's failure into an Outcome so that the others
// can go on.
struct Invocation {
    std::string pluginPath;
    bool versionWanted = false;
    // Kept apart from the seed because 0 is a valid seed; without the flag, the seed is drawn from
    // std::random_device.
    bool seedGiven = false;
    unsigned seed = 0;
    // Null until the command's name is met. Once parseCommandLine has answered true it is set,
    // unless versionWanted is.
    const Command *command = nullptr;
    Settings settings;
    std::vector<std::string> inputs;
    // Set only when there is no output directory; inputs then holds exactly one name.
    std::string outputFile;
    std::string outputDirectory;  // a batch when not empty
    std::optional<ImageFormat> format;
    WriteSettings writing;
    // Whether the option was on the command line at all: the values in `writing` cannot tell a
    // default from the same number typed by the user, and checkWriteOptions objects only to what
    // was typed.
    bool qualityGiven = false, pngCompressionGiven = false;
    unsigned jobs = 0;  // 0: as many as there are processors to run on
    bool stopOnError = false;
    bool inPlace = false;
};

// The global options, in the overview and in the help of each command.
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
                 "                  %llu (16384x16384); reading needs 8 bytes a pixel\n"
                 "  --accept-damaged  reads a picture whose data is damaged (pixels lost or made\n"
                 "                    up, as in a truncated file) as far as the decoder can, with a\n"
                 "                    warning; without it such a picture fails\n"
                 "  -o DIR         writes each IN to DIR under its own name (DIR is made if missing);\n"
                 "                 a picture that fails is reported and the others are still done\n"
                 "  -j N           in a batch, N pictures at a time, each in a worker process; default:\n"
                 "                 the processors this process may run on. Messages come in IN's order\n"
                 "  --in-place     lets a batch replace its inputs (-o with the inputs' own directory);\n"
                 "                 without it such a batch is refused\n"
                 "  --stop-on-error  in a batch, stops at the first picture that fails and leaves\n"
                 "                   the later ones alone (the pictures are then done one at a time)\n"
                 "  --version      prints the version of kelmfilter and the module name of the plugin\n"
                 "                 it loads\n",
                 WriteSettings::kDefaultPngCompression, static_cast<unsigned long long>(ReadLimits::kDefaultMaxPixels));
}

// Goes to stdout when help was asked for and to stderr when the command is missing, hence the
// stream parameter.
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
    // The list comes from the command table, so a new command shows up here without a change to
    // this text.
    for (const Command &command : commands()) std::fprintf(stream, "  %-11s %s\n", command.name, command.summary);
    std::fprintf(stream, "\noptions:\n");
    printGlobalOptions(stream);
    std::fprintf(stream,
                 "\n"
                 "exit status: 0 done, 1 a file could not be read or written, 2 a bad command line,\n"
                 "3 the plugin could not be loaded or a primitive failed; for a batch with failures,\n"
                 "that of the first.\n");
}

// A whole number from 0 to `maximum` (spaces around it allowed, as around any number), or nullopt.
std::optional<unsigned long long> parseWholeNumber(const std::string &given, unsigned long long maximum) {
    const std::string text = trimmed(given);
    char *end = nullptr;
    // On overflow strtoull answers the largest unsigned long long, which is past the maximum of
    // each caller here that passes a smaller one, so a number with too many digits is refused by
    // the range check.
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    // strtoull itself would take a sign and wrap "-1" round to a huge value, so the first
    // character must be a digit. The end pointer must reach the terminator, which refuses "12abc"
    // and "1.5".
    if (text.empty() || text[0] < '0' || text[0] > '9' || *end != '\0' || value > maximum) return std::nullopt;
    return value;
}

unsigned parseSeed(const std::string &text) {
    const auto value = parseWholeNumber(text, 4294967295ull);
    if (!value) throw ToolError(kUsage, "--seed: '" + text + "' is not a whole number from 0 to 4294967295");
    // The limit above is 2^32 - 1, so the narrowing to a 32-bit unsigned loses nothing.
    return unsigned(*value);
}

int parseQuality(const std::string &text) {
    const auto value = parseWholeNumber(text, 100);
    // parseWholeNumber has no lower limit, so zero is refused here; parseMaxPixels and parseJobs
    // do the same, while a seed or a PNG level may be 0.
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
    // An x splits the text into two numbers: "100x50" gives 100 and 50, so 5000 pixels. Text with
    // a second x, as in "1x2x3", fails because "2x3" is not a whole number.
    const size_t times = text.find('x');
    std::optional<unsigned long long> value;
    if (times == std::string::npos) {
        value = parseWholeNumber(text, kMaxFormPixels);
    } else {
        const auto width = parseWholeNumber(text.substr(0, times), kMaxFormPixels);
        const auto height = parseWholeNumber(text.substr(times + 1), kMaxFormPixels);
        // Each side is held to the limit first, then the product; if either test fails `value`
        // stays empty and the common error below is thrown.
        if (width && height && *width * *height <= kMaxFormPixels) value = *width * *height;
    }
    // Also catches a zero side: "0x50" parses but multiplies to 0.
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

// Points to the command's own help once its name has been parsed, else to the general help. The
// hint therefore depends on how far the command line had been read when the mistake was met.
std::string usageHint(const Invocation &invocation) {
    return invocation.command != nullptr ? std::string(" (see kelmfilter ") + invocation.command->name + " --help)"
                                         : " (see kelmfilter --help)";
}

// Answers false when the invocation only asked for help, which has been printed.
bool parseCommandLine(int argc, char **argv, Invocation &invocation) {
    // Sorted into inputs and output only after the loop, since -o may follow the pictures it
    // applies to.
    std::vector<std::string> positionals;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // A lone "-" is too short to be an option, so it passes as a positional and can mean a
        // standard stream. After "--" nothing is an option, which lets a file name start with a
        // dash.
        const bool isOption = !optionsEnded && argument.size() > 1 && argument[0] == '-';
        if (!isOption) {
            // The first word that is no option is the command, even after "--"; the later ones are
            // file names.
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
        // The flags without a value are compared as whole arguments, before the code that splits
        // name and value. Parsing goes on after --version, so a mistake further along the line is
        // still reported.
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
            // Help ends the parsing at once: what follows on the line is not looked at, and the
            // checks after the loop are skipped.
            return false;
        }
        // --name VALUE or --name=VALUE; -o DIR.
        std::string name, value;
        bool hasValue = false;
        // These two must match exactly to take the next argument as their value. Only -j also has
        // a joined form, handled next: "-j4" gives the name "j" and the value "4", whereas "-oDIR"
        // is an unknown option.
        if (argument == "-o" || argument == "-j") {
            name = argument.substr(1);
        } else if (argument.compare(0, 2, "-j") == 0) {
            name = "j";
            value = argument.substr(2);
            hasValue = true;
        } else if (argument.compare(0, 2, "--") == 0) {
            const size_t equals = argument.find('=');
            // The 2 is the length of the leading dashes: in "--seed=7" the equals sign is at 6, so
            // the name is the 4 characters from 2 and the value is "7". Only the first equals sign
            // splits, so a value may contain others.
            name = argument.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
            if (equals != std::string::npos) {
                value = argument.substr(equals + 1);
                hasValue = true;
            }
        } else {
            throw ToolError(kUsage, "unknown option " + argument + usageHint(invocation));
        }
        const Option *commandOption = nullptr;
        // A command's options are known only once its name has been read, so they must come after
        // it; the global ones may stand on either side.
        if (invocation.command != nullptr)
            for (const Option &option : invocation.command->options)
                if (name == option.name) commandOption = &option;
        static const std::vector<std::string> globalOptions{"o", "j", "jobs", "plugin", "seed", "format", "quality",
                                                            "png-compression", "max-pixels"};
        if (commandOption == nullptr && std::find(globalOptions.begin(), globalOptions.end(), name) == globalOptions.end())
            throw ToolError(kUsage, "unknown option " + argument + usageHint(invocation));
        if (!hasValue) {
            if (i + 1 >= argc) throw ToolError(kUsage, argument + " needs a value");
            // The next argument is taken whatever it looks like, so a value may start with a dash.
            // Advancing i keeps it from being parsed again as an option or a file name.
            value = argv[++i];
        }
        // The command's option is tried first, so it wins over a global one of the same name.
        if (commandOption != nullptr) commandOption->parse(invocation.settings, value);
        else if (name == "o") invocation.outputDirectory = value;
        else if (name == "plugin") invocation.pluginPath = value;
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
            // Only "seed" is left here, because the name was checked against globalOptions above.
            // A name added to that list needs its own branch before this one, or its value would
            // be parsed as a seed.
            invocation.seed = parseSeed(value);
            invocation.seedGiven = true;
        }
    }

    // --version needs neither a command nor files, so it leaves before they are demanded.
    if (invocation.versionWanted) return true;
    if (invocation.command == nullptr) {
        printOverview(stderr);
        throw ToolError(kUsage, "no command given");
    }
    // A directory makes this a batch, and every positional is then an input. Without one there
    // must be exactly two, the input and the output.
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
    // inputs has at least one element by now, as both branches above refuse an empty list. A batch
    // has already refused "-", so this can only hold for a single picture.
    if (invocation.inputs[0] == kStandardStream && invocation.settings.backgroundPath == kStandardStream)
        throw ToolError(kUsage, "standard input (-) can be read only once: give the picture or the background "
                                "as a file");
    // Comes last, when every option has been stored, so it sees the final settings whatever their
    // order on the command line.
    invocation.command->complete(invocation.settings);
    return true;
}

// Where each input is written: the second positional, or DIR/<the input's name> (with the extension
// of --format, if given). Refuses a batch that would replace its own inputs unless --in-place.
std::vector<std::string> outputPaths(const Invocation &invocation) {
    if (invocation.outputDirectory.empty()) {
        checkOutput(invocation.outputFile);
        return {invocation.outputFile};
    }
    std::vector<std::string> outputs;
    // Finds two inputs that end at one path: a/x.png and b/x.png both give DIR/x.png, and with
    // --format jpeg so do x.png and x.gif, as DIR/x.jpg. The stored input lets the message name
    // both.
    std::map<std::string, std::string> inputOfOutput;
    for (const std::string &input : invocation.inputs) {
        std::filesystem::path name = std::filesystem::path(input).filename();
        // --format names the outputs after it: out/a.jpg for a.png.
        if (invocation.format) name = name.stem().string() + (*invocation.format == ImageFormat::Png ? ".png" : ".jpg");
        const std::string output = (std::filesystem::path(invocation.outputDirectory) / name).string();
        // emplace leaves an existing entry alone, so on a clash `entry` still holds the earlier
        // input.
        const auto [entry, isNew] = inputOfOutput.emplace(output, input);
        if (!isNew) throw ToolError(kUsage, entry->second + " and " + input + " would both be written to " + output);
        std::error_code error;
        // equivalent() compares the files themselves, not the spelling of their paths, so it also
        // sees through links and "./". When the output does not exist yet it sets `error` and
        // answers false, which is the ordinary case and not a failure.
        if (!invocation.inPlace && std::filesystem::equivalent(input, output, error))
            throw ToolError(kUsage, input + " would be replaced by its own output " + output +
                                        ": give another -o DIR, or --in-place to replace the inputs");
        outputs.push_back(output);
    }
    return outputs;
}

// A one-line bar on stderr, redrawn in place; only when stderr is a terminal.
class ProgressBar {
public:
    // The terminal test is made once, here; without a terminal show() and clear() do nothing, so
    // callers need not ask.
    explicit ProgressBar(bool wanted) : enabled_(wanted && isatty(STDERR_FILENO)) {}
    void show(size_t done, size_t total, const std::string &name) {
        if (!enabled_) return;
        // Multiplied before dividing, to keep integer division from giving 0: 5 of 20 is 5 * 30 /
        // 20 = 7 marks. The total must not be 0, which holds because a batch has at least one
        // input.
        const int width = 30, filled = int(done * width / total);
        // The carriage return goes back to the start of the line and the escape sequence erases
        // what a longer earlier name left behind. The name is cut at 40 bytes to help keep the bar
        // on one line, which the redrawing relies on.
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
    // Sends the version line out before the plugin is loaded, so that it comes ahead of any error
    // about the plugin.
    std::fflush(stdout);
    // Declared before the plugin and so destroyed after it: the host whose record the library was
    // given outlives the library. run() keeps the same order.
    standinvm::Host host;
    const PluginLibrary plugin(pluginPathOf(invocation), host);
    std::printf("plugin: %s, loaded from %s\n", plugin.moduleName().c_str(), plugin.path().c_str());
    return kSuccess;
}

// Reads, filters and writes one picture; answers its megapixels. Every error names the input:
// the messages of reading and writing do, the others get its name in front (in a batch, a write
// error too, which names only the output). A damaged picture read all the same is warned of.
double processPicture(Invocation &invocation, standinvm::Host &host, PrimitiveCall &call,
                      const std::string &input, const std::string &output, bool isBatch) {
    const Command &command = *invocation.command;
    const std::string name = inputName(input);
    // Makes a new error with the same status, so the exit status survives the added name.
    auto naming = [&](const ToolError &error) { return ToolError(error.status(), name + ": " + error.what()); };
    ImageFormat format;
    try {
        // Settled before the picture is read, so an output name that tells no format costs no
        // decoding.
        format = outputFormatOf(output, invocation.format);
    } catch (const ToolError &error) {
        throw naming(error);
    }
    Picture picture = readPicture(input, invocation.settings.reading);
    if (!picture.damage.empty())
        std::fprintf(stderr, "kelmfilter: warning: %s: %s, read as far as it goes (--accept-damaged)\n", name.c_str(),
                     picture.damage.c_str());
    const sqInt form = host.newForm32(picture.width, picture.height, picture.words);
    // Swapping with an empty vector gives the memory back, which clear() need not do. From here on
    // `picture` carries the size but no pixels, also for the command that is handed it below.
    std::vector<uint32_t>().swap(picture.words);  // the Form holds the words now
    // Gives the Forms' bits back on every way out, exceptions included. `result` stays 0 until the
    // command has answered, so a command that throws leaves only the input Form to release; a
    // command that answers its input Form must not have it released twice.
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
        // Width and height are read from `picture` only now, after the command has run, and must
        // describe the words of the result Form.
        writePicture(output, format, invocation.writing, picture.width, picture.height,
                     host.wordsPtr(host.bitsOf(release.result)));
    } catch (const ToolError &error) {
        if (isBatch) throw naming(error);
        throw;
    }
    // In millions, so 4000 x 3000 counts as 12.0.
    return double(picture.width) * picture.height / 1e6;
}

// --quality and --png-compression set one format each: given where no output has it, they are a
// mistake. Outputs whose format cannot be told fail later, each on its own.
void checkWriteOptions(const Invocation &invocation, const std::vector<std::string> &outputs) {
    // Both flags can be set in a batch with mixed outputs; an option is refused only if no output
    // uses it and at least one is of the other format. When no format can be told, both stay false
    // and nothing is refused here.
    bool anyPng = false, anyJpeg = false;
    for (const std::string &output : outputs) {
        try {
            (outputFormatOf(output, invocation.format) == ImageFormat::Png ? anyPng : anyJpeg) = true;
        } catch (const ToolError &) {
        }
    }
    const std::string what = invocation.outputDirectory.empty() ? "OUT is" : "every output is";
    if (invocation.qualityGiven && anyPng && !anyJpeg)
        throw ToolError(kUsage, "--quality is for JPEG, and " + what + " PNG (whose compression --png-compression sets)");
    if (invocation.pngCompressionGiven && anyJpeg && !anyPng)
        throw ToolError(kUsage, "--png-compression is for PNG, and " + what + " JPEG (whose quality --quality sets)");
}

// The processors this process may run on (taskset and cgroups' cpusets included).
unsigned availableProcessors() {
    cpu_set_t set;
    // The call fails when the kernel's processor mask does not fit cpu_set_t. The count of online
    // processors is then used, which ignores any affinity, and at least 1 is answered in every
    // case.
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return unsigned(CPU_COUNT(&set));
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? unsigned(online) : 1;
}

// What became of one picture of a batch, done in this process or in a worker.
struct Outcome {
    int status = kSuccess;
    double megapixels = 0.0;
    double filterSeconds = 0.0;
    std::string messages;  // the lines for stderr, warnings and the failure
};

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs the pictures of one batch by index, either directly with run() or with start() and
// finishOne(), which call run() in a child. It holds references only, so the invocation, host,
// call and outputs must outlive it.
class Batch {
public:
    Batch(Invocation &invocation, standinvm::Host &host, PrimitiveCall &call, const std::vector<std::string> &outputs)
        : invocation_(invocation), host_(host), call_(call), outputs_(outputs) {}

    // Picture `index`, in this process. Its draws start from its own seed: --seed plus its place in
    // the batch, so that neither -j nor the pictures before it change them; else one of its own.
    Outcome run(size_t index) {
        // The sum is cut to 32 bits: seed 4294967295 with index 1 gives 0.
        std::srand(invocation_.seedGiven ? unsigned(invocation_.seed + index) : std::random_device()());
        Outcome outcome;
        // The call object is shared by all pictures done in this process, so one picture's filter
        // time is the difference between two readings.
        const double filterSecondsBefore = call_.seconds();
        // Kept until after the try so that the filter time is recorded for a failed picture as
        // well.
        std::optional<ToolError> failure;
        try {
            outcome.megapixels = processPicture(invocation_, host_, call_, invocation_.inputs[index], outputs_[index], true);
        } catch (const ToolError &error) {
            failure = error;
        } catch (const std::bad_alloc &) {
            // Running out of memory is made a failure of this picture alone, so the batch goes on
            // with the next.
            failure = ToolError(kBadInput, inputName(invocation_.inputs[index]) + ": out of memory");
        }
        outcome.filterSeconds = call_.seconds() - filterSecondsBefore;
        if (failure) {
            outcome.status = failure->status();
            outcome.messages = std::string("kelmfilter: ") + failure->what() + "\n";
        }
        return outcome;
    }

    // Picture `index` in a worker process, whose stderr and outcome come back through a pipe.
    void start(size_t index) {
        int ends[2];
        if (pipe(ends) != 0) throw ToolError(kBadInput, std::string("cannot start a worker: ") + std::strerror(errno));
        // The child gets a copy of every stdio buffer. Emptied here, they leave it nothing of the
        // parent's to write a second time when it flushes stderr.
        std::fflush(nullptr);
        // The child starts with the parent's memory, so the plugin is already loaded and bound and
        // the index is all it needs to know.
        const pid_t pid = fork();
        if (pid < 0) throw ToolError(kBadInput, std::string("cannot start a worker: ") + std::strerror(errno));
        if (pid == 0) {
            close(ends[0]);
            dup2(ends[1], STDERR_FILENO);  // warnings, in order with the outcome
            const Outcome outcome = run(index);
            std::fflush(stderr);
            char record[128];
            // The 17 significant digits let a double come back exactly. A picture of 12 megapixels
            // filtered in 0.25 s sends a newline, "0 12 0.25" and another newline after the mark.
            const int length = std::snprintf(record, sizeof record, "\n%d %.17g %.17g\n", outcome.status,
                                             outcome.megapixels, outcome.filterSeconds);
            std::string text = outcome.messages + kOutcomeMark + std::string(record, size_t(length));
            // A write to a pipe may take only part of the text, so the loop goes on from where it
            // stopped. If the pipe cannot be written the exit status is not 0, and outcomeOf then
            // ignores whatever record did arrive.
            for (size_t written = 0; written < text.size();) {
                const ssize_t n = write(ends[1], text.data() + written, text.size() - written);
                if (n <= 0) _exit(kBadInput);
                written += size_t(n);
            }
            // Status 0 means only that the record was sent; whether the picture succeeded is in
            // the record.
            _exit(0);  // no exit handlers, no stdio buffers of the parent written twice
        }
        // Needed for the end of the stream: read() answers 0 only when no process holds the
        // writing end. Were it open here, finishOne would wait for ever, and workers forked later
        // would inherit it too.
        close(ends[1]);
        running_.push_back({pid, ends[0], index, ""});
    }

    // Waits until a worker ends; answers the outcome and the picture's index.
    std::pair<size_t, Outcome> finishOne() {
        // Needs at least one running worker, since poll has no timeout and would never return
        // without one. Reading from all of them, not just one, keeps a worker with much to say
        // from blocking on a full pipe.
        for (;;) {
            std::vector<pollfd> wanted;
            for (const Worker &worker : running_) wanted.push_back({worker.fd, POLLIN, 0});
            // After an interruption revents are still the zeros set above, so the loop below finds
            // nothing and poll is called again.
            if (poll(wanted.data(), wanted.size(), -1) < 0 && errno != EINTR)
                throw ToolError(kBadInput, std::string("cannot wait for the workers: ") + std::strerror(errno));
            for (size_t i = 0; i < running_.size(); ++i) {
                // Tests for any event, not just POLLIN: a worker that has closed its end with
                // nothing left to read may show only as a hang-up.
                if (wanted[i].revents == 0) continue;
                Worker &worker = running_[i];
                char buffer[4096];
                const ssize_t got = read(worker.fd, buffer, sizeof buffer);
                // One piece for each ready worker and round; the text grows until the end of the
                // stream, as a record can arrive split over several reads.
                if (got > 0) {
                    worker.received.append(buffer, size_t(got));
                    continue;
                }
                if (got < 0 && errno == EINTR) continue;
                close(worker.fd);
                int status = 0;
                // The pipe has ended, so the worker is ending too and the wait is short. It also
                // collects the exit status, without which the child would stay a zombie.
                waitpid(worker.pid, &status, 0);
                // Built before the erase below, because `worker` refers to an element of running_.
                // Erasing shifts the later ones out of step with `wanted`, so the method returns
                // at once instead of going on with the loop.
                std::pair<size_t, Outcome> result{worker.index, outcomeOf(worker, status)};
                running_.erase(running_.begin() + std::ptrdiff_t(i));
                return result;
            }
        }
    }

    size_t running() const { return running_.size(); }

private:
    // Separates the free text on the pipe from the record. start() writes it and outcomeOf() looks
    // for it, and the control character makes it unlikely in an ordinary message.
    static constexpr const char *kOutcomeMark = "\n\x01outcome";

    struct Worker {
        pid_t pid;
        int fd;
        size_t index;
        std::string received;
    };

    Outcome outcomeOf(const Worker &worker, int status) const {
        Outcome outcome;
        // Searched from the end, so that the record is found even if a message before it should
        // contain the mark.
        const size_t mark = worker.received.rfind(kOutcomeMark);
        // All three conditions are needed: a normal exit with 0, the mark, and three numbers after
        // it. The %d skips the newline that starts the record.
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && mark != std::string::npos &&
            std::sscanf(worker.received.c_str() + mark + std::strlen(kOutcomeMark), "%d %lg %lg", &outcome.status,
                        &outcome.megapixels, &outcome.filterSeconds) == 3) {
            outcome.messages = worker.received.substr(0, mark);
            return outcome;
        }
        // A worker killed (by a signal, or out of memory) says nothing more: the picture failed.
        const std::string how = WIFSIGNALED(status) ? std::string("ended by signal ") + strsignal(WTERMSIG(status))
                                                    : "ended without a word";
        // Replaces whatever a partly read record may have left in the status.
        outcome.status = kPluginProblem;
        // Warnings that arrived before the worker ended are kept, and the line about its end
        // follows them.
        outcome.messages = worker.received.substr(0, mark == std::string::npos ? worker.received.size() : mark) +
                           "kelmfilter: " + inputName(invocation_.inputs[worker.index]) + ": its worker " + how + "\n";
        return outcome;
    }

    Invocation &invocation_;
    standinvm::Host &host_;
    PrimitiveCall &call_;
    const std::vector<std::string> &outputs_;
    std::vector<Worker> running_;
};

int run(int argc, char **argv) {
    Invocation invocation;
    if (!parseCommandLine(argc, argv, invocation)) return kSuccess;
    if (invocation.versionWanted) return printVersion(invocation);
    // Refuses clashing names and inputs that would be replaced before a directory is made or the
    // plugin is loaded.
    const std::vector<std::string> outputs = outputPaths(invocation);
    const bool isBatch = !invocation.outputDirectory.empty();
    // A single output's name is checked before any work; in a batch, a name that does not tell
    // the format fails that picture alone.
    if (!isBatch) outputFormatOf(outputs[0], invocation.format);
    checkWriteOptions(invocation, outputs);
    if (isBatch) {
        std::error_code error;
        std::filesystem::create_directories(invocation.outputDirectory, error);
        if (error)
            throw ToolError(kBadInput, invocation.outputDirectory + ": cannot make the directory: " + error.message());
    }
    const Command &command = *invocation.command;
    const auto start = std::chrono::steady_clock::now();

    standinvm::Host host;
    const std::string primitiveName = command.primitiveName(invocation.settings);
    // A command that calls no primitive (convert) needs no plugin.
    std::optional<PluginLibrary> plugin;
    if (!primitiveName.empty())
        plugin.emplace(pluginPathOf(invocation), host);
    // Looks the primitive up now, so a library that lacks it fails once, before any picture is
    // read. Without a plugin the pointer is null.
    PrimitiveCall call(host, plugin ? plugin->primitive(primitiveName) : nullptr, primitiveName);

    if (!isBatch) {
        // The plugin never seeds rand(); a VM may. Unseeded, every run would repeat the same effect.
        std::srand(invocation.seedGiven ? invocation.seed : std::random_device()());
        processPicture(invocation, host, call, invocation.inputs[0], outputs[0], false);
        return kSuccess;
    }

    // Stopping at the first failure leaves the later pictures alone only if none runs beside it.
    const size_t total = invocation.inputs.size();
    // Never more workers than pictures: -j 8 with three inputs gives 3. With a single input it is
    // 1, and the picture is then done in this process without a fork.
    const size_t jobs = invocation.stopOnError ? 1 : std::min<size_t>(invocation.jobs != 0 ? invocation.jobs
                                                                                              : availableProcessors(),
                                                                       total);
    Batch batch(invocation, host, call, outputs);
    ProgressBar progress(true);
    // Indexed by input; an empty slot means the picture has not finished.
    std::vector<std::optional<Outcome>> outcomes(total);
    double megapixels = 0.0, filterSeconds = 0.0;
    size_t done = 0, failed = 0, next = 0;
    int status = kSuccess;
    // Each pass finishes one picture, but `reported` moves only in the inner loop and may stand
    // still for several passes. While it is short of the total, the picture it points at is either
    // running or still to be started, so finishOne has a worker to wait for.
    for (size_t reported = 0; reported < total;) {
        progress.show(reported, total, std::filesystem::path(invocation.inputs[reported]).filename().string());
        if (jobs == 1) {
            // With one job `next` equals `reported` here, so each outcome is reported before the
            // next picture begins.
            outcomes[next] = batch.run(next);
            ++next;
        } else {
            while (batch.running() < jobs && next < total) batch.start(next++);
            auto [index, outcome] = batch.finishOne();
            // Workers end in any order. If picture 1 is done before picture 0 its outcome waits
            // here, and both are reported in the pass that brings picture 0.
            outcomes[index] = std::move(outcome);
        }
        // In input order: each outcome as soon as those before it are in.
        for (; reported < total && outcomes[reported]; ++reported) {
            const Outcome &outcome = *outcomes[reported];
            if (!outcome.messages.empty()) {
                progress.clear();  // so that the message starts a clean line
                std::fputs(outcome.messages.c_str(), stderr);
            }
            // Added for failed pictures as well, while megapixels count only those that were done.
            filterSeconds += outcome.filterSeconds;
            if (outcome.status == kSuccess) {
                ++done;
                megapixels += outcome.megapixels;
                continue;
            }
            // The first failure in input order, not in time: if pictures 2 and 5 fail and 5 ends
            // first, the status is that of 2.
            if (failed++ == 0) status = outcome.status;
            // Told to stop: what was written so far is complete, and nothing comes after it.
            if (invocation.stopOnError) return status;
        }
    }
    progress.clear();

    // The rate a user gets, reading and writing included; then the filter's own, which runs on one core.
    const double seconds = secondsSince(start);
    std::printf("kelmfilter: %zu picture%s done", done, done == 1 ? "" : "s");
    if (failed > 0) std::printf(", %zu failed", failed);
    // Elapsed time covers all workers together, whereas the filter's time below is their sum, so
    // with several workers the second figure can be the larger.
    std::printf(", %.2f megapixels in %.3f s, %.1f megapixels/s with %zu worker%s", megapixels, seconds,
                seconds > 0.0 ? megapixels / seconds : 0.0, jobs, jobs == 1 ? "" : "s");
    if (primitiveName.empty()) std::printf(" (no filter)\n");
    else if (filterSeconds > 0.0)
        std::printf(" (%s alone: %.3f s, %.1f megapixels/s on one core)\n", primitiveName.c_str(), filterSeconds,
                    megapixels / filterSeconds);
    else std::printf(" (%s alone: too fast to time)\n", primitiveName.c_str());
    return status;
}

}  // namespace
}  // namespace kelmfilter

int main(int argc, char **argv) {
    // A ToolError that gets here is from the command line, the set-up or a single picture, or says
    // that the workers could not be started or waited for. The message gets the same prefix as
    // Batch::run gives, so failures look alike in both modes.
    try {
        return kelmfilter::run(argc, argv);
    } catch (const kelmfilter::ToolError &error) {
        std::fprintf(stderr, "kelmfilter: %s\n", error.what());
        return error.status();
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "kelmfilter: out of memory\n");
        // Memory that runs out outside a batch's own pictures ends with the status of an unusable
        // file, as it does for a picture inside one.
        return kelmfilter::kBadInput;
    }
}
