// SPDX-License-Identifier: MIT
// A fixture that binds the plugin to a fresh stand-in host, and the checks every primitive test needs.
#ifndef KELM_TESTS_PRIMITIVETEST_H
#define KELM_TESTS_PRIMITIVETEST_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KelmFiltersPlugin.h"
#include "StandInVm.h"

class PrimitiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        host.setPrimitiveFailResult(kFailResult);
        ASSERT_EQ(setInterpreter(host.record()), 1);
        receiver = host.newPointers({});
    }

    void TearDown() override {
        for (const std::string &fault : host.faults()) ADD_FAILURE() << "host fault: " << fault;
    }

    sqInt integer(int32_t value) const { return standinvm::Host::smallInteger(value); }
    sqInt number(double value) { return host.newFloat(value); }

    // Calls `primitive` with the receiver and `arguments`, expects it to answer the receiver, and
    // checks the stack it leaves.
    void expectSuccess(sqInt (*primitive)(), const std::vector<sqInt> &arguments) {
        std::vector<sqInt> frame{receiver};
        frame.insert(frame.end(), arguments.begin(), arguments.end());
        EXPECT_EQ(host.call(primitive, frame), 1);
        EXPECT_EQ(host.stack(), std::vector<sqInt>{receiver});
        EXPECT_EQ(host.callCount("popthenPush"), 1);
        EXPECT_FALSE(host.failureFlagged());
    }

    // Calls `primitive` and expects it to fail: primitiveFail's answer returned, nothing written in
    // any object, the stack as it was, no popthenPush.
    void expectFailure(sqInt (*primitive)(), const std::vector<sqInt> &arguments) {
        std::vector<sqInt> frame{receiver};
        frame.insert(frame.end(), arguments.begin(), arguments.end());
        const auto before = host.snapshot();
        EXPECT_EQ(host.call(primitive, frame), kFailResult);
        EXPECT_TRUE(host.failureFlagged());
        EXPECT_EQ(host.stack(), frame);
        EXPECT_EQ(host.callCount("popthenPush"), 0);
        EXPECT_TRUE(host.snapshot() == before) << "a failed call changed an object";
    }

    // Something other than the VM's 0, to show that the primitive returns what primitiveFail answers.
    static constexpr sqInt kFailResult = 0x1234;
    standinvm::Host host;
    sqInt receiver = 0;
};

#endif
