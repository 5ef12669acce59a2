// The one way secrets are wiped: storage that explicit_bzero clears when it
// goes out of scope, on every exit path. explicit_bzero is never optimised
// away, unlike a memset of memory that is about to die.
#pragma once

#include <string.h>  // explicit_bzero

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

// A T (a plain array or struct) that starts zeroed and is wiped on
// destruction. Not copyable, so no unwiped copy can be made by accident.
template <typename T>
class Wiped {
    static_assert(std::is_trivially_copyable_v<T>, "only plain bytes can be wiped safely");

public:
    // Every byte: `T value{}` zeroes only the first member of a union.
    Wiped() { std::memset(&value, 0, sizeof value); }
    Wiped(const Wiped&) = delete;
    Wiped& operator=(const Wiped&) = delete;
    ~Wiped() { explicit_bzero(&value, sizeof value); }

    T value;
};

// A heap buffer of a size known only at run time, wiped before it is freed.
// data() is null when the allocation failed; check before use.
class WipedBuffer {
public:
    explicit WipedBuffer(std::size_t size) : size_(size), bytes_(new (std::nothrow) unsigned char[size]) {}
    WipedBuffer(const WipedBuffer&) = delete;
    WipedBuffer& operator=(const WipedBuffer&) = delete;
    ~WipedBuffer() {
        if (bytes_) explicit_bzero(bytes_.get(), size_);
    }

    // Like unique_ptr::get: a const buffer still hands out writable bytes.
    unsigned char* data() const { return bytes_.get(); }
    std::size_t size() const { return size_; }

private:
    std::size_t size_;
    std::unique_ptr<unsigned char[]> bytes_;
};
