// SPDX-License-Identifier: MIT
// A stand-in for the Squeak VM: an interpreter proxy record over an object memory of test objects.
//
// It implements the operations the plugin calls, with the VM's rules (a SmallInteger given to
// stackObjectValue, or anything but a Float given to stackFloatValue, flags the call as failed), an
// interpreter stack, the failure flag and a log of every call. Each object's contents live in an
// allocation of their own, so that a sanitizer sees any access past them. Any use the VM would not
// survive (an unknown object, a slot past an object's end, a slot of the record the plugin has no
// business calling) is recorded as a fault.
//
// One Host is current at a time: the record's functions are plain C functions that reach it.
#ifndef KELM_STANDINVM_STANDINVM_H
#define KELM_STANDINVM_STANDINVM_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sqVirtualMachine.h"

namespace standinvm {

struct Call {
    std::string name;
    std::vector<double> arguments;
};

enum class Kind { Pointers, Words, Bytes, Float };

class Host {
public:
    explicit Host(sqInt majorVersion = 1, sqInt minorVersion = 9);
    ~Host();
    Host(const Host &) = delete;
    Host &operator=(const Host &) = delete;

    VirtualMachine *record() { return &record_; }

    // Object memory.
    static sqInt smallInteger(int32_t value);  // value within the 31-bit SmallInteger range
    static bool isSmallInteger(sqInt oop) { return (oop & 1) != 0; }
    sqInt newFloat(double value);
    sqInt newWords(const std::vector<uint32_t> &words);
    sqInt newBytes(const std::vector<uint8_t> &bytes);
    sqInt newPointers(const std::vector<sqInt> &slots);
    sqInt nil() const { return nil_; }
    // A Form as the image has it: bits, width, height, depth, offset.
    sqInt newForm(sqInt bitsOop, sqInt widthOop, sqInt heightOop, sqInt depthOop = smallInteger(32));
    // A 32-bit Form whose bits hold `pixels` (which need not be width x height words).
    sqInt newForm32(int32_t width, int32_t height, const std::vector<uint32_t> &pixels);
    // A 32-bit Form of width x height words, all 0, made without a copy (for large pictures).
    sqInt newForm32(int32_t width, int32_t height);
    // A word object holding single-precision weights, as a FloatArray does.
    sqInt newFloatArray(const std::vector<float> &values);

    // Frees an object's contents, for users that make many objects (a batch of pictures). The
    // object is unknown from then on: the plugin's use of it is a fault, the test side's an abort.
    void release(sqInt oop);

    bool knows(sqInt oop) const;
    Kind kindOf(sqInt oop) const;
    std::vector<uint32_t> words(sqInt oop) const;  // a word object's words, or a Float's two words
    std::vector<sqInt> slots(sqInt oop) const;
    uint32_t *wordsPtr(sqInt oop);
    sqInt bitsOf(sqInt formOop) const { return slots(formOop).at(0); }
    std::vector<uint32_t> pixels(sqInt formOop) const { return words(bitsOf(formOop)); }
    void setWords(sqInt oop, const std::vector<uint32_t> &words);  // same count as before
    // Every object's contents, to tell whether a call changed any.
    std::vector<std::vector<uint8_t>> snapshot() const;
    // The objects whose contents differ from `before`, a snapshot of this memory; objects made since
    // count as changed.
    std::vector<sqInt> changedSince(const std::vector<std::vector<uint8_t>> &before) const;

    // The interpreter stack; the last entry is the top (stack index 0).
    void push(sqInt oop) { stack_.push_back(oop); }
    void pushFloat(double value) { push(newFloat(value)); }
    const std::vector<sqInt> &stack() const { return stack_; }
    void clearStack() { stack_.clear(); }

    // Clears the stack, the failure flag and the log, pushes `receiverAndArguments` (receiver first),
    // runs `primitive` and answers its result.
    sqInt call(sqInt (*primitive)(), const std::vector<sqInt> &receiverAndArguments);

    bool failureFlagged() const { return failed_; }
    void clearFailure() { failed_ = false; }
    // What primitiveFail answers; the VM's own answers 0.
    void setPrimitiveFailResult(sqInt result) { primitiveFailResult_ = result; }
    sqInt primitiveFailResult() const { return primitiveFailResult_; }

    const std::vector<Call> &calls() const { return calls_; }
    int callCount(const std::string &name) const;
    std::vector<std::string> callNames() const;
    void clearCalls() { calls_.clear(); }

    const std::vector<std::string> &faults() const { return faults_; }
    void clearFaults() { faults_.clear(); }

    // For the record's functions.
    static Host &current();
    void log(const char *name, std::vector<double> arguments);
    void fault(const std::string &what);
    void flagFailure() { failed_ = true; }
    struct Object;
    Object *object(sqInt oop, const char *operation);
    sqInt stackEntry(sqInt index, const char *operation);
    void popThenPush(sqInt count, sqInt oop);
    sqInt majorVersion() const { return majorVersion_; }
    sqInt minorVersion() const { return minorVersion_; }

private:
    sqInt add(std::unique_ptr<Object> object);
    const Object &existing(sqInt oop) const;

    VirtualMachine record_;
    std::vector<std::unique_ptr<Object>> objects_;
    std::vector<sqInt> stack_;
    std::vector<Call> calls_;
    std::vector<std::string> faults_;
    bool failed_ = false;
    sqInt primitiveFailResult_ = 0;
    sqInt majorVersion_;
    sqInt minorVersion_;
    sqInt nil_;
};

struct Host::Object {
    Kind kind;
    size_t size;  // slots, words or bytes
    std::unique_ptr<sqInt[]> slots;
    std::unique_ptr<uint32_t[]> words;
    std::unique_ptr<uint8_t[]> bytes;
    double floatValue = 0.0;
};

}  // namespace standinvm

#endif
