// SPDX-License-Identifier: MIT
// The kernels users send, which the convolution's tests and its benchmark both run: the named ones of
// KelmFilters class>>kernels (Presets.inc, which the build makes from KelmFilters.st) and normalised
// Gaussians.
#pragma once

#include <cmath>
#include <vector>

namespace kelmtest {

// As kelmfilter reads them: name, what it does, weights, koef, bias.
struct NamedKernel {
    const char *name;
    const char *description;
    std::vector<float> weights;
    double koef, bias;
};

inline const NamedKernel namedKernels[] = {
#include "Presets.inc"
};

// exp(-(dx^2 + dy^2) / (2 sigma^2)) in single precision, divided by the sum of them all.
inline std::vector<float> normalisedGaussian(int side, float sigma) {
    std::vector<float> weights;
    float sum = 0.0f;
    for (int dy = -side / 2; dy <= side / 2; ++dy)
        for (int dx = -side / 2; dx <= side / 2; ++dx) {
            weights.push_back(std::exp(-static_cast<float>(dx * dx + dy * dy) / (2.0f * sigma * sigma)));
            sum += weights.back();
        }
    for (float &weight : weights) weight /= sum;
    return weights;
}

}  // namespace kelmtest
