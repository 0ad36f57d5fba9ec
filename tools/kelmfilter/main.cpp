// SPDX-License-Identifier: MIT
// kelmfilter: runs the plugin's filters on PNG and JPEG files, through the shared library as a VM
// loads it.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "Batch.h"
#include "Memory.h"
#include "Options.h"
#include "PluginLibrary.h"
#include "Run.h"
#include "ToolError.h"

namespace kelmfilter {
namespace {

// The version, then the plugin's own name for itself: which build of the filters this tool runs.
int printVersion(const Invocation &invocation) {
    std::printf("kelmfilter %s\n", KELM_VERSION);
    std::fflush(stdout);
    standinvm::Host host;
    const PluginLibrary plugin(PluginLibrary::pathFor(invocation.settings.pluginPath), host);
    std::printf("plugin: %s, loaded from %s\n", plugin.moduleName().c_str(), plugin.path().c_str());
    return kSuccess;
}

int run(int argc, char **argv) {
    Invocation invocation;
    if (!parseCommandLine(argc, argv, invocation)) return kSuccess;
    if (invocation.settings.versionWanted) return printVersion(invocation);
    const std::vector<std::string> outputs = outputPaths(invocation);
    // A single output's name is checked before any work; in a batch, a name that does not tell
    // the format fails that picture alone.
    if (!invocation.isBatch()) outputFormatOf(outputs[0], invocation.settings.format);
    checkWriteOptions(invocation, outputs);
    if (invocation.isBatch()) {
        std::error_code error;
        std::filesystem::create_directories(*invocation.settings.outputDirectory, error);
        if (error)
            throw ToolError(kBadInput,
                            *invocation.settings.outputDirectory + ": cannot make the directory: " + error.message());
    }
    Run run(invocation);
    if (invocation.isBatch()) return runBatch(invocation, run, outputs);
    // The plugin never seeds rand(); a VM may. Unseeded, every run would repeat the same effect.
    std::srand(invocation.settings.seedGiven ? invocation.settings.seed : std::random_device()());
    run.picture(invocation.inputs[0], outputs[0], false, availableMemory());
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
        std::fprintf(stderr, "kelmfilter: not enough memory\n");
        return kelmfilter::kBadInput;
    }
}
