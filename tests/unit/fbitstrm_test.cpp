/*
 * Checks the bit reader by running it over bytes with known contents and comparing the values, the
 * bits left and the byte position it reports. A randomised test compares it with a slow reference
 * that takes one bit at a time; the others use short handmade data for the end of data, alignment,
 * start codes and code tables. Many cases are repeated at four offsets from a 4-byte boundary,
 * because the number of bits Attach caches depends on that offset. Reads and searches that run out
 * of data must throw with the quiet flag, while far skips and a bad alignment unit must throw with
 * the library flag.
 */
#include "fbitstrm.h"

#include <gtest/gtest.h>

#include "../fuzz/placed_bytes.h"
#include "expect_throw.h"

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace {

// Exposes the cache state for the alignment checks.
struct Reader : CxBitReader {
    using CxBitReader::cacheBits;
};

// Bits [pos, pos + n) of bytes, MSB first, computed one bit at a time.
uint32_t ReferenceBits(const std::vector<uint8_t>& bytes, uint64_t pos, uint32_t n) {
    // The caller keeps pos + n within the data, as nothing is checked here. With pos 9 the first
    // bit comes from byte 1, shifted down by 6; n may be 32, and n = 0 gives 0.
    uint32_t v = 0;
    for (uint32_t i = 0; i < n; ++i, ++pos)
        v = (v << 1) | ((bytes[pos / 8] >> (7 - pos % 8)) & 1);
    return v;
}

using Placed = PlacedBytes;

std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
    // A fixed seed gives the same bytes on each run, so a failure can be reproduced.
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v)
        b = static_cast<uint8_t>(rng());
    return v;
}

// Random reads, peeks and skips against the bit-at-a-time reference, for
// every start alignment and a range of lengths, until the data runs out.
TEST(BitReader, MatchesReferenceAtEveryAlignmentUntilEndOfData) {
    for (uint32_t misalign = 0; misalign < 4; ++misalign) {
        // The lengths cover no data, data that ends before or just after the first word boundary,
        // and data spanning many words.
        for (size_t length : {0, 1, 2, 3, 4, 5, 7, 8, 9, 31, 64, 257}) {
            SCOPED_TRACE(testing::Message() << "misalign " << misalign << " length " << length);
            std::vector<uint8_t> bytes =
                Pattern(length, static_cast<uint32_t>(length * 4 + misalign));
            Placed placed(bytes, misalign);
            Reader r;
            r.Attach(placed.Buffer());
            // Attach caches just the bytes before the next 4-byte boundary, or fewer if the data
            // ends sooner. Misalign 1 with length 2 gives min(3, 2) = 2 bytes, so 16 bits; an
            // aligned start gives 0.
            uint32_t prefill = 8 * std::min<uint32_t>((4 - misalign) % 4, length);
            EXPECT_EQ(r.cacheBits, prefill);

            std::mt19937 rng(static_cast<uint32_t>(length) + 17 * misalign);
            uint64_t pos = 0, total = 8 * length;
            for (int step = 0; step < 400; ++step) {
                // Checked before each operation, so a peek that moved the position would show up
                // on the next step. pos stays at or below total, which keeps the unsigned
                // subtraction from wrapping.
                ASSERT_EQ(r.BitsLeft(), total - pos);
                ASSERT_EQ(r.BytePosition(), pos / 8);
                uint32_t n = 1 + rng() % 32;
                switch (rng() % 4) {
                case 0: // GetBits
                    if (n > total - pos) {
                        ExpectThrow([&] { r.GetBits(n); }, kCxQuietError, kCxErrEndOfData);
                        // The break leaves just the switch; setting step to its limit is what ends
                        // the loop, so the reader is not used after the throw.
                        step = 400;
                        break;
                    }
                    ASSERT_EQ(r.GetBits(n), ReferenceBits(bytes, pos, n));
                    pos += n;
                    break;
                case 1: // PeekBits leaves the position alone
                    if (n <= total - pos) {
                        ASSERT_EQ(r.PeekBits(n), ReferenceBits(bytes, pos, n));
                    }
                    break;
                case 2: { // PeekBitsLeft pads a short tail with zeros
                    if (pos == total) {
                        ExpectThrow([&] { r.PeekBitsLeft(n); }, kCxQuietError, kCxErrEndOfData);
                        step = 400;
                        break;
                    }
                    uint32_t have = static_cast<uint32_t>(std::min<uint64_t>(n, total - pos));
                    // The result is left-justified: 5 remaining bits are shifted up by 27. The pos
                    // == total case above ensures have is at least 1, since a shift by 32 would be
                    // undefined.
                    ASSERT_EQ(r.PeekBitsLeft(n), ReferenceBits(bytes, pos, have) << (32 - have));
                    break;
                }
                case 3: { // SkipBits, sometimes far
                    // Half of the skips reach up to 299 bits, enough to jump over several words at
                    // once. A skip of 0 can occur and must change nothing.
                    uint32_t skip = rng() % 2 ? n : rng() % 300;
                    // An overlong skip just ends the run here; FarSkips checks the exception.
                    if (skip > total - pos) {
                        step = 400;
                        break;
                    }
                    r.SkipBits(skip);
                    pos += skip;
                    break;
                }
                }
            }
        }
    }
}

