// SPDX-License-Identifier: MIT
#include "ScriptedRand.h"

#include <dlfcn.h>

#include <cstdlib>
#include <deque>

namespace {

std::deque<int> &scriptedDraws() {
    static std::deque<int> draws;
    return draws;
}

}  // namespace

namespace scriptedrand {

void script(std::vector<int> draws) { scriptedDraws().assign(draws.begin(), draws.end()); }

size_t remaining() { return scriptedDraws().size(); }

}  // namespace scriptedrand

// The executable's own rand() stands in for the C library's, for the tests and the plugin code alike.
extern "C" int rand() {
    std::deque<int> &draws = scriptedDraws();
    if (!draws.empty()) {
        const int draw = draws.front();
        draws.pop_front();
        return draw;
    }
    static const auto glibcRand = reinterpret_cast<int (*)()>(dlsym(RTLD_NEXT, "rand"));
    return glibcRand();
}
