// The status space of core.h: the module's own statuses stay clear of every
// libtomcrypt and libtommath code except the values core.h documents as
// shared, and status_name tells every value of the space apart.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include <tommath.h>

#include "core.h"

namespace {

constexpr int kNoLibraryCode = 1000;  // outside both libraries' ranges

struct OwnStatus {
    int value;
    int shares;  // the library code documented to have the same value, or kNoLibraryCode
    const char* name;
};

const OwnStatus kOwnStatuses[] = {
    {kStatusBadSelector, CRYPT_INVALID_KEYSIZE, "kStatusBadSelector"},
    {kStatusPrimeFailed, CRYPT_INVALID_KEYSIZE, "kStatusPrimeFailed"},
    {kStatusNotRegistered, MP_ERR, "kStatusNotRegistered"},
    {kStatusNoEntropy, kNoLibraryCode, "kStatusNoEntropy"},
    {kStatusNotPrime, kNoLibraryCode, "kStatusNotPrime"},
    {kStatusSearchExhausted, kNoLibraryCode, "kStatusSearchExhausted"},
    {kStatusFaultDetected, kNoLibraryCode, "kStatusFaultDetected"},
    {kStatusInterrupted, kNoLibraryCode, "kStatusInterrupted"},
};

// Every failure code of the two libraries, each mapped to its own message.
std::map<int, std::string> library_codes() {
    std::map<int, std::string> codes;
    for (int c = CRYPT_ERROR; c <= CRYPT_HASH_OVERFLOW; ++c) codes[c] = error_to_string(c);
    for (int c = MP_ERR; c >= MP_BUF; --c) codes[c] = mp_error_to_string(static_cast<mp_err>(c));
    return codes;
}

// The ranges above are all the libraries have: one step past either end is
// what each library calls an invalid code.
TEST(StatusSpace, LibraryRangesAreComplete) {
    const std::string tomcrypt_invalid = error_to_string(-1000);
    const std::string tommath_invalid = mp_error_to_string(static_cast<mp_err>(-1000));
    EXPECT_EQ(error_to_string(CRYPT_HASH_OVERFLOW + 1), tomcrypt_invalid);
    EXPECT_NE(error_to_string(CRYPT_HASH_OVERFLOW), tomcrypt_invalid);
    EXPECT_EQ(mp_error_to_string(static_cast<mp_err>(MP_BUF - 1)), tommath_invalid);
    EXPECT_NE(mp_error_to_string(static_cast<mp_err>(MP_BUF)), tommath_invalid);
}

TEST(StatusSpace, OwnStatusesMeetLibraryCodesOnlyWhereDocumented) {
    const auto codes = library_codes();
    for (const OwnStatus& s : kOwnStatuses) {
        if (s.shares == kNoLibraryCode) {
            EXPECT_EQ(codes.count(s.value), 0u) << s.name << " = " << s.value << " is " << codes.at(s.value);
            EXPECT_LE(s.value, -100) << s.name << " lies outside the module's own range";
        } else {
            EXPECT_EQ(s.value, s.shares) << s.name;
        }
        EXPECT_NE(s.value, kStatusOk) << s.name;
        // Besides the two names of value 3, no two module statuses share a value.
        for (const OwnStatus& t : kOwnStatuses) {
            if (&s != &t && s.value == t.value) {
                EXPECT_TRUE(s.shares == CRYPT_INVALID_KEYSIZE && t.shares == CRYPT_INVALID_KEYSIZE)
                    << s.name << " and " << t.name;
            }
        }
    }
}

TEST(StatusSpace, StatusNameTellsEveryValueApart) {
    std::map<int, std::string> names;
    names[kStatusOk] = status_name(kStatusOk);
    for (const auto& [code, message] : library_codes()) names[code] = status_name(code);
    for (const OwnStatus& s : kOwnStatuses) {
        names[s.value] = status_name(s.value);
        EXPECT_NE(names[s.value].find(s.name), std::string::npos) << names[s.value];
    }
    std::set<std::string> distinct;
    for (const auto& [value, name] : names) {
        EXPECT_FALSE(name.empty()) << value;
        EXPECT_NE(name, status_name(kStatusNoEntropy - 1000)) << value << " reads as unknown";
        EXPECT_TRUE(distinct.insert(name).second) << value << " shares the name " << name;
    }
    // A library code keeps the library's own message unless it is a shared value.
    EXPECT_STREQ(status_name(CRYPT_INVALID_ARG), error_to_string(CRYPT_INVALID_ARG));
    EXPECT_STREQ(status_name(MP_VAL), mp_error_to_string(MP_VAL));
}

}  // namespace
