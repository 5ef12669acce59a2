// EXPECT_STATUS / ASSERT_STATUS(expected, actual): status comparisons whose
// failure message names both values through status_name.
#pragma once

#include <gtest/gtest.h>

#include "core.h"

namespace status_assert {

inline ::testing::AssertionResult same_status(const char* expected_text, const char* actual_text, int expected,
                                              int actual) {
    if (expected == actual) return ::testing::AssertionSuccess();
    // The failure message gives each status's number and its status_name.
    return ::testing::AssertionFailure() << actual_text << " is " << actual << " (" << status_name(actual)
                                         << "), expected " << expected_text << " = " << expected << " ("
                                         << status_name(expected) << ")";
}

}  // namespace status_assert

#define EXPECT_STATUS(expected, actual) EXPECT_PRED_FORMAT2(::status_assert::same_status, expected, actual)
// On a mismatch the ASSERT form returns from the enclosing function, while EXPECT_STATUS records
// the failure and carries on.
#define ASSERT_STATUS(expected, actual) ASSERT_PRED_FORMAT2(::status_assert::same_status, expected, actual)
