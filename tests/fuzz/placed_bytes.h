// Test input on the heap: the first byte at an address of the requested
// residue mod 4 (the readers align their loads), the last byte the last of
// its allocation, so that the address sanitizer reports any read past the
// end. Shared by the bit reader's unit tests and fuzzers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fbitstrm.h"

class PlacedBytes {
public:
    PlacedBytes(const uint8_t* bytes, size_t count, uint32_t misalign) {
        for (size_t k = 0; k < 64 && !data_; ++k) {
            block_.reset(new uint8_t[count + k]);
            if ((reinterpret_cast<uintptr_t>(block_.get() + k) & 3) == misalign)
                data_ = block_.get() + k;
        }
        if (data_ && count)
            std::memcpy(data_, bytes, count);
        size_ = static_cast<uint32_t>(count);
    }
    PlacedBytes(const std::vector<uint8_t>& bytes, uint32_t misalign)
        : PlacedBytes(bytes.data(), bytes.size(), misalign) {}

    // Null when no placement was found.
    const uint8_t* Data() const { return data_; }
    uint32_t Size() const { return size_; }
    StreamBuffer Buffer(uint64_t offset = 0) const { return {data_, size_, offset}; }

private:
    std::unique_ptr<uint8_t[]> block_;
    uint8_t* data_ = nullptr;
    uint32_t size_ = 0;
};
