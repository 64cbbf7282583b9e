/*
 * Replays sequences of one-byte operations over byte buffers through Replay, which reports whether
 * a sequence held. Hand-written and seeded random sequences both go through BothWords, which runs
 * ReplayAll with a 32-bit and then a 64-bit window word. ReplayAll crosses each sequence with ten
 * buffer lengths and four misalignments, so one sequence makes 80 replays.
 */
#include "bitwindow.h"

#include <gtest/gtest.h>

#include "../fuzz/bitwindow_replay.h"
#include "../fuzz/placed_bytes.h"

#include <random>
#include <vector>

namespace {

using bitwindow_replay::Replay;

template <class Word> void ReplayAll(const std::vector<uint8_t>& ops, const char* what) {
    // Lengths sit on and around the 4- and 8-byte word sizes, with 0 for empty input and 13 and 31
    // for ends that fall inside a word.
    for (uint32_t length : {0u, 1u, 3u, 4u, 7u, 8u, 9u, 13u, 31u, 64u}) {
        std::vector<uint8_t> bytes(length);
        // The seed depends on length alone, so both word sizes and all four misalignments see the
        // same bytes; length 4 seeds with 309.
        std::mt19937 gen(length * 77 + 1);
        for (uint8_t& x : bytes)
            x = static_cast<uint8_t>(gen());
        for (uint32_t misalign = 0; misalign < 4; ++misalign) {
            const PlacedBytes s(bytes, misalign);
            // EXPECT rather than ASSERT lets the remaining combinations run after a failure, and
            // the message names the one that failed.
            EXPECT_TRUE(Replay<Word>(s.Data(), length, ops.data(), ops.size()))
                << what << ", " << 8 * sizeof(Word) << "-bit window, " << length
                << " bytes, misalignment " << misalign;
        }
    }
}

void BothWords(const std::vector<uint8_t>& ops, const char* what) {
    ReplayAll<uint32_t>(ops, what);
    ReplayAll<uint64_t>(ops, what);
}

// Op bytes: kind << 5 | (n - 1); see bitwindow_replay.h.
constexpr uint8_t Op(uint32_t kind, uint32_t n) {
    // n must be 1 to 32 and kind 0 to 7 to fit the byte: Op(3, 17) is 96 | 16 = 112. With n = 0
    // the subtraction wraps and overwrites kind, giving 255.
    return static_cast<uint8_t>(kind << 5 | (n - 1));
}

TEST(BitWindow, HandWrittenSequencesAgreeWithTheReader) {
    struct Case {
        const char* what;
        std::vector<uint8_t> ops;
    };
    const Case cases[] = {
        // A full reader cache (63 bits after one bit is read from 64): a
        // 32-bit window gives whole bytes back, and the reader resumes there.
        {"taken from a full cache", {Op(0, 1), Op(0, 32), Op(1, 1), Op(3, 17), Op(2, 1), Op(0, 32)}},
        {"taken from an empty reader", {Op(1, 1), Op(4, 1), Op(3, 32), Op(3, 32), Op(2, 1)}},
        {"refills and skips to the end",
         {Op(1, 1), Op(4, 1), Op(5, 32), Op(4, 1), Op(5, 32), Op(4, 1), Op(5, 32), Op(4, 1),
          Op(5, 32), Op(4, 1), Op(5, 32), Op(7, 17), Op(2, 1)}},
        {"bytes one at a time",
         {Op(1, 1), Op(6, 1), Op(6, 1), Op(5, 3), Op(6, 1), Op(3, 13), Op(6, 1), Op(7, 24),
          Op(2, 1), Op(0, 5)}},
        {"refilled loosely and read, then by the other forms",
         {Op(1, 1), Op(4, 20), Op(4, 32), Op(3, 5), Op(4, 9), Op(4, 32), Op(4, 32), Op(4, 32),
          Op(2, 1), Op(0, 5)}},
        // Reloaded from the bytes at bit offsets 3, 0 (a whole load, one byte
        // given back) and 5 of the first unread byte.
        {"reloaded at any bit offset",
         {Op(0, 3), Op(1, 2), Op(3, 17), Op(2, 1), Op(0, 4), Op(1, 2), Op(4, 9), Op(5, 20),
          Op(2, 1), Op(0, 5), Op(1, 2), Op(6, 1), Op(3, 30), Op(2, 1), Op(0, 9)}},
        {"take and give back at every bit", {Op(1, 1), Op(2, 1), Op(0, 1), Op(1, 1), Op(2, 1),
                                             Op(0, 7), Op(1, 1), Op(3, 9), Op(2, 1), Op(0, 31)}},
    };
    for (const Case& c : cases)
        BothWords(c.ops, c.what);
}

TEST(BitWindow, RandomSequencesAgreeWithTheReader) {
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        std::mt19937 gen(seed);
        // The first draw sets the length, 8 to 63 operations, and later draws fill it, so a seed
        // always rebuilds the same sequence.
        std::vector<uint8_t> ops(8 + gen() % 56);
        // No filtering is needed, since every byte value splits into a kind of 0 to 7 and an n of
        // 1 to 32.
        for (uint8_t& op : ops)
            op = static_cast<uint8_t>(gen());
        const std::string what = "seed " + std::to_string(seed);
        BothWords(ops, what.c_str());
    }
}

} // namespace