TEST(BitReader, WordAndBitReads) {
    std::vector<uint8_t> bytes = {0x12, 0x34, 0x56, 0x78, 0x80};
    for (uint32_t misalign = 0; misalign < 4; ++misalign) {
        Placed placed(bytes, misalign);
        CxBitReader r;
        r.Attach(placed.Buffer());
        EXPECT_EQ(r.GetBits(32), 0x12345678u);
        EXPECT_EQ(r.GetBits(1), 1u);
        // TestBits compares the next 7 bits with 0 without consuming them, so 7 are still left
        // below.
        EXPECT_TRUE(r.TestBits(7, 0));
        EXPECT_EQ(r.BitsLeft(), 7u);
    }
}

TEST(BitReader, EndOfData) {
    std::vector<uint8_t> three = {0xAB, 0xCD, 0xEF};
    for (uint32_t misalign = 0; misalign < 4; ++misalign) {
        Placed placed(three, misalign);
        CxBitReader r;
        r.Attach(placed.Buffer());
        EXPECT_EQ(r.PeekBits(24), 0xABCDEFu);
        // PeekBits does not pad: one bit more than the 24 available throws.
        ExpectThrow([&] { r.PeekBits(25); }, kCxQuietError, kCxErrEndOfData);
    }

    std::vector<uint8_t> one = {0xF8}; // 1111 1000
    Placed placed(one, 1);
    CxBitReader r;
    r.Attach(placed.Buffer());
    r.SkipBits(3);
    EXPECT_EQ(r.PeekBitsLeft(17), 0xC0000000u); // 5 bits 11000 in 31..27
    r.SkipBits(5);
    // Padding needs at least one real bit; with 3 + 5 bits skipped none is left.
    ExpectThrow([&] { r.PeekBitsLeft(17); }, kCxQuietError, kCxErrEndOfData);

    CxBitReader empty;
    // A null buffer of size 0 can be attached; the error comes with the first read.
    empty.Attach({nullptr, 0, 0});
    EXPECT_EQ(empty.BitsLeft(), 0u);
    ExpectThrow([&] { empty.GetBits(1); }, kCxQuietError, kCxErrEndOfData);
}

TEST(BitReader, FarSkips) {
    std::vector<uint8_t> bytes(100, 0x5A);
    for (uint32_t misalign = 0; misalign < 4; ++misalign) {
        Placed placed(bytes, misalign);
        CxBitReader r;
        r.Attach(placed.Buffer());
        ExpectThrow([&] { r.SkipBits(1000); }, kCxLibraryError, kCxErrEndOfData);
        // Attached afresh after each throw, so no check depends on where a failed skip leaves the
        // reader.
        r.Attach(placed.Buffer());
        r.GetBits(5);
        // After 5 of the 800 bits 795 are left, so this asks for 827.
        ExpectThrow([&] { r.SkipBits(r.BitsLeft() + 32); }, kCxLibraryError, kCxErrEndOfData);
        r.Attach(placed.Buffer());
        // Skipping exactly to the end is allowed.
        r.SkipBits(800);
        EXPECT_EQ(r.BitsLeft(), 0u);
        r.Attach(placed.Buffer());
        r.SkipBits(797);
        EXPECT_EQ(r.GetBits(3), 2u); // last byte 0101 1010
    }
}

