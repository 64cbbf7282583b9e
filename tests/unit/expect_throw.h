// Checks that an operation throws CxException with the given flag word and
// code. The report the exception prints on standard output is captured so
// that it does not clutter the test log.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "xlib.h"

inline void ExpectThrow(const std::function<void()>& op, uint32_t flags, uint32_t code) {
    testing::internal::CaptureStdout();
    try {
        op();
        testing::internal::GetCapturedStdout();
        ADD_FAILURE() << "no exception";
    } catch (const CxException& e) {
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(e.flags, flags);
        EXPECT_EQ(e.code, code);
    }
}
