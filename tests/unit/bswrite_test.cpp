/*
 * Checks the bit writer by comparing its stored bytes with hand-computed ones. Bits collect in a
 * pending 32-bit word that becomes visible through Data and Size once it is full or once Flush
 * completes it to whole bytes. The tests cover packing order, alignment, reuse after Reset or
 * Flush, the capacity rule and refused arguments.
 */
#include "bswrite.h"

#include <gtest/gtest.h>

#include "expect_throw.h"

#include <functional>
#include <vector>

namespace {

std::vector<uint8_t> Bytes(const CxBitWriter& w) {
    return std::vector<uint8_t>(w.Data(), w.Data() + w.Size());
}

// One writer call: PutBits(n, value), or AlignBits(n) when align is set.
struct Op {
    uint32_t n;
    uint32_t value;
    bool align = false;
};

Op Align(uint32_t unit) {
    return {unit, 0, true};
}

struct Case {
    const char* name;
    std::vector<Op> ops;
    std::vector<uint8_t> flushed;
};

TEST(BitWriter, WritesMostSignificantBitFirst) {
    // In the worked example 1010 and 01011100 join to 1010 0101 1100, and the flush pads the last
    // four bits with zeros, giving A5 C0. Across a word, 0000001, 32 ones and a 0 make 40 bits: 03
    // FF FF FF FE.
    const Case cases[] = {
        {"worked example", {{4, 0xA}, {8, 0x5C}}, {0xA5, 0xC0}},
        {"single bits", std::vector<Op>(8, Op{1, 1}), {0xFF}},
        {"three bits", {{3, 5}}, {0xA0}},
        {"value masked to n bits", {{4, 0x1F}}, {0xF0}},
        {"empty put", {{0, 0}, {4, 0x9}}, {0x90}},
        {"nothing", {}, {}},
        {"across a word", {{7, 1}, {32, 0xFFFFFFFF}, {1, 0}}, {0x03, 0xFF, 0xFF, 0xFF, 0xFE}},
        {"two words",
         {{32, 0x01234567}, {32, 0x89ABCDEF}},
         {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}},
        {"aligned already", {{8, 0xAB}, Align(8), {8, 0xCD}}, {0xAB, 0xCD}},
        {"align to 8", {{1, 1}, Align(8), {8, 0x81}}, {0x80, 0x81}},
        {"align to 16", {{4, 0xF}, Align(16), {8, 0x11}}, {0xF0, 0x00, 0x11}},
        {"align to 32 across a word",
         {{32, 0}, {4, 0}, {4, 0xF}, Align(32), {8, 0x22}},
         {0, 0, 0, 0, 0x0F, 0, 0, 0, 0x22}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CxBitWriter w(64);
        for (const auto& op : c.ops) {
            if (op.align)
                w.AlignBits(op.n);
            else
                w.PutBits(op.n, op.value);
        }
        // Flush rounds up to bytes, not to words: 12 pending bits store two bytes.
        w.Flush();
        EXPECT_EQ(Bytes(w), c.flushed);
    }
}

TEST(BitWriter, FullWordsAreStoredAtOnce) {
    CxBitWriter w(16);
    w.PutBits(32, 0xDEADBEEF);
    EXPECT_EQ(Bytes(w), (std::vector<uint8_t>{0xDE, 0xAD, 0xBE, 0xEF}));
    w.PutBits(31, 0);
    EXPECT_EQ(w.Size(), 4u); // incomplete until Flush
}

TEST(BitWriter, ResetAndWritingAfterFlush) {
    CxBitWriter w(16);
    w.PutBits(20, 0xFFFFF);
    // The 20 bits are still pending, so Reset has to drop them as well as the stored bytes. If
    // they stayed, the next flush would begin with ones.
    w.Reset();
    w.PutBits(3, 5);
    w.Flush();
    EXPECT_EQ(Bytes(w), (std::vector<uint8_t>{0xA0})); // stale bits never stored
    // The flush closed the first byte, so these bits start a new one at B0 and do not fill the
    // five spare bits of A0.
    w.PutBits(4, 0xB);
    w.Flush();
    EXPECT_EQ(Bytes(w), (std::vector<uint8_t>{0xA0, 0xB0}));
}

TEST(BitWriter, CapacityIsCheckedOnEveryCall) {
    // After two words 0, 2 or 3 bytes remain, all less than a word. Every call then throws, even
    // one bit that would fit, an alignment already met or a flush with nothing pending, and the
    // stored bytes stay intact.
    for (uint32_t capacity : {8u, 10u, 11u}) {
        SCOPED_TRACE(capacity);
        CxBitWriter w(capacity);
        w.PutBits(32, 1);
        w.PutBits(32, 2);
        ExpectThrow([&] { w.PutBits(1, 1); }, kCxQuietError, kCxErrEndOfData);
        ExpectThrow([&] { w.AlignBits(8); }, kCxQuietError, kCxErrEndOfData);
        ExpectThrow([&] { w.Flush(); }, kCxQuietError, kCxErrEndOfData);
        EXPECT_EQ(Bytes(w), (std::vector<uint8_t>{0, 0, 0, 1, 0, 0, 0, 2}));
        w.Reset(); // the buffer is usable again
        w.PutBits(8, 0x7E);
        w.Flush();
        EXPECT_EQ(Bytes(w), (std::vector<uint8_t>{0x7E}));
    }

    // 63 bits fit a capacity of 8: the flush completes the last word.
    CxBitWriter w(8);
    w.PutBits(32, 0xFFFFFFFF);
    // Each call needs one free word at its start. Four of the 8 bytes are still free here, so the
    // 31 bits are accepted.
    w.PutBits(31, 0);
    w.Flush();
    EXPECT_EQ(w.Size(), 8u);

    // Below one word nothing can be written at all.
    CxBitWriter tiny(3);
    ExpectThrow([&] { tiny.PutBits(1, 1); }, kCxQuietError, kCxErrEndOfData);
}

TEST(BitWriter, InvalidArguments) {
    CxBitWriter w(16);
    // Bad arguments raise kCxLibraryError, while running out of room raises kCxQuietError, so a
    // caller can tell a misuse from a full buffer.
    ExpectThrow([&] { w.PutBits(33, 0); }, kCxLibraryError, kCxErrInvalidParameter);
    ExpectThrow([&] { w.AlignBits(0); }, kCxLibraryError, kCxErrInvalidParameter);
}

} // namespace
