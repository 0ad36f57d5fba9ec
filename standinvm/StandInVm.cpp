// SPDX-License-Identifier: MIT
#include "StandInVm.h"

#include <cstring>
#include <utility>

namespace standinvm {

namespace {

// Plays the virtual machine to a plugin's primitives: it keeps a table of made-up objects, an
// operand stack and a record of function pointers. Host::call loads the stack and runs a
// primitive, whose calls through the record land in the free functions below. Those reach the one
// live Host through this pointer, log themselves and answer from its table. A broken call by the
// primitive is kept as a fault, a value of the wrong type raises the failure flag, and misuse by
// the code driving the Host aborts.
Host *currentHost = nullptr;

// Object references are 8-aligned offsets, so that the low bit tells a SmallInteger apart.
sqInt oopForIndex(size_t index) { return static_cast<sqInt>((index + 1) * 8); }

// Allocates exactly `count` elements. The copy is skipped at zero because an empty vector's data()
// may be null, which memcpy does not accept even for no bytes.
template <typename T>
std::unique_ptr<T[]> copied(const T *data, size_t count) {
    std::unique_ptr<T[]> copy(new T[count]);
    if (count > 0) std::memcpy(copy.get(), data, count * sizeof(T));
    return copy;
}

// The record's functions.
sqInt minorVersion() {
    Host &host = Host::current();
    host.log("minorVersion", {});
    return host.minorVersion();
}

sqInt majorVersion() {
    Host &host = Host::current();
    host.log("majorVersion", {});
    return host.majorVersion();
}

sqInt popthenPush(sqInt nItems, sqInt oop) {
    Host &host = Host::current();
    host.log("popthenPush", {double(nItems), double(oop)});
    host.popThenPush(nItems, oop);
    return 0;
}

double stackFloatValue(sqInt offset) {
    Host &host = Host::current();
    host.log("stackFloatValue", {double(offset)});
    const sqInt oop = host.stackEntry(offset, "stackFloatValue");
    // `knows` has to come before `kindOf`, which aborts on a reference outside the table. An
    // offset beyond the stack arrives here as nil, a Pointers object, so it raises the failure
    // flag as well as the fault.
    if (Host::isSmallInteger(oop) || !host.knows(oop) || host.kindOf(oop) != Kind::Float) {
        host.flagFailure();
        return 0.0;
    }
    return host.object(oop, "stackFloatValue")->floatValue;
}

sqInt stackObjectValue(sqInt offset) {
    Host &host = Host::current();
    host.log("stackObjectValue", {double(offset)});
    const sqInt oop = host.stackEntry(offset, "stackObjectValue");
    // Only SmallIntegers are refused here. Any other reference goes back unchecked, and a stale
    // one becomes a fault when it is passed to a function that looks it up with Host::object.
    if (Host::isSmallInteger(oop)) {
        host.flagFailure();
        return 0;
    }
    return oop;
}

sqInt fetchPointerofObject(sqInt index, sqInt oop) {
    Host &host = Host::current();
    host.log("fetchPointerofObject", {double(index), double(oop)});
    Host::Object *object = host.object(oop, "fetchPointerofObject");
    // The lookup has already recorded the fault; answering nil lets the primitive run on to its
    // own end.
    if (object == nullptr) return host.nil();
    if (object->kind != Kind::Pointers || index < 0 || static_cast<size_t>(index) >= object->size) {
        host.fault("fetchPointerofObject: slot " + std::to_string(index) + " of an object without it");
        return host.nil();
    }
    return object->slots[index];
}

double floatValueOf(sqInt oop) {
    Host &host = Host::current();
    host.log("floatValueOf", {double(oop)});
    // An unknown reference only raises the failure flag here, with no fault, and a SmallInteger is
    // not converted to a float.
    if (!Host::isSmallInteger(oop) && host.knows(oop) && host.kindOf(oop) == Kind::Float)
        return host.object(oop, "floatValueOf")->floatValue;
    host.flagFailure();
    return 0.0;
}

sqInt isWords(sqInt oop) {
    Host &host = Host::current();
    host.log("isWords", {double(oop)});
    Host::Object *object = host.object(oop, "isWords");
    // A Float counts as words because newFloat stores its two halves in `words`. A SmallInteger is
    // no object to the lookup above, so asking about one records a fault and answers 0.
    return object != nullptr && (object->kind == Kind::Words || object->kind == Kind::Float);
}

sqInt isPointers(sqInt oop) {
    Host &host = Host::current();
    host.log("isPointers", {double(oop)});
    Host::Object *object = host.object(oop, "isPointers");
    return object != nullptr && object->kind == Kind::Pointers;
}

sqInt slotSizeOf(sqInt oop) {
    Host &host = Host::current();
    host.log("slotSizeOf", {double(oop)});
    // Unlike isWords and isPointers, this accepts a SmallInteger without a fault.
    if (Host::isSmallInteger(oop)) return 0;
    Host::Object *object = host.object(oop, "slotSizeOf");
    return object == nullptr ? 0 : static_cast<sqInt>(object->size);
}

void *firstIndexableField(sqInt oop) {
    Host &host = Host::current();
    host.log("firstIndexableField", {double(oop)});
    Host::Object *object = host.object(oop, "firstIndexableField");
    if (object == nullptr) return nullptr;
    // The pointer leads into the object's own storage, so writes through it show up in snapshot().
    // It stays good while objects_ grows, since the table holds owning pointers, and ends with
    // release(). Writing a Float's words does not alter its floatValue.
    switch (object->kind) {
        case Kind::Pointers: return object->slots.get();
        case Kind::Bytes: return object->bytes.get();
        default: return object->words.get();
    }
}

sqInt failed() {
    Host &host = Host::current();
    host.log("failed", {});
    return host.failureFlagged() ? 1 : 0;
}

sqInt primitiveFail() {
    Host &host = Host::current();
    host.log("primitiveFail", {});
    host.flagFailure();
    return host.primitiveFailResult();
}

// Every slot the plugin has no business calling reports itself.
template <size_t Slot>
sqInt unusedSlot() {
    Host::current().fault("called slot " + std::to_string(Slot) + " of the proxy record");
    return 0;
}

// Views the record as a plain array of pointers, which holds only while each member of
// VirtualMachine is one pointer wide. Each slot gets its own instance of the stub, so a fault can
// tell its index, counted from 0.
template <size_t... Slots>
void fillWithUnusedSlots(VirtualMachine *record, std::index_sequence<Slots...>) {
    void **slots = reinterpret_cast<void **>(record);
    ((slots[Slots] = reinterpret_cast<void *>(&unusedSlot<Slots>)), ...);
}

}  // namespace

Host::Host(sqInt majorVersion, sqInt minorVersion) : majorVersion_(majorVersion), minorVersion_(minorVersion) {
    // The record's functions are handed no context and find their Host through the global, so a
    // second live Host would take over the first one's calls.
    if (currentHost != nullptr) std::abort();
    currentHost = this;
    // Must precede the assignments below, which it would otherwise overwrite with stubs.
    fillWithUnusedSlots(&record_, std::make_index_sequence<sizeof(VirtualMachine) / sizeof(void *)>());
    record_.minorVersion = standinvm::minorVersion;
    record_.majorVersion = standinvm::majorVersion;
    record_.popthenPush = standinvm::popthenPush;
    record_.stackFloatValue = standinvm::stackFloatValue;
    record_.stackObjectValue = standinvm::stackObjectValue;
    record_.fetchPointerofObject = standinvm::fetchPointerofObject;
    record_.floatValueOf = standinvm::floatValueOf;
    record_.isWords = standinvm::isWords;
    record_.isPointers = standinvm::isPointers;
    record_.slotSizeOf = standinvm::slotSizeOf;
    record_.firstIndexableField = standinvm::firstIndexableField;
    record_.failed = standinvm::failed;
    record_.primitiveFail = standinvm::primitiveFail;
    // newForm puts nil_ in its last slot and stackEntry falls back on it, so it is made before
    // either can run. Having no slots, it turns any fetch from it into a fault.
    nil_ = newPointers({});
}

Host::~Host() { currentHost = nullptr; }

Host &Host::current() {
    if (currentHost == nullptr) std::abort();
    return *currentHost;
}

// Shifts left and sets the low bit: 3 becomes 7, and -1 becomes the bits 0xFFFFFFFF. The shift is
// done unsigned and drops the top bit, so only values from -2^30 to 2^30 - 1 keep their meaning.
sqInt Host::smallInteger(int32_t value) { return static_cast<sqInt>((static_cast<uint32_t>(value) << 1) | 1u); }

// The reference follows from the position in the table: the third object, at index 2, is 24.
// Entries are never erased, so a reference is not given out twice.
sqInt Host::add(std::unique_ptr<Object> object) {
    objects_.push_back(std::move(object));
    return oopForIndex(objects_.size() - 1);
}

sqInt Host::newFloat(double value) {
    auto object = std::make_unique<Object>();
    object->kind = Kind::Float;
    object->size = 2;
    object->floatValue = value;
    // The image keeps a Float as two words, the high word first.
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    // Shifting rather than copying the halves keeps the high word first on any byte order: 1.0
    // gives 0x3FF00000, then 0.
    const uint32_t halves[2] = {static_cast<uint32_t>(bits >> 32), static_cast<uint32_t>(bits)};
    object->words = copied(halves, 2);
    return add(std::move(object));
}

sqInt Host::newWords(const std::vector<uint32_t> &words) {
    auto object = std::make_unique<Object>();
    object->kind = Kind::Words;
    object->size = words.size();
    object->words = copied(words.data(), words.size());
    return add(std::move(object));
}

sqInt Host::newBytes(const std::vector<uint8_t> &bytes) {
    auto object = std::make_unique<Object>();
    object->kind = Kind::Bytes;
    object->size = bytes.size();
    object->bytes = copied(bytes.data(), bytes.size());
    return add(std::move(object));
}

sqInt Host::newPointers(const std::vector<sqInt> &slots) {
    auto object = std::make_unique<Object>();
    object->kind = Kind::Pointers;
    object->size = slots.size();
    object->slots = copied(slots.data(), slots.size());
    return add(std::move(object));
}

sqInt Host::newForm(sqInt bitsOop, sqInt widthOop, sqInt heightOop, sqInt depthOop) {
    return newPointers({bitsOop, widthOop, heightOop, depthOop, nil_});
}

// The number of pixels is not compared with width times height, so a form whose bits do not fit
// its extent can be built.
sqInt Host::newForm32(int32_t width, int32_t height, const std::vector<uint32_t> &pixels) {
    return newForm(newWords(pixels), smallInteger(width), smallInteger(height));
}

sqInt Host::newForm32(int32_t width, int32_t height) {
    auto object = std::make_unique<Object>();
    object->kind = Kind::Words;
    // Multiplied as size_t: 46341 by 46341 would already overflow int32_t.
    object->size = size_t(width) * size_t(height);
    // The trailing parentheses zero the pixels.
    object->words.reset(new uint32_t[object->size]());
    return newForm(add(std::move(object)), smallInteger(width), smallInteger(height));
}

// Keeps the bits of each float instead of converting its value: 1.0f is stored as 0x3F800000. The
// result is an ordinary Words object.
sqInt Host::newFloatArray(const std::vector<float> &values) {
    std::vector<uint32_t> words(values.size());
    if (!values.empty()) std::memcpy(words.data(), values.data(), values.size() * sizeof(float));
    return newWords(words);
}

void Host::release(sqInt oop) {
    if (!knows(oop)) std::abort();
    // Empties the entry without erasing it, since erasing would shift the index behind every later
    // reference. Releasing the same object twice aborts.
    objects_[oop / 8 - 1].reset();
}

// Accepts positive multiples of 8 whose entry exists and is not released: with two objects in the
// table, 8 and 16 pass and 24 does not.
bool Host::knows(sqInt oop) const {
    if (isSmallInteger(oop) || oop <= 0 || oop % 8 != 0) return false;
    const size_t index = static_cast<size_t>(oop / 8 - 1);
    return index < objects_.size() && objects_[index] != nullptr;
}

// The lookup for the code that drives the Host, where a bad reference aborts. Calls made by the
// primitive go through object(), which records a fault and answers null.
const Host::Object &Host::existing(sqInt oop) const {
    if (!knows(oop)) std::abort();
    return *objects_[oop / 8 - 1];
}

Host::Object *Host::object(sqInt oop, const char *operation) {
    if (!knows(oop)) {
        fault(std::string(operation) + ": not an object: " + std::to_string(oop));
        return nullptr;
    }
    return objects_[oop / 8 - 1].get();
}

Kind Host::kindOf(sqInt oop) const { return existing(oop).kind; }

std::vector<uint32_t> Host::words(sqInt oop) const {
    const Object &object = existing(oop);
    if (object.kind != Kind::Words && object.kind != Kind::Float) return {};
    return std::vector<uint32_t>(object.words.get(), object.words.get() + object.size);
}

std::vector<sqInt> Host::slots(sqInt oop) const {
    const Object &object = existing(oop);
    if (object.kind != Kind::Pointers) return {};
    return std::vector<sqInt>(object.slots.get(), object.slots.get() + object.size);
}

uint32_t *Host::wordsPtr(sqInt oop) { return existing(oop).words.get(); }

void Host::setWords(sqInt oop, const std::vector<uint32_t> &words) {
    const Object &object = existing(oop);
    // A Float is refused, as its floatValue would no longer match its words. The length has to
    // match because the storage is overwritten in place, which keeps pointers handed out earlier
    // valid.
    if (object.kind != Kind::Words || words.size() != object.size) std::abort();
    if (!words.empty()) std::memcpy(object.words.get(), words.data(), words.size() * sizeof(uint32_t));
}

std::vector<std::vector<uint8_t>> Host::snapshot() const {
    std::vector<std::vector<uint8_t>> contents;
    contents.reserve(objects_.size());
    for (const auto &object : objects_) {
        if (object == nullptr) {  // released
            // An empty entry holds the released object's place, so that positions still correspond
            // to references when changedSince compares two snapshots.
            contents.emplace_back();
            continue;
        }
        const uint8_t *begin = nullptr;
        size_t length = 0;
        switch (object->kind) {
            case Kind::Pointers:
                begin = reinterpret_cast<const uint8_t *>(object->slots.get());
                length = object->size * sizeof(sqInt);
                break;
            case Kind::Bytes:
                begin = object->bytes.get();
                length = object->size;
                break;
            default:
                begin = reinterpret_cast<const uint8_t *>(object->words.get());
                length = object->size * sizeof(uint32_t);
        }
        contents.emplace_back(begin, begin + length);
    }
    return contents;
}

std::vector<sqInt> Host::changedSince(const std::vector<std::vector<uint8_t>> &before) const {
    const std::vector<std::vector<uint8_t>> now = snapshot();
    std::vector<sqInt> changed;
    for (size_t index = 0; index < now.size(); ++index)
        if (index >= before.size() || now[index] != before[index]) changed.push_back(oopForIndex(index));
    return changed;
}

// The last element is the top of the stack and the receiver lies deepest. The failure flag and the
// call log start afresh, while faults_ is left alone and gathers across calls.
sqInt Host::call(sqInt (*primitive)(), const std::vector<sqInt> &receiverAndArguments) {
    stack_ = receiverAndArguments;
    failed_ = false;
    calls_.clear();
    return primitive();
}

int Host::callCount(const std::string &name) const {
    int count = 0;
    for (const Call &call : calls_) count += call.name == name;
    return count;
}

std::vector<std::string> Host::callNames() const {
    std::vector<std::string> names;
    for (const Call &call : calls_) names.push_back(call.name);
    return names;
}

void Host::log(const char *name, std::vector<double> arguments) { calls_.push_back({name, std::move(arguments)}); }

void Host::fault(const std::string &what) { faults_.push_back(what); }

sqInt Host::stackEntry(sqInt index, const char *operation) {
    if (index < 0 || static_cast<size_t>(index) >= stack_.size()) {
        fault(std::string(operation) + ": stack index " + std::to_string(index) + " beyond the stack");
        return nil_;
    }
    // Offsets count down from the top: with receiver, a and b on the stack, 0 is b and 2 is the
    // receiver.
    return stack_[stack_.size() - 1 - index];
}

void Host::popThenPush(sqInt count, sqInt oop) {
    // Popping the whole stack is allowed. A count out of range leaves the stack as it was, and
    // nothing is pushed.
    if (count < 0 || static_cast<size_t>(count) > stack_.size()) {
        fault("popthenPush: " + std::to_string(count) + " entries popped from a stack of " +
              std::to_string(stack_.size()));
        return;
    }
    stack_.resize(stack_.size() - count);
    stack_.push_back(oop);
}

}  // namespace standinvm
