// Reads a fuzzer's raw input front to back: selector bytes, lengths, contents.
// Past the end it yields zeros and empty pieces, so every input is usable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class FuzzInput {
public:
    FuzzInput(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    uint8_t take() { return size_ ? (--size_, *data_++) : 0; }

    // Up to n bytes, as an exactly sized heap copy (reads past it are caught).
    std::vector<unsigned char> bytes(std::size_t n) {
        n = n < size_ ? n : size_;
        std::vector<unsigned char> v(data_, data_ + n);
        data_ += n;
        size_ -= n;
        return v;
    }

    std::vector<unsigned char> rest() { return bytes(size_); }

    // A big-endian number of n bytes (n <= 8).
    uint64_t word(std::size_t n) {
        uint64_t w = 0;
        for (std::size_t i = 0; i < n; ++i) w = w << 8 | take();
        return w;
    }

private:
    const uint8_t* data_;
    std::size_t size_;
};
