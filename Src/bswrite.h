// Most-significant-bit-first writer into one fixed buffer that it owns.
#pragma once

#include <cstdint>

#include "xlib.h"

class CxBitWriter {
public:
    // Allocates capacity bytes; throws on allocation failure.
    explicit CxBitWriter(uint32_t capacity);
    virtual ~CxBitWriter();
    CxBitWriter(const CxBitWriter&) = delete;
    CxBitWriter& operator=(const CxBitWriter&) = delete;

    // Starts a new stream at the beginning of the buffer.
    void Reset();
    // Appends the low n bits of value (1..32; n = 0 only with value 0).
    // Throws end of data when no whole 32-bit word fits after next.
    void PutBits(uint32_t n, uint32_t value);
    // Appends zero bits until the stream length is a multiple of unit.
    void AlignBits(uint32_t unit);
    // Byte-aligns and stores every pending byte.
    void Flush();

    const uint8_t* Data() const { return begin; }
    uint32_t Size() const { return static_cast<uint32_t>(next - begin); } // complete after Flush

protected:
    // Stream length in bits = 8 * (next - begin) + pending.
    uint8_t* begin;
    uint8_t* end;     // begin + capacity
    uint8_t* next;    // where the next whole word goes
    uint64_t acc;     // low `pending` bits not yet stored, oldest highest
    uint32_t pending; // 0..31 between calls
};
