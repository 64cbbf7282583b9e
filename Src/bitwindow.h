// Most-significant-bit-first bit window for the engine's hot loops: the
// unread bits left-aligned in one register, zeros below them, and the next
// byte to load. The register is 32 bits wide where the target's registers
// are (i686), 64 bits elsewhere, so that every shift and test in a loop is
// one register operation. A window is taken from a CxBitReader's cache and
// handed back to it (FromCache, ToCache) around a loop; in between the
// reader's members are stale.
//
// Invariants: avail <= kMaxAvail; bits of w below the avail valid ones are
// zero; the bytes [p, end) are not yet in w.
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

    // The marked form, for a loop that counts no bits: w holds the valid
    // bits, a one after them, zeros below; avail is stale until Unmark. At
    // most kBits - 1 bits are valid then: a full 32-bit window gives its last
    // byte back. Consuming n bits is w <<= n.
    void Mark() {
        if (kBits == 32 && avail == 32) {
            w &= ~Word(0xFF);
            avail = 24;
            --p;
        }
        w |= Word(1) << (kBits - 1 - avail);
    }
    void Unmark() {
        const uint32_t mark = MarkAt();
        avail = mark ^ (kBits - 1); // kBits - 1 - mark
        w &= w - 1;
    }
    // Marked form: fewer than n (1..kBits - 1) valid bits, so the mark among
    // the first n bits and nothing set after them.
    // A 32-bit window tests the bits below the first n against an immediate
    // mask (no copy to shift); a 64-bit one shifts (its mask fits no
    // immediate).
    bool MarkedFewerThan(uint32_t n) const {
#if defined(__i386__)
        if constexpr (kBits == 32) {
            bool none;
            __asm__("testl %2, %1" : "=@ccz"(none) : "r"(w), "ri"(~Word(0) >> n));
            return none;
        }
#endif
        return Word(w << n) == 0;
    }
    // Marked form: whole bytes up to kBits - 8..kBits - 1 valid bits. Needs
    // CanRefill() and at most kBits - 9 valid bits.
    void RefillMarked() {
        const uint32_t mark = MarkAt();
        Word x = Load();
        p += mark >> 3;
        // The loaded bits from the mark's place down, cut after the whole
        // bytes, where the new mark goes.
        const uint32_t below = mark & 7;
        x >>= mark ^ (kBits - 1); // kBits - 1 - mark
        x = (x >> below | 1) << below;
        w = (w & (w - 1)) | x;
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
    // Marked form: the bit number of the mark.
    uint32_t MarkAt() const {
        if constexpr (kBits == 64)
            return static_cast<uint32_t>(__builtin_ctzll(w));
        else
            return static_cast<uint32_t>(__builtin_ctz(w));
    }

    // The next 32 bits left-aligned; only avail of them are valid, zeros below.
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
