// Replays a sequence of operations on a BitWindowOf<Word> taken from and
// handed back to a CxBitReader, against a second CxBitReader on the same
// bytes: every value read, every count of bits left, the window's
// invariants and the rest of the stream after the window went back must
// agree. Shared by the unit test and the fuzzer.
//
// Operation byte: kind = op >> 5, n = (op & 31) + 1.
//   0  reader mode: GetBits(n) from the host reader (window mode: nothing)
//   1  take the window from the host reader; n > 1: by Reload where kLoadBytes
//      are left
//   2  hand the window back
//   3  Fill(min(n, kRefilled)), then Get(min(n, avail))
//   4  n = 1: Refill when it may (CanRefill, room for a byte), else
//      RefillTail; n > 1: LeaveRoom, RefillLoose when it may (CanRefill),
//      for odd n twice, then Get(min(n, avail)): the stream's bits it leaves below avail
//      must not disturb what later operations read
//   5  Skip(min(n, avail))
//   6  TopUpByte when a byte is left and fits
//   7  Fill(n) then Peek, compared as far as it is valid
#pragma once

#include <cstddef>
#include <cstdint>

#include "bitwindow.h"
#include "fbitstrm.h"

namespace bitwindow_replay {

// A reader whose cache the window is taken from.
struct HostReader : CxBitReader {
    template <class Word> BitWindowOf<Word> Take() const {
        return BitWindowOf<Word>::FromCache(cache, cacheBits, next, end);
    }
    template <class Word> void Give(const BitWindowOf<Word>& b) { b.ToCache(cache, cacheBits, next); }
    // Reload when the bytes allow it.
    template <class Word> bool CanReload() const {
        return end - next >= static_cast<ptrdiff_t>(BitWindowOf<Word>::kLoadBytes);
    }
    template <class Word> BitWindowOf<Word> Reload() const {
        return BitWindowOf<Word>::Reload(cacheBits, next, end);
    }
};

// The first n bits of the reference, left-aligned (n <= its bits left).
inline uint32_t ReferencePeek(CxBitReader& r, uint32_t n) {
    return n ? r.PeekBits(n) << (32 - n) : 0;
}

// True when every operation agrees; data[0, length) is the stream.
template <class Word>
bool Replay(const uint8_t* data, uint32_t length, const uint8_t* ops, size_t count) {
    using Window = BitWindowOf<Word>;
    HostReader host;
    CxBitReader ref;
    host.Attach({data, length, 0});
    ref.Attach({data, length, 0});
    Window b{};
    bool windowed = false;
    // After RefillLoose: below the valid bits the stream's own next bits
    // (or zeros where they were consumed), not only zeros.
    bool loose = false;
    // The bits below the valid ones may only be ones where the stream has
    // ones (the next loads OR the stream in there).
    auto below = [&]() {
        const Word g = b.avail < Window::kBits ? Word(b.w << b.avail) : 0;
        if (!loose)
            return g == 0;
        CxBitReader r = ref;
        uint32_t skip = b.avail < r.BitsLeft() ? b.avail : r.BitsLeft();
        while (skip) {
            const uint32_t k = skip < 32 ? skip : 32;
            r.SkipBits(k);
            skip -= k;
        }
        Word stream = 0;
        for (uint32_t got = 0; got < Window::kBits - b.avail && r.BitsLeft();) {
            uint32_t k = Window::kBits - b.avail - got;
            k = k < 16 ? k : 16;
            k = k < r.BitsLeft() ? k : r.BitsLeft();
            stream |= Word(r.GetBits(k)) << (Window::kBits - got - k);
            got += k;
        }
        return (g & ~stream) == 0;
    };
    auto consistent = [&]() {
        if (!windowed)
            return host.BitsLeft() == ref.BitsLeft();
        if (b.avail > Window::kMaxAvail || b.p > b.end || b.Left() != ref.BitsLeft())
            return false;
        if (!below())
            return false;
        const uint32_t n = b.avail < 32 ? b.avail : 32;
        return (b.Peek() & (n ? ~0u << (32 - n) : 0)) == ReferencePeek(ref, n);
    };
    for (size_t i = 0; i < count; ++i) {
        const uint32_t kind = ops[i] >> 5, n = (ops[i] & 31) + 1;
        switch (kind) {
        case 0:
            if (!windowed && n <= ref.BitsLeft() && host.GetBits(n) != ref.GetBits(n))
                return false;
            break;
        case 1:
            if (!windowed && n > 1 && host.CanReload<Word>()) {
                b = host.Reload<Word>(), windowed = true, loose = true;
                if (b.avail < Window::kBits - 8 || b.avail > Window::kBits - 1)
                    return false;
            } else if (!windowed) {
                b = host.Take<Word>(), windowed = true, loose = false;
            }
            break;
        case 2:
            if (windowed)
                host.Give(b), windowed = false;
            break;
        case 3:
            if (windowed) {
                b.Fill(n < Window::kRefilled ? n : Window::kRefilled);
                const uint32_t k = n < b.avail ? n : b.avail;
                if (k && b.Get(k) != ref.GetBits(k))
                    return false;
            }
            break;
        case 4:
            if (windowed && n > 1) {
                b.LeaveRoom();
                if (b.CanRefill()) {
                    b.RefillLoose();
                    loose = true;
                    if ((n & 1) && b.CanRefill())
                        b.RefillLoose(); // at once again: no shift by the width
                    if (b.avail < Window::kLooseRefilled || b.avail > Window::kLooseMax)
                        return false;
                }
                const uint32_t k = n < b.avail ? n : b.avail;
                if (k && b.Get(k) != ref.GetBits(k))
                    return false;
            } else if (windowed) {
                if (b.CanRefill() && b.avail <= Window::kMaxAvail - 8) {
                    b.Refill();
                    if (b.avail < Window::kRefilled)
                        return false;
                } else {
                    b.RefillTail();
                }
            }
            break;
        case 5:
            if (windowed) {
                const uint32_t k = n < b.avail ? n : b.avail;
                b.Skip(k);
                if (k)
                    ref.SkipBits(k);
            }
            break;
        case 6:
            if (windowed && b.p < b.end && b.avail <= Window::kMaxAvail - 8)
                b.TopUpByte();
            break;
        default:
            if (windowed) {
                const bool filled = b.Fill(n < Window::kRefilled ? n : Window::kRefilled);
                if (filled != (b.avail >= (n < Window::kRefilled ? n : Window::kRefilled)))
                    return false;
            }
            break;
        }
        if (!consistent())
            return false;
    }
    if (windowed)
        host.Give(b);
    // The rest of the stream, from the reader the window went back to.
    while (ref.BitsLeft()) {
        const uint32_t k = ref.BitsLeft() < 32 ? ref.BitsLeft() : 32;
        if (host.BitsLeft() != ref.BitsLeft() || host.GetBits(k) != ref.GetBits(k))
            return false;
    }
    return host.BitsLeft() == 0;
}

} // namespace bitwindow_replay
