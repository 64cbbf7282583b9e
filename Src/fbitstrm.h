// Most-significant-bit-first reader over a caller-owned byte buffer.
#pragma once

#include <cstdint>

#include "xlib.h"

struct StreamBuffer {
    const uint8_t* data;
    uint32_t length;
    uint64_t offset; // stream offset of data[0]
};

// One entry of a variable-length-code table.
struct VlcCode {
    int32_t code;   // the code's bits, right-aligned
    int32_t length; // 1..17
    int32_t value;  // meaning defined by the table
};

class CxBitReader {
public:
    CxBitReader();
    virtual ~CxBitReader();

    void Attach(const StreamBuffer& buffer);
    uint32_t PeekBits(uint32_t n);
    uint32_t GetBits(uint32_t n);
    uint32_t PeekBitsLeft(uint32_t n);
    bool TestBits(uint32_t n, uint32_t value) { return PeekBits(n) == value; }
    void SkipBits(uint32_t n);
    void AlignBits(uint32_t unit);
    uint32_t BitsLeft() const;
    uint32_t NextStartCode();
    void SeekStartCode(uint32_t code);
    const VlcCode* FindCode(const VlcCode* table, uint32_t count, uint32_t width);
    const VlcCode* GetCode(const VlcCode* table, uint32_t count);
    uint64_t BytePosition() const;

protected:
    // Invariant: stream bit position = 8 * (next - buffer.data) - cacheBits.
    const uint8_t* next;
    const uint8_t* end;
    uint64_t cache;     // unread bits are the low cacheBits bits, MSB first
    uint32_t cacheBits; // 0..63
    StreamBuffer buffer;
};
