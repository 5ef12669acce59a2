// Test buffers that end exactly where an inaccessible page begins: reading
// or writing one byte past them faults, with or without a sanitizer.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <vector>

class GuardedBytes {
public:
    explicit GuardedBytes(const std::vector<unsigned char>& content)
        : size_(content.size()), page_(static_cast<std::size_t>(sysconf(_SC_PAGESIZE))) {
        mapped_ = (size_ + page_ - 1) / page_ * page_ + page_;
        void* p = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::runtime_error("mmap failed");
        base_ = static_cast<unsigned char*>(p);
        if (mprotect(base_ + mapped_ - page_, page_, PROT_NONE) != 0) throw std::runtime_error("mprotect failed");
        if (size_ != 0) std::memcpy(data(), content.data(), size_);
    }
    ~GuardedBytes() { munmap(base_, mapped_); }
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;

    unsigned char* data() const { return base_ + mapped_ - page_ - size_; }

private:
    std::size_t size_, page_, mapped_ = 0;
    unsigned char* base_ = nullptr;
};
