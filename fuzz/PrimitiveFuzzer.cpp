// SPDX-License-Identifier: MIT
// A libFuzzer target for one primitive, KELM_FUZZ_PRIMITIVE, through the stand-in host.
//
// Every call must end in one of two ways, with no fault in the host and nothing for the sanitizers:
// - failure: the answer of primitiveFail returned, the host's failure flag set, the stack and every
//   object as they were;
// - success: 1 returned, no failure flagged, popthenPush called once as the last step, the receiver
//   alone where the receiver and the arguments were, and no object changed but the bits of the
//   written Form.
// Anything else aborts with a description of the call.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzedFrame.h"
#include "KelmFiltersPlugin.h"
#include "Primitives.h"
#include "StandInVm.h"

#define KELM_STRING(name) #name
#define KELM_NAME_OF(name) KELM_STRING(name)

namespace {

using fuzz::Primitive;
using fuzz::Role;
using standinvm::Host;
using standinvm::Kind;

constexpr const Primitive *primitivePtr = fuzz::primitiveNamed(KELM_NAME_OF(KELM_FUZZ_PRIMITIVE));
static_assert(primitivePtr != nullptr, "the primitive of this fuzz target needs a row in Primitives.h");
constexpr const Primitive &primitive = *primitivePtr;

// Neither 0 nor 1, so that a primitive that returns anything but primitiveFail's answer stands out.
constexpr sqInt failResult = 0x2BAD;

// More steps than this (melt's attempts) make a call slow without reaching new code: skipped.
constexpr double stepBudget = 1 << 16;

std::string describe(Host &host, const std::vector<sqInt> &frame, sqInt result) {
    std::string text = std::string(primitive.name) + " answered " + std::to_string(result) +
                       (host.failureFlagged() ? ", failure flagged" : ", no failure flagged") + "\n  stack before:";
    for (sqInt oop : frame) text += " " + std::to_string(oop);
    text += "\n  stack after: ";
    for (sqInt oop : host.stack()) text += " " + std::to_string(oop);
    text += "\n  calls:";
    for (const std::string &name : host.callNames()) text += " " + name;
    for (const std::string &fault : host.faults()) text += "\n  host fault: " + fault;
    return text;
}

[[noreturn]] void reject(const char *what, Host &host, const std::vector<sqInt> &frame, sqInt result) {
    std::fprintf(stderr, "\n*** %s\n%s\n", what, describe(host, frame, result).c_str());
    std::abort();
}

// The bits of the Form in the written role, or nil when that argument is no Form at all.
sqInt writtenBitsOop(Host &host, const std::vector<sqInt> &frame) {
    for (size_t index = 0; index < primitive.arguments.size(); ++index) {
        if (primitive.arguments[index] != Role::WrittenForm) continue;
        const sqInt formOop = frame[index + 1];
        if (Host::isSmallInteger(formOop) || host.kindOf(formOop) != Kind::Pointers) return host.nil();
        const std::vector<sqInt> slots = host.slots(formOop);
        return slots.empty() ? host.nil() : slots[0];
    }
    return host.nil();
}

bool wouldRunLong(Host &host, const std::vector<sqInt> &frame) {
    if (primitive.stepsPerPixelArgument < 0) return false;
    const sqInt formOop = frame[1];
    if (Host::isSmallInteger(formOop) || host.kindOf(formOop) != Kind::Pointers) return false;
    const std::vector<sqInt> slots = host.slots(formOop);
    if (slots.size() < 3) return false;
    const double steps = fuzz::extentValue(host, slots[1]) *
                         fuzz::numericValue(host, frame[primitive.stepsPerPixelArgument + 1]) *
                         fuzz::extentValue(host, slots[2]);
    return steps >= stepBudget && steps < 2147483649.0;
}

void checkFailure(Host &host, const std::vector<sqInt> &frame, sqInt result,
                  const std::vector<std::vector<uint8_t>> &before) {
    if (!host.failureFlagged()) reject("returned primitiveFail's answer without failing", host, frame, result);
    if (host.stack() != frame) reject("failed but changed the stack", host, frame, result);
    if (host.callCount("popthenPush") != 0) reject("failed after popthenPush", host, frame, result);
    if (!host.changedSince(before).empty()) reject("failed but changed an object", host, frame, result);
}

void checkSuccess(Host &host, const std::vector<sqInt> &frame, sqInt result,
                  const std::vector<std::vector<uint8_t>> &before) {
    if (host.failureFlagged()) reject("answered 1 on a call the host flagged as failed", host, frame, result);
    if (host.callCount("popthenPush") != 1 || host.calls().back().name != "popthenPush")
        reject("succeeded without popthenPush as its last call", host, frame, result);
    if (host.stack() != std::vector<sqInt>{frame[0]})
        reject("succeeded but left something else than the receiver", host, frame, result);
    const sqInt bitsOop = writtenBitsOop(host, frame);
    for (sqInt changed : host.changedSince(before))
        if (changed != bitsOop) reject("succeeded but changed an object it does not write", host, frame, result);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider input(data, size);
    Host host;
    host.setPrimitiveFailResult(failResult);
    if (setInterpreter(host.record()) != 1) std::abort();

    fuzz::FuzzedFrame maker(host, input);
    const std::vector<sqInt> frame = maker.make(primitive.arguments);
    if (wouldRunLong(host, frame)) return -1;
    std::srand(input.ConsumeIntegral<unsigned>());

    const std::vector<std::vector<uint8_t>> before = host.snapshot();
    const sqInt result = host.call(primitive.function, frame);
    if (!host.faults().empty()) reject("made the host fault", host, frame, result);
    if (result == failResult)
        checkFailure(host, frame, result, before);
    else if (result == 1)
        checkSuccess(host, frame, result, before);
    else
        reject("returned neither 1 nor primitiveFail's answer", host, frame, result);
    return 0;
}
