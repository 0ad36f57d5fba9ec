// SPDX-License-Identifier: MIT
// The primitives the fuzzer drives: what each takes, in the order of the send, and which Form it
// writes. A primitive the library exports needs a row here, or its fuzz target does not compile.
#ifndef KELM_FUZZ_PRIMITIVES_H
#define KELM_FUZZ_PRIMITIVES_H

#include <array>
#include <cstddef>
#include <string_view>

#include "FuzzedFrame.h"
#include "KelmFiltersPlugin.h"

namespace fuzz {

constexpr size_t maxArguments = 7;

struct Primitive {
    std::string_view name;
    sqInt (*function)();
    std::array<Role, maxArguments> arguments;  // unused places stay Role::None
    // The Number argument that sets how many steps each pixel of the Form in argument 0 costs
    // (melt's intensity), or -1.
    int stepsPerPixelArgument = -1;
};

constexpr Primitive primitives[] = {
    {"adjustBrightnessAndContrast", adjustBrightnessAndContrast, {Role::WrittenForm, Role::Number, Role::Number}},
    {"adjustRBGBrightnessAndContrast",
     adjustRBGBrightnessAndContrast,
     {Role::WrittenForm, Role::Number, Role::Number, Role::Number, Role::Number, Role::Number, Role::Number}},
    {"matrix3X3Multiplication",
     matrix3X3Multiplication,
     {Role::Form, Role::WrittenForm, Role::Matrix3X3, Role::Number, Role::Number}},
    {"matrix5X5Multiplication",
     matrix5X5Multiplication,
     {Role::Form, Role::WrittenForm, Role::Matrix5X5, Role::Number, Role::Number}},
    {"melt", melt, {Role::WrittenForm, Role::Number}, 1},
    {"oldBWTV", oldBWTV, {Role::WrittenForm}},
    {"oldColorTV", oldColorTV, {Role::WrittenForm}},
    {"backgroundSubstraction", backgroundSubstraction, {Role::Form, Role::Form, Role::WrittenForm, Role::Number}},
};

constexpr const Primitive *primitiveNamed(std::string_view name) {
    for (const Primitive &primitive : primitives)
        if (primitive.name == name) return &primitive;
    return nullptr;
}

}  // namespace fuzz

#endif
