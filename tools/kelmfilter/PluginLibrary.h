// SPDX-License-Identifier: MIT
// The plugin's shared library, loaded and bound the way the VM does it, and its primitives called
// and timed.
#ifndef KELM_TOOLS_KELMFILTER_PLUGINLIBRARY_H
#define KELM_TOOLS_KELMFILTER_PLUGINLIBRARY_H

#include <string>
#include <vector>

#include "StandInVm.h"

namespace kelmfilter {

class PluginLibrary {
public:
    using Primitive = sqInt (*)();

    // dlopens `path`, asks for the module name, then hands `host`'s proxy record to setInterpreter.
    // Throws ToolError(kPluginProblem) when any step fails.
    PluginLibrary(const std::string &path, standinvm::Host &host);
    ~PluginLibrary();
    PluginLibrary(const PluginLibrary &) = delete;
    PluginLibrary &operator=(const PluginLibrary &) = delete;

    // `given` (--plugin), else the library installed with this executable, else the one of its
    // build; throws ToolError(kPluginProblem) if there is none.
    static std::string pathFor(const std::string &given);

    const std::string &path() const { return path_; }
    const std::string &moduleName() const { return moduleName_; }
    // The exported primitive `name`; throws ToolError(kPluginProblem) if the library lacks it.
    Primitive primitive(const std::string &name) const;

private:
    std::string path_;
    std::string moduleName_;
    void *handle_ = nullptr;
};

// Calls one primitive of the library over and over, timing only the calls themselves.
class PrimitiveCall {
public:
    PrimitiveCall(standinvm::Host &host, PluginLibrary::Primitive primitive, std::string name);

    standinvm::Host &host() { return host_; }
    // False for a command that calls no primitive (convert).
    bool callsPrimitive() const { return primitive_ != nullptr; }
    // Pushes the receiver and `arguments` and calls the primitive; throws ToolError(kPluginProblem)
    // unless it answers 1 with the receiver alone on the stack, the host unharmed.
    void run(const std::vector<sqInt> &arguments);
    // The processor time spent in the primitive: what it costs, however many processes share
    // the processors.
    double seconds() const { return seconds_; }

private:
    standinvm::Host &host_;
    PluginLibrary::Primitive primitive_;
    std::string name_;
    sqInt receiver_;
    double seconds_ = 0.0;
};

}  // namespace kelmfilter

#endif
