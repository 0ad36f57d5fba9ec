// SPDX-License-Identifier: MIT
// rand() for the test binary: glibc's own generator, unless a test has scripted what it answers next.
// The plugin's objects are linked into the tests, so their rand() calls come here too.
#ifndef KELM_TESTS_SCRIPTEDRAND_H
#define KELM_TESTS_SCRIPTEDRAND_H

#include <cstddef>
#include <vector>

namespace scriptedrand {

// The next rand() calls answer `draws` in order; after them glibc's generator goes on where it was.
void script(std::vector<int> draws);

// How many scripted draws are still to come.
size_t remaining();

}  // namespace scriptedrand

#endif
