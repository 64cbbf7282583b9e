// Most-significant-bit-first bit window for the engine's hot loops: the
// unread bits left-aligned in one register, zeros below them, and the next
// byte to load. The register is 32 bits wide where the target's registers
// are (i686), 64 bits elsewhere, so that every shift and test in a loop is
// one register operation. A window is taken from a CxBitReader's cache and
// handed back to it (FromCache, ToCache) around a loop; in between the
// reader's members are stale.
//
// Invariants: avail <= kMaxAvail; the avail valid bits are those of the
// bytes before p; bits of w below them are zero, except after RefillLoose
// and Reload, where they are the stream's own next bits (from the bytes at
// p), which a later load or byte ORs in again.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

template <class Word> class BitWindowOf {
    static_assert(std::is_same_v<Word, uint32_t> || std::is_same_v<Word, uint64_t>);

public:
    static constexpr uint32_t kBits = 8 * sizeof(Word);
    // The most valid bits the window holds: a CxBitReader cache holds 63.
    static constexpr uint32_t kMaxAvail = kBits == 64 ? 63 : 32;
    // Refill reads this many bytes at p (it uses fewer).
    static constexpr uint32_t kLoadBytes = sizeof(Word);
    // After a Refill at least this many bits are valid.
    static constexpr uint32_t kRefilled = kMaxAvail - 7;

    using Register = Word;

    Word w;
    uint32_t avail;
    const uint8_t* p;
    const uint8_t* end;

    // The window of a reader cache whose low cacheBits (0..63) bits are
    // unread, MSB first, and are the bits of the bytes just before next. A
    // 32-bit window gives back to the stream the whole bytes it cannot hold.
    static BitWindowOf FromCache(uint64_t cache, uint32_t cacheBits, const uint8_t* next,
                                 const uint8_t* end) {
        BitWindowOf b;
        b.end = end;
        if constexpr (kBits == 64) {
            b.w = cacheBits ? cache << (64 - cacheBits) : 0;
            b.avail = cacheBits;
            b.p = next;
        } else {
            const uint32_t back = cacheBits > 32 ? (cacheBits - 25) >> 3 : 0;
            b.avail = cacheBits - 8 * back;
            b.p = next - back;
            b.w = b.avail ? static_cast<uint32_t>(cache >> (cacheBits - b.avail)) << (32 - b.avail)
                          : 0;
        }
        return b;
    }
    // The window at the same place as FromCache, loaded again from the bytes
    // (the cache's bits are theirs): kBits - 8..kBits - 1 valid bits, and
    // below them the stream's own next bits (as after RefillLoose). Needs
    // kLoadBytes at next.
    static BitWindowOf Reload(uint32_t cacheBits, const uint8_t* next, const uint8_t* end) {
        BitWindowOf b;
        b.end = end;
        b.p = next - ((cacheBits + 7) >> 3); // the byte of the first unread bit
        const uint32_t skip = (0u - cacheBits) & 7;
        // A whole load is more than kMaxAvail: its last byte is given back.
        const uint32_t whole = skip == 0;
        b.w = b.Load() << skip;
        b.avail = kBits - skip - 8 * whole;
        b.p += kLoadBytes - whole;
        return b;
    }
    // The reader cache of this window (the inverse of FromCache).
    void ToCache(uint64_t& cache, uint32_t& cacheBits, const uint8_t*& next) const {
        cache = avail ? static_cast<uint64_t>(w >> (kBits - avail)) : 0;
        cacheBits = avail;
        next = p;
    }

    // Bits not yet consumed, in the window and after it.
    uint64_t Left() const { return avail + 8 * static_cast<uint64_t>(end - p); }
    bool CanRefill() const { return end - p >= static_cast<intptr_t>(kLoadBytes); }
    // Whole bytes up to kRefilled..kMaxAvail valid bits. Needs CanRefill()
    // and avail <= kMaxAvail - 8.
    void Refill() {
        const Word x = Load();
        const uint32_t bytes = (kMaxAvail - avail) >> 3;
        // The part of the load past the whole bytes is cut off, so that zeros
        // stay below.
        w |= (x >> avail) & (~Word(0) << (kBits - avail - 8 * bytes));
        avail += 8 * bytes;
        p += bytes;
    }
    // Refill without cutting the load: below avail w then holds the
    // stream's own next bits, which a later load (or byte) ORs in again and
    // ToCache drops. Needs CanRefill(), avail < kBits (LeaveRoom), and below
    // avail zeros or those same bits. It fills to at most kLooseMax, one
    // bit short of a 32-bit window, so that another may follow at once; at
    // least kLooseRefilled bits are valid after it.
    static constexpr uint32_t kLooseMax = kBits - 1;
    static constexpr uint32_t kLooseRefilled = kLooseMax - 7;
    void RefillLoose() {
        w |= Load() >> avail;
        const uint32_t bytes = (kLooseMax - avail) >> 3;
        p += bytes;
        avail += 8 * bytes;
    }
    // A full 32-bit window gives its last byte back, so that a refill's
    // shift by avail stays below the width.
    void LeaveRoom() {
        if (kBits == 32 && avail == 32) {
            w &= ~Word(0xFF);
            avail = 24;
            --p;
        }
    }
    // Byte by byte, never past end, while a whole byte fits.
    void RefillTail() {
        while (p < end && avail <= kMaxAvail - 8) {
            w |= static_cast<Word>(*p++) << (kBits - 8 - avail);
            avail += 8;
        }
    }
    // One more byte; needs p < end and avail <= kMaxAvail - 8.
    void TopUpByte() {
        w |= static_cast<Word>(*p++) << (kBits - 8 - avail);
        avail += 8;
    }
    // Refills when fewer than n (<= kRefilled) bits are valid; false when
    // the data ends first.
    bool Fill(uint32_t n) {
        if (avail >= n)
            return true;
        if (CanRefill())
            Refill();
        else
            RefillTail();
        return avail >= n;
    }

    // The kLoadBytes at p, the first byte highest.
    Word Load() const {
        Word x;
        std::memcpy(&x, p, sizeof x);
        if constexpr (kBits == 64)
            return __builtin_bswap64(x);
        else
            return __builtin_bswap32(x);
    }
    // The next 32 bits left-aligned; only avail of them are valid (zeros
    // below, or after RefillLoose and Reload the stream's own next bits).
    uint32_t Peek() const {
        if constexpr (kBits == 64)
            return static_cast<uint32_t>(w >> 32);
        else
            return w;
    }
    // Consumes n <= avail bits.
    void Skip(uint32_t n) {
        if (kBits == 32 && n == 32)
            w = 0;
        else
            w <<= n;
        avail -= n;
    }
    // Consumes and returns the next n (1..32, <= avail) bits, right-aligned.
    uint32_t Get(uint32_t n) {
        const uint32_t v = Peek() >> (32 - n);
        Skip(n);
        return v;
    }
};

// The window of this target's register width.
using BitWindow = BitWindowOf<std::conditional_t<sizeof(void*) == 4, uint32_t, uint64_t>>;
