// SPDX-License-Identifier: MIT
// The plugin's shared library, loaded and bound the way the VM does it.
#ifndef KELM_TOOLS_KELMFILTER_PLUGINLIBRARY_H
#define KELM_TOOLS_KELMFILTER_PLUGINLIBRARY_H

#include <string>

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

    // The library installed with this executable, else the one of its build; throws if there is none.
    static std::string locateFromExecutable();

    const std::string &path() const { return path_; }
    const std::string &moduleName() const { return moduleName_; }
    // The exported primitive `name`; throws ToolError(kPluginProblem) if the library lacks it.
    Primitive primitive(const std::string &name) const;

private:
    std::string path_;
    std::string moduleName_;
    void *handle_ = nullptr;
};

}  // namespace kelmfilter

#endif
