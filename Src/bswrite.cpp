#include "bswrite.h"

#include <new>

CxBitWriter::CxBitWriter(uint32_t capacity)
    : begin(nullptr), end(nullptr), next(nullptr), acc(0), pending(0) {
    begin = new (std::nothrow) uint8_t[capacity ? capacity : 1];
    if (!begin)
        CX_THROW(kCxMemoryError, kCxErrNoMemory);
    end = begin + capacity;
    Reset();
}

CxBitWriter::~CxBitWriter() {
    delete[] begin;
}

void CxBitWriter::Reset() {
    next = begin;
    pending = 0; // acc keeps stale bits above pending; they are never stored
}

void CxBitWriter::PutBits(uint32_t n, uint32_t value) {
    if (n > 32)
        CX_THROW(kCxLibraryError, kCxErrInvalidParameter);
    uint32_t mask = static_cast<uint32_t>((uint64_t{1} << n) - 1);
    acc = (acc << n) | (value & mask);
    pending += n;
    // Room for one more whole word is required on every call, so the last
    // 1..3 bytes of a capacity that is not a multiple of 4 stay unused.
    if (end - next < 4)
        CX_THROW(kCxQuietError, kCxErrEndOfData);
    if (pending >= 32) {
        uint32_t word = static_cast<uint32_t>(acc >> (pending - 32));
        next[0] = static_cast<uint8_t>(word >> 24);
        next[1] = static_cast<uint8_t>(word >> 16);
        next[2] = static_cast<uint8_t>(word >> 8);
        next[3] = static_cast<uint8_t>(word);
        next += 4;
        pending -= 32;
    }
}

void CxBitWriter::AlignBits(uint32_t unit) {
    if (unit == 0 || unit > 32)
        CX_THROW(kCxLibraryError, kCxErrInvalidParameter);
    uint32_t k = (unit - pending % unit) % unit;
    PutBits(k, 0);
}

void CxBitWriter::Flush() {
    AlignBits(8);
    uint32_t m = pending / 8;
    if (static_cast<uint32_t>(end - next) < m)
        CX_THROW(kCxQuietError, kCxErrEndOfData);
    uint32_t left = pending ? static_cast<uint32_t>(acc << (32 - pending)) : 0;
    for (uint32_t i = 0; i < m; ++i) {
        *next++ = static_cast<uint8_t>(left >> 24);
        left <<= 8;
    }
    pending = 0;
}
