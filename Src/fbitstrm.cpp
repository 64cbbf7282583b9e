#include "fbitstrm.h"

namespace {

inline uint32_t LoadBigEndian32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

} // namespace

CxBitReader::CxBitReader()
    : next(nullptr), end(nullptr), cache(0), cacheBits(0), buffer{nullptr, 0, 0} {}

CxBitReader::~CxBitReader() {}

void CxBitReader::Attach(const StreamBuffer& descriptor) {
    buffer = descriptor;
    next = buffer.data;
    end = buffer.data + buffer.length;
    cache = 0;
    cacheBits = 0;
    // Bring next to a 4-byte boundary so that refills are aligned word loads.
    while (next != end && (reinterpret_cast<uintptr_t>(next) & 3) != 0) {
        cache = (cache << 8) | *next++;
        cacheBits += 8;
    }
}

void CxBitReader::Refill(uint32_t n) {
    // cacheBits < n <= 32, so one word brings cacheBits to at most 63.
    if (end - next >= 4) {
        cache = (cache << 32) | LoadBigEndian32(next);
        next += 4;
        cacheBits += 32;
        return;
    }
    while (next != end) {
        cache = (cache << 8) | *next++;
        cacheBits += 8;
    }
    if (n > cacheBits)
        CX_THROW(kCxQuietError, kCxErrEndOfData);
}

uint32_t CxBitReader::PeekBitsLeftTail(uint32_t n) {
    // Fewer than 4 bytes after next (PeekBitsLeft loads whole words).
    while (next != end) {
        cache = (cache << 8) | *next++;
        cacheBits += 8;
    }
    if (cacheBits == 0)
        CX_THROW(kCxQuietError, kCxErrEndOfData);
    if (n > cacheBits) // the remaining bits left-aligned, zeros below
        return static_cast<uint32_t>(cache << (32 - cacheBits));
    return static_cast<uint32_t>(cache >> (cacheBits - n)) << (32 - n);
}

void CxBitReader::SkipBitsFar(uint32_t n) {
    uint32_t rest = n - cacheBits;
    cacheBits = 0;
    // Whole words move the pointer without loading; next stays 4-aligned
    // whenever a word is skipped (a non-aligned next only occurs at end).
    uint32_t skipBytes = 4 * (rest >> 5);
    if (skipBytes > static_cast<uint32_t>(end - next))
        CX_THROW(kCxLibraryError, kCxErrEndOfData);
    next += skipBytes;
    rest &= 31;
    if (rest != 0)
        GetBits(rest);
}

void CxBitReader::AlignBits(uint32_t unit) {
    if (unit != 8 && unit != 16 && unit != 32)
        CX_THROW(kCxLibraryError, kCxErrInvalidParameter);
    cacheBits -= cacheBits % unit;
}

uint32_t CxBitReader::NextStartCode() {
    AlignBits(8);
    for (;;) {
        while (PeekBits(16) != 0)
            SkipBits(8);
        while (PeekBits(24) == 0)
            SkipBits(8);
        if (PeekBits(24) == 1)
            return PeekBits(32) & 0xFF;
        SkipBits(24); // 00 00 xx with xx >= 2: no prefix can start inside it
    }
}

void CxBitReader::SeekStartCode(uint32_t code) {
    while (NextStartCode() != code)
        SkipBits(32);
}

const VlcCode* CxBitReader::FindCode(const VlcCode* table, uint32_t count, uint32_t width) {
    uint32_t window = PeekBitsLeft(width) >> (32 - width);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t length = static_cast<uint32_t>(table[i].length);
        if (length <= width && static_cast<int32_t>(window >> (width - length)) == table[i].code)
            return &table[i];
    }
    return nullptr;
}

const VlcCode* CxBitReader::GetCode(const VlcCode* table, uint32_t count) {
    const VlcCode* entry = FindCode(table, count, 17);
    if (entry)
        SkipBits(static_cast<uint32_t>(entry->length));
    return entry;
}

uint64_t CxBitReader::BytePosition() const {
    uint64_t bits = (buffer.offset + static_cast<uint64_t>(next - buffer.data)) * 8 - cacheBits;
    return bits / 8;
}
