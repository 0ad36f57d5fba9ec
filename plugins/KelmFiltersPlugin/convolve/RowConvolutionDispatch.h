// SPDX-License-Identifier: MIT
// What a plan runs at one level: dispatchByTapSource, the loop behind every entry of
// rowConvolutionLevels (RowConvolution.h), takes the plan's tap source, tap shape and quotient loop
// to the driver (StripDriver.h) over that source's taps, built only for what the plan's rules can
// choose. The plan, made before at the baseline level, is plain data to every level.
//
// Included only by RowConvolutionLevel.cpp, which the build compiles for each level.
#ifndef KELM_CONVOLVE_ROWCONVOLUTIONDISPATCH_H
#define KELM_CONVOLVE_ROWCONVOLUTIONDISPATCH_H

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "../simd/LevelNamespace.h"
#include "ConvolutionPlan.h"
#include "StripDriver.h"
#include "TapsInElementOrder.h"
#include "TapsOfPlanes.h"
#include "TapsOfWeightGroups.h"

namespace kelm {
inline namespace KELM_LEVEL_NAMESPACE {
namespace {

// The taps of each source, and of each tap shape under shaped.
template <class Lanes, int32_t radius, TapSource source, QuotientLoop loop, int32_t shape>
struct TapsOf;
template <class Lanes, int32_t radius, QuotientLoop loop, int32_t shape>
struct TapsOf<Lanes, radius, TapSource::weighted, loop, shape> {
    using Taps = TapsInElementOrder<Lanes, radius, loop, -1>;
};
template <class Lanes, int32_t radius, QuotientLoop loop, int32_t shape>
struct TapsOf<Lanes, radius, TapSource::shaped, loop, shape> {
    using Taps = TapsInElementOrder<Lanes, radius, loop, shape>;
};
template <class Lanes, int32_t radius, QuotientLoop loop, int32_t shape>
struct TapsOf<Lanes, radius, TapSource::sharedWeights, loop, shape> {
    using Taps = TapsOfSharedWeights<Lanes, loop>;
};
template <class Lanes, int32_t radius, QuotientLoop loop, int32_t shape>
struct TapsOf<Lanes, radius, TapSource::rowPatterns, loop, shape> {
    using Taps = TapsOfRowPatterns<Lanes, loop>;
};
// At 16 lanes the weight groups' sums are taken in element order, whose 5x5 taps come from aligned
// vectors where four of five of the groups' taps would load across two lines (quicker there, and
// the same sums: the groups' are exact in any order).
template <class Lanes, int32_t radius, QuotientLoop loop, int32_t shape>
struct TapsOf<Lanes, radius, TapSource::weightGroups, loop, shape> {
    using Taps = std::conditional_t<Lanes::count == 16, TapsInElementOrder<Lanes, radius, loop, -1>,
                                    TapsOfWeightGroups<Lanes, radius, FloatSums<Lanes>, loop>>;
};
template <class Lanes, int32_t radius, QuotientLoop loop, int32_t shape>
struct TapsOf<Lanes, radius, TapSource::wholeNumbers, loop, shape> {
    using Taps = TapsOfWeightGroups<Lanes, radius, WholeNumberSums<Lanes>, loop>;
};

template <class Lanes, int32_t radius, TapSource source, QuotientLoop loop, int32_t shape>
void convolveIfPlannable(const uint32_t *sourceBitsPtr, uint32_t *destBitsPtr, int32_t width, int32_t height,
                         const ConvolutionPlan &plan) {
    // Built only for what the rules can choose, which is all a plan holds.
    if constexpr (planCanChoose(source, loop, 2 * radius + 1))
        convolveStrips<Lanes, radius, typename TapsOf<Lanes, radius, source, loop, shape>::Taps>(
            sourceBitsPtr, destBitsPtr, width, height, plan);
}

template <class Lanes, int32_t radius, TapSource source, int32_t shape = -1>
void dispatchByQuotientLoop(const uint32_t *sourceBitsPtr, uint32_t *destBitsPtr, int32_t width, int32_t height,
                            const ConvolutionPlan &plan) {
    switch (plan.quotientLoop) {
        case QuotientLoop::shifted:
            return convolveIfPlannable<Lanes, radius, source, QuotientLoop::shifted, shape>(sourceBitsPtr, destBitsPtr,
                                                                                            width, height, plan);
        case QuotientLoop::divided:
            return convolveIfPlannable<Lanes, radius, source, QuotientLoop::divided, shape>(sourceBitsPtr, destBitsPtr,
                                                                                            width, height, plan);
        case QuotientLoop::truncated:
            return convolveIfPlannable<Lanes, radius, source, QuotientLoop::truncated, shape>(
                sourceBitsPtr, destBitsPtr, width, height, plan);
        case QuotientLoop::checked:
            return convolveIfPlannable<Lanes, radius, source, QuotientLoop::checked, shape>(sourceBitsPtr, destBitsPtr,
                                                                                            width, height, plan);
    }
}

template <class Lanes, int32_t radius, size_t... shapes>
void dispatchByTapShape(std::index_sequence<shapes...>, const uint32_t *sourceBitsPtr, uint32_t *destBitsPtr,
                        int32_t width, int32_t height, const ConvolutionPlan &plan) {
    ((plan.taps.shaped.shape == static_cast<int32_t>(shapes)
          ? dispatchByQuotientLoop<Lanes, radius, TapSource::shaped, static_cast<int32_t>(shapes)>(
                sourceBitsPtr, destBitsPtr, width, height, plan)
          : void()),
     ...);
}

template <class Lanes, int32_t radius>
void dispatchByTapSource(const uint32_t *sourceBitsPtr, uint32_t *destBitsPtr, int32_t width, int32_t height,
                         const ConvolutionPlan &plan) {
    switch (plan.tapSource) {
        case TapSource::wholeNumbers:
            return dispatchByQuotientLoop<Lanes, radius, TapSource::wholeNumbers>(sourceBitsPtr, destBitsPtr, width,
                                                                                  height, plan);
        case TapSource::rowPatterns:
            return dispatchByQuotientLoop<Lanes, radius, TapSource::rowPatterns>(sourceBitsPtr, destBitsPtr, width,
                                                                                 height, plan);
        case TapSource::weightGroups:
            return dispatchByQuotientLoop<Lanes, radius, TapSource::weightGroups>(sourceBitsPtr, destBitsPtr, width,
                                                                                  height, plan);
        case TapSource::sharedWeights:
            return dispatchByQuotientLoop<Lanes, radius, TapSource::sharedWeights>(sourceBitsPtr, destBitsPtr, width,
                                                                                   height, plan);
        case TapSource::shaped:
            return dispatchByTapShape<Lanes, radius>(std::make_index_sequence<tapShapeCount>(), sourceBitsPtr,
                                                     destBitsPtr, width, height, plan);
        case TapSource::weighted:
            return dispatchByQuotientLoop<Lanes, radius, TapSource::weighted>(sourceBitsPtr, destBitsPtr, width, height,
                                                                              plan);
    }
}

}  // namespace
}  // namespace KELM_LEVEL_NAMESPACE
}  // namespace kelm

#endif
