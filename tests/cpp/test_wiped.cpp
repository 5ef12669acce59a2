// common/wiped.h: a Wiped<T> starts zeroed, leaves nothing but zero bytes
// behind when it is destroyed, and cannot be copied; neither can a
// WipedBuffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <type_traits>

#include <tomcrypt.h>

#include "sm4.h"
#include "wiped.h"

namespace {

// A copy would be a second, unwiped home for the secret; a move leaves one too.
template <typename W>
constexpr bool pinned = !std::is_copy_constructible_v<W> && !std::is_copy_assignable_v<W> &&
                        !std::is_move_constructible_v<W> && !std::is_move_assignable_v<W>;
static_assert(pinned<Wiped<unsigned char[32]>>);
static_assert(pinned<Wiped<sm4_context>>);
static_assert(pinned<WipedBuffer>);

bool all_equal(const unsigned char* bytes, std::size_t n, unsigned char value) {
    return std::all_of(bytes, bytes + n, [value](unsigned char b) { return b == value; });
}

// The compiler must assume the bytes at p were read and changed here: it
// keeps the stores before this point, and a later read looks at memory
// instead of at what it knows of an object whose lifetime has ended.
void opaque(const void* p) { __asm__ volatile("" : : "r"(p) : "memory"); }

// The object lives in a byte buffer that outlives it, so what its destructor
// leaves behind can be read through the buffer afterwards.
template <typename T>
void expect_zeroed_then_wiped(const char* what) {
    SCOPED_TRACE(what);
    using W = Wiped<T>;
    static_assert(sizeof(W) == sizeof(T), "the wipe covers the whole object");
    alignas(W) unsigned char storage[sizeof(W)];
    std::memset(storage, 0xA5, sizeof storage);
    opaque(storage);

    W* wiped = new (storage) W;
    opaque(storage);
    ASSERT_TRUE(all_equal(reinterpret_cast<const unsigned char*>(&wiped->value), sizeof wiped->value, 0));
    std::memset(&wiped->value, 0x3C, sizeof wiped->value);
    opaque(storage);
    wiped->~W();
    opaque(storage);

    EXPECT_TRUE(all_equal(storage, sizeof storage, 0));
}

// The secrets the module keeps in one: a seed, SM4 round keys and a hash
// state.
TEST(Wiped, StartsZeroedAndLeavesOnlyZerosBehind) {
    expect_zeroed_then_wiped<unsigned char[32]>("seed bytes");
    expect_zeroed_then_wiped<sm4_context>("sm4_context");
    expect_zeroed_then_wiped<hash_state>("hash_state");
}

TEST(WipedBuffer, HoldsTheSizeAskedFor) {
    WipedBuffer buffer(300);
    ASSERT_NE(buffer.data(), nullptr);
    EXPECT_EQ(buffer.size(), 300u);
    std::memset(buffer.data(), 0x42, buffer.size());  // all of it is writable (ASan checks)
}

}  // namespace
