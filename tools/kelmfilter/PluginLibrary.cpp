// SPDX-License-Identifier: MIT
#include "PluginLibrary.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <ctime>
#include <filesystem>
#include <vector>

#include "ToolError.h"

namespace kelmfilter {

namespace {

// Finds the plugin's shared library, loads it, and runs its primitives against a host that plays
// the interpreter. The constructor hands the host's record to the plugin before any primitive can
// be looked up. A Primitive is an address inside the loaded library, so it may be called only
// while its PluginLibrary lives. PrimitiveCall then runs one primitive as often as needed, adding
// up processor time and checking after each run how the host was left.
const char kLibraryName[] = "KelmFiltersPlugin.so";

std::string executableDirectory() {
    char buffer[PATH_MAX];
    // readlink writes no terminating zero, so the string below is built from the length it
    // answers.
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) return ".";
    const std::string executable(buffer, size_t(length));
    return executable.substr(0, executable.rfind('/'));
}

std::string lastDlError() {
    // dlerror also clears the error it reports, so it is called once and its answer kept; it is
    // null when there is none.
    const char *error = dlerror();
    return error != nullptr ? error : "unknown error";
}

}  // namespace

std::string PluginLibrary::pathFor(const std::string &given) {
    // A path given by the user is not looked for here: a wrong one fails in dlopen, with its
    // reason.
    if (!given.empty()) return given;
    const std::string directory = executableDirectory();
    // Installed: where the install put the library (P/lib/kelmfilters from P/bin, or the VM's plugin
    // directory for the Debian package). Built: where the build put it. Both are paths relative to
    // this executable's directory.
    std::vector<std::string> candidates{directory + "/" KELM_INSTALLED_PLUGIN, directory + "/" KELM_BUILT_PLUGIN};
    for (std::string &candidate : candidates) {
        // Tidied in place, so the error below shows the short form too: /opt/bin/../lib/x.so
        // becomes /opt/lib/x.so.
        candidate = std::filesystem::path(candidate).lexically_normal().string();
        if (access(candidate.c_str(), F_OK) == 0) return candidate;
    }
    throw ToolError(kPluginProblem, std::string("cannot find ") + kLibraryName + " at " + candidates[0] + " or " +
                                        candidates[1] + "; give its path with --plugin PATH");
}

PluginLibrary::PluginLibrary(const std::string &path, standinvm::Host &host) : path_(path) {
    // dlopen searches the library path for a bare name; a path with a slash is taken as it is.
    const std::string openedPath = path.find('/') == std::string::npos ? "./" + path : path;
    // RTLD_NOW makes an unresolved function fail here instead of in the middle of a picture;
    // RTLD_LOCAL keeps the plugin's symbols out of later lookups by other libraries.
    handle_ = dlopen(openedPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) throw ToolError(kPluginProblem, "cannot load the plugin: " + lastDlError());

    using ModuleName = const char *(*)();
    using SetInterpreter = sqInt (*)(VirtualMachine *);
    auto getModuleName = reinterpret_cast<ModuleName>(dlsym(handle_, "getModuleName"));
    auto setInterpreter = reinterpret_cast<SetInterpreter>(dlsym(handle_, "setInterpreter"));
    if (getModuleName == nullptr || setInterpreter == nullptr) {
        // The destructor does not run for a constructor that throws, so each failure after dlopen
        // closes the handle itself.
        dlclose(handle_);
        throw ToolError(kPluginProblem, path + " is not a VM plugin: it lacks getModuleName or setInterpreter");
    }
    const char *name = getModuleName();
    moduleName_ = name != nullptr ? name : "";
    // Only an answer of 1 counts as the plugin accepting the host.
    if (setInterpreter(host.record()) != 1) {
        dlclose(handle_);
        throw ToolError(kPluginProblem, path + " refused the host's interpreter proxy (version " +
                                            std::to_string(host.majorVersion()) + "." +
                                            std::to_string(host.minorVersion()) + ")");
    }
}

PluginLibrary::~PluginLibrary() { dlclose(handle_); }

PluginLibrary::Primitive PluginLibrary::primitive(const std::string &name) const {
    auto primitive = reinterpret_cast<Primitive>(dlsym(handle_, name.c_str()));
    if (primitive == nullptr)
        throw ToolError(kPluginProblem, path_ + " has no primitive " + name + " (" + moduleName_ + ")");
    return primitive;
}

namespace {

double processorSeconds() {
    timespec now{};
    // Counts this thread's processor time only: waiting, and work done on other threads, is left
    // out.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

}  // namespace

PrimitiveCall::PrimitiveCall(standinvm::Host &host, PluginLibrary::Primitive primitive, std::string name)
    : host_(host), primitive_(primitive), name_(std::move(name)), receiver_(host.newPointers({})) {}

void PrimitiveCall::run(const std::vector<sqInt> &arguments) {
    // The receiver lies at the bottom with the arguments above it in order: {receiver, a, b} for
    // two.
    std::vector<sqInt> frame{receiver_};
    frame.insert(frame.end(), arguments.begin(), arguments.end());
    const double before = processorSeconds();
    const sqInt result = host_.call(primitive_, frame);
    // Added before the checks, so a call that fails is counted as well.
    seconds_ += processorSeconds() - before;

    if (!host_.faults().empty()) {
        // Copied, since the list is cleared before the message is built.
        const std::string fault = host_.faults().front();
        host_.clearFaults();  // the next picture of a batch is judged by its own call
        throw ToolError(kPluginProblem, name_ + " misused the interpreter proxy: " + fault);
    }
    // Faults were looked at first, so misuse of the proxy is reported as such even when the
    // primitive also failed.
    if (result != 1 || host_.failureFlagged())
        throw ToolError(kPluginProblem, name_ + " failed: the primitive rejected its arguments");
    // A primitive must pop its arguments and leave one entry: {receiver, a, b} has to end as
    // {receiver}.
    if (host_.stack() != std::vector<sqInt>{receiver_})
        throw ToolError(kPluginProblem, name_ + " answered, but did not leave its receiver alone on the stack");
}

}  // namespace kelmfilter
