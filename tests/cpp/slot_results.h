// For the C++ tests: the results of slot_calls.h's calls that a test expects
// to succeed, each failure reported where it happens.
#pragma once

#include <gtest/gtest.h>

#include "slot_calls.h"

inline Bytes mode_result(int slot, const Direction& d, const Bytes& key, const Bytes& iv, const Bytes& data) {
    Bytes out(data.size()), chain(iv);
    EXPECT_EQ(mode_call(slot, d, key, chain.data(), data.data(), out.data(), data.size()), CRYPT_OK);
    return out;
}

inline Bytes omac_tag(int slot, const Bytes& key, const Bytes& msg) {
    Bytes tag;
    EXPECT_EQ(omac_call(slot, key, msg, &tag), CRYPT_OK);
    return tag;
}