TEST(BitReader, AlignBits) {
    std::vector<uint8_t> bytes = {0xFF, 0x0F, 0xAA, 0x55, 0x01};
    CxBitReader r;
    r.Attach({bytes.data(), 5, 0});
    r.GetBits(3);
    r.AlignBits(8);
    EXPECT_EQ(r.BytePosition(), 1u);
    EXPECT_EQ(r.GetBits(8), 0x0Fu);
    r.AlignBits(8); // already aligned: nothing dropped
    EXPECT_EQ(r.GetBits(8), 0xAAu);
    ExpectThrow([&] { r.AlignBits(12); }, kCxLibraryError, kCxErrInvalidParameter);

    // Units 16 and 32 align to the word boundaries of the (aligned) buffer.
    alignas(4) const uint8_t words[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // With the array itself aligned to 4, the expected positions are the same whether boundaries
    // are counted from the address or from the start of the data.
    r.Attach({words, 8, 0});
    r.GetBits(3);
    r.AlignBits(16);
    EXPECT_EQ(r.BytePosition(), 2u);
    r.GetBits(1);
    r.AlignBits(32);
    EXPECT_EQ(r.BytePosition(), 4u);
    EXPECT_EQ(r.GetBits(8), 5u);
}

TEST(BitReader, BytePositionCountsFromStreamOffset) {
    std::vector<uint8_t> bytes = {1, 2, 3, 4, 5, 6};
    for (uint32_t misalign = 0; misalign < 4; ++misalign) {
        Placed placed(bytes, misalign);
        CxBitReader r;
        r.Attach(placed.Buffer(1000));
        EXPECT_EQ(r.BytePosition(), 1000u);
        r.GetBits(9);
        // A partly read byte counts as the current one: 9 bits give 1000 + 1. The 39 bits skipped
        // next make 48, so the position ends just past the sixth byte.
        EXPECT_EQ(r.BytePosition(), 1001u);
        r.SkipBits(39);
        EXPECT_EQ(r.BytePosition(), 1006u);
    }
}

struct StartCodeCase {
    std::vector<uint8_t> bytes;
    uint32_t skipFirst; // bits read before the search
    uint32_t code;
    uint64_t position; // byte offset of the 00 00 01 prefix
};

TEST(BitReader, NextStartCode) {
    // Surplus zeros belong to no prefix: in the first case four zeros precede the 01, and the
    // prefix starts at the third, offset 2.
    const StartCodeCase cases[] = {
        {{0x00, 0x00, 0x00, 0x00, 0x01, 0xB3}, 0, 0xB3, 2},
        {{0x00, 0x00, 0x02, 0x00, 0x00, 0x01, 0x00}, 0, 0x00, 3},
        {{0x00, 0x00, 0x01, 0xB8, 0x12}, 0, 0xB8, 0},
        {{0xFF, 0x00, 0x00, 0x01, 0x01}, 3, 0x01, 1},                   // aligns to byte 1 first
        {{0x00, 0x00, 0x01, 0xB5, 0x00, 0x00, 0x01, 0xAF}, 1, 0xAF, 4}, // unaligned prefix dropped
        {{0x12, 0x00, 0x34, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00}, 0, 0x00, 5},
    };
    for (const auto& c : cases) {
        for (uint32_t misalign = 0; misalign < 4; ++misalign) {
            Placed placed(c.bytes, misalign);
            CxBitReader r;
            r.Attach(placed.Buffer());
            r.SkipBits(c.skipFirst);
            EXPECT_EQ(r.NextStartCode(), c.code);
            EXPECT_EQ(r.BytePosition(), c.position);
            EXPECT_EQ(r.NextStartCode(), c.code); // not consumed
            // Reading 32 bits returns the prefix and its code together, which shows that the
            // search stopped on the prefix and not after it.
            EXPECT_EQ(r.GetBits(32), 0x100u | c.code);
        }
    }
}

TEST(BitReader, StartCodeSearchEndsWithEndOfData) {
    const std::vector<uint8_t> cases[] = {
        {0x00, 0x00, 0x02, 0x00, 0x00},
        {0x12, 0x00, 0x00, 0x01}, // prefix without its code byte
        {0x00, 0x00, 0x00},
    };
    for (const auto& bytes : cases) {
        // With offset 3 a single byte precedes the word boundary, so the search has to cross it.
        Placed placed(bytes, 3);
        CxBitReader r;
        r.Attach(placed.Buffer());
        ExpectThrow([&] { r.NextStartCode(); }, kCxQuietError, kCxErrEndOfData);
    }
}

TEST(BitReader, SeekStartCode) {
    std::vector<uint8_t> bytes = {0x00, 0x00, 0x01, 0xB3, 0x11, 0x00, 0x00, 0x01, 0xB5,
                                  0x00, 0x00, 0x01, 0xB8, 0x22, 0x00, 0x00, 0x01, 0x00};
    CxBitReader r;
    r.Attach({bytes.data(), static_cast<uint32_t>(bytes.size()), 0});
    // Passes over the B3 and B5 codes at offsets 0 and 5.
    r.SeekStartCode(0xB8);
    EXPECT_EQ(r.BytePosition(), 9u);
    r.SeekStartCode(0xB8); // already there
    EXPECT_EQ(r.BytePosition(), 9u);
    // The search only goes forward: the B3 at offset 0 is behind, so it runs through the last code
    // to the end of the data.
    ExpectThrow([&] { r.SeekStartCode(0xB3); }, kCxQuietError, kCxErrEndOfData);
}

TEST(BitReader, FindAndGetCode) {
    // Each entry holds the code, its length in bits and its value. No entry has the value 0, which
    // leaves 0 free to mark a failed lookup in the cases below.
    const VlcCode table[] = {
        {0b1, 1, 10}, {0b01, 2, 20}, {0b0011, 4, 30}, {0b0000'0000'0000'0000'1, 17, 40}};
    struct Case {
        std::vector<uint8_t> bytes;
        int32_t value; // 0: no entry
        uint32_t bitsLeftAfter;
    };
    const Case cases[] = {
        {{0x80}, 10, 7},
        {{0x40}, 20, 6},
        {{0x30}, 30, 4},
        {{0x00, 0x00, 0x80}, 40, 7},
        {{0x20, 0xFF, 0xFF}, 0, 24}, // 0010: no code; nothing consumed
        {{0x00}, 0, 8},              // zeros padded past the end match nothing
    };
    for (const auto& c : cases) {
        Placed placed(c.bytes, 1);
        CxBitReader r;
        r.Attach(placed.Buffer());
        const VlcCode* found = r.GetCode(table, 4);
        if (c.value == 0) {
            EXPECT_EQ(found, nullptr);
        } else {
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(found->value, c.value);
        }
        // A match consumes just the code's own length: 24 bits less the 17-bit code leaves 7.
        EXPECT_EQ(r.BitsLeft(), c.bitsLeftAfter);
    }

    // FindCode with a narrow window, and a table whose codes are longer than
    // the window are skipped.
    std::vector<uint8_t> bytes = {0x30};
    CxBitReader r;
    r.Attach({bytes.data(), 1, 0});
    EXPECT_EQ(r.FindCode(table, 4, 4), &table[2]);
    // The first three bits, 001, match neither 1 nor 01, and the 4-bit code that would fit is too
    // long for this window.
    EXPECT_EQ(r.FindCode(table, 4, 3), nullptr);
    EXPECT_EQ(r.BitsLeft(), 8u);
}

// A code matched against the zero padding of a short tail cannot be consumed.
TEST(BitReader, GetCodeLongerThanTailThrows) {
    const VlcCode table[] = {{0, 9, 1}}; // 0000 0000 0
    std::vector<uint8_t> bytes = {0x00};
    CxBitReader r;
    r.Attach({bytes.data(), 1, 0});
    // A failed lookup returns null, but this one succeeds on eight real zeros and one padded zero,
    // so callers of GetCode have to expect both outcomes.
    ExpectThrow([&] { r.GetCode(table, 1); }, kCxQuietError, kCxErrEndOfData);
}

} // namespace
