// Most-significant-bit-first reader over a caller-owned byte buffer.
#pragma once

#include <cstdint>
#include <cstring>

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

// Never reads a byte outside [data, data + length). Running out of data
// throws CxException kCxErrEndOfData; after a throw only BitsLeft is
// meaningful.
class CxBitReader {
public:
    CxBitReader();
    virtual ~CxBitReader();

    void Attach(const StreamBuffer& buffer);

    // The next n (1..32) bits right-aligned; nothing consumed.
    uint32_t PeekBits(uint32_t n) {
        if (n > cacheBits)
            Refill(n);
        return static_cast<uint32_t>(cache >> (cacheBits - n)) &
               static_cast<uint32_t>((uint64_t{1} << n) - 1);
    }
    uint32_t GetBits(uint32_t n) {
        uint32_t bits = PeekBits(n);
        cacheBits -= n;
        return bits;
    }
    // The next n (1..32) bits left-aligned, low 32 - n bits zero. Bits past
    // the end of the data read as zero; throws only when no bit is left.
    // The common refill (a whole word) is inline: the engine's macroblock
    // layer peeks through here.
    uint32_t PeekBitsLeft(uint32_t n) {
        if (n > cacheBits) {
            if (end - next < 4)
                return PeekBitsLeftTail(n);
            uint32_t w;
            std::memcpy(&w, next, 4);
            cache = (cache << 32) | __builtin_bswap32(w);
            next += 4;
            cacheBits += 32;
        }
        return static_cast<uint32_t>(cache >> (cacheBits - n)) << (32 - n);
    }
    bool TestBits(uint32_t n, uint32_t value) { return PeekBits(n) == value; }
    // Consumes n bits (any count); whole words are skipped without loading.
    void SkipBits(uint32_t n) {
        if (n <= cacheBits)
            cacheBits -= n;
        else
            SkipBitsFar(n);
    }
    // unit 8, 16 or 32: drops cached bits so that cacheBits % unit == 0.
    void AlignBits(uint32_t unit);
    uint32_t BitsLeft() const { return cacheBits + 8 * static_cast<uint32_t>(end - next); }
    // Byte-aligns, advances to the next 00 00 01 prefix and returns the byte
    // after it; the start code stays unread.
    uint32_t NextStartCode();
    // Advances until NextStartCode returns code (left unread).
    void SeekStartCode(uint32_t code);
    // Linear search of table against the next width (1..32) bits; null when
    // no entry matches. Nothing consumed.
    const VlcCode* FindCode(const VlcCode* table, uint32_t count, uint32_t width);
    // FindCode with width 17; consumes the matching entry's length.
    const VlcCode* GetCode(const VlcCode* table, uint32_t count);
    // Stream byte offset of the next unread bit.
    uint64_t BytePosition() const;

protected:
    // Invariant: stream bit position = 8 * (next - buffer.data) - cacheBits.
    const uint8_t* next;
    const uint8_t* end;
    uint64_t cache;     // unread bits are the low cacheBits bits, MSB first
    uint32_t cacheBits; // 0..63
    StreamBuffer buffer;

private:
    // Loads until n <= cacheBits (n > cacheBits on entry) or throws.
    void Refill(uint32_t n);
    // PeekBitsLeft with fewer than 4 bytes after next.
    uint32_t PeekBitsLeftTail(uint32_t n);
    void SkipBitsFar(uint32_t n);
};
