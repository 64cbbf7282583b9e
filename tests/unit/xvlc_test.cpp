/*
 * Verifies the variable-length code tables and the two structures built from them, CxVlcTable for
 * decoding and CxVlcIndex for encoding. Codes written as digit strings go through Parse into
 * right-aligned bits and a length, which the table tests compare with the rows; Window shifts the
 * same form to the top of a 32-bit word for lookups. The first tests establish that the tables are
 * prefix-free, complete and correct in sampled rows. The later ones rely on this when they check
 * the built structures against a plain scan of the tables and against each other.
 */
#include "xvlc.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace {

// The code is right-aligned in bits, so leading zeros show only in length: "1" and "01" both have
// bits 1.
struct Code {
    uint32_t bits;
    uint32_t length;
};

// "0000 0101 1s" style text of the standard; 's' is not allowed here.
Code Parse(const std::string& text) {
    Code c{0, 0};
    for (char ch : text) {
        if (ch == '0' || ch == '1') {
            // The first digit ends up most significant, and spaces are skipped: "0101 1" gives
            // bits 11 and length 5.
            c.bits = 2 * c.bits + static_cast<uint32_t>(ch - '0');
            ++c.length;
        }
    }
    return c;
}

bool IsPrefix(const Code& a, const Code& b) {
    // Drops the extra low bits of b before comparing: for 01 and 0101, 5 >> 2 is 1, so the first
    // is a prefix. The length test comes first because the shift count would otherwise wrap. Equal
    // codes count as prefixes, which exposes duplicates.
    return a.length <= b.length && (b.bits >> (b.length - a.length)) == a.bits;
}

struct TableCase {
    const char* name;
    const VlcCode* table;
    uint32_t count;
    // Prefixes the standard leaves unused (escape, stuffing, forbidden or
    // reserved codes); with them the code set must be complete.
    std::vector<const char*> unused;
    // When lowest <= highest the values are exactly lowest..highest.
    int32_t lowest = 1, highest = 0;
};

// cbpCodes appears twice because its last row, value 0, is outside the 4:2:0 count. Leaving that
// 9-bit code out frees its space, so the unused prefix shrinks from nine zeros to eight.
const TableCase kTables[] = {
    {"B.1", addressIncrementCodes, kAddressIncrementCount, {"0000 000", "0000 0010"}, 1, 33},
    {"B.2", mbTypeCodesI, kMbTypeCountI, {"00"}},
    {"B.3", mbTypeCodesP, kMbTypeCountP, {"0000 00"}},
    {"B.4", mbTypeCodesB, kMbTypeCountB, {"0000 00"}},
    {"D", mbTypeCodesD, kMbTypeCountD, {"0"}},
    {"B.5", mbTypeCodesSpatialI, kMbTypeCountSpatialI, {"0000"}},
    {"B.6", mbTypeCodesSpatialP, kMbTypeCountSpatialP, {"0000 00"}},
    {"B.7", mbTypeCodesSpatialB, kMbTypeCountSpatialB, {"0000 00"}},
    {"B.8", mbTypeCodesSnr, kMbTypeCountSnr, {"000"}},
    {"B.9", cbpCodes, kCbpCount, {"0000 0000 0"}, 0, 63},
    {"B.9 4:2:0", cbpCodes, kCbpCount420, {"0000 0000"}, 1, 63},
    {"B.10", motionCodes, kMotionCount, {"0000 000", "0000 0010"}, -16, 16},
    {"B.11", dmvectorCodes, kDmvectorCount, {}, -1, 1},
    {"B.12", dcSizeLumaCodes, kDcSizeCount, {}, 0, 11},
    {"B.13", dcSizeChromaCodes, kDcSizeCount, {}, 0, 11},
    {"B.14", dctCodesZero, kDctCodeCount, {"0000 0000 0000"}},
    {"B.15",
     dctCodesOne,
     kDctCodeCount,
     {"0000 0000 0000", "0000 0000 1101 0", "0000 0000 1100 1", "0000 0000 1100 0",
      "0000 0000 1011 1", "0000 0001 1101", "0000 0001 1000", "0000 0001 0011", "0000 0001 0000",
      "0000 0001 1011", "0000 0001 0100"}},
};

// Prefix-free and, together with the unused prefixes, complete: the Kraft sum
// of all of them is exactly 1 (counted in units of 2^-17). No two rows of a
// table of the standard share a value.
TEST(VlcTables, PrefixFreeCompleteAndDistinct) {
    for (const auto& t : kTables) {
        SCOPED_TRACE(t.name);
        std::vector<Code> codes;
        for (uint32_t i = 0; i < t.count; ++i) {
            // These checks must precede the sums below: a length above 17 would make the shift
            // count wrap, and a code with bits beyond its length would spoil the prefix
            // comparison.
            ASSERT_GE(t.table[i].length, 1);
            ASSERT_LE(t.table[i].length, 17);
            ASSERT_LT(static_cast<uint32_t>(t.table[i].code), 1u << t.table[i].length);
            codes.push_back(
                {static_cast<uint32_t>(t.table[i].code), static_cast<uint32_t>(t.table[i].length)});
        }
        for (const char* u : t.unused)
            codes.push_back(Parse(u));
        uint32_t kraft = 0;
        for (size_t i = 0; i < codes.size(); ++i) {
            // A code of length n covers 2^(17 - n) of the 2^17 windows. For table D, "1" and the
            // unused "0" give 65536 + 65536 = 131072.
            kraft += 1u << (17 - codes[i].length);
            // Visits both orders of a pair, since IsPrefix tests one direction.
            for (size_t j = 0; j < codes.size(); ++j)
                ASSERT_TRUE(i == j || !IsPrefix(codes[i], codes[j])) << i << " prefixes " << j;
        }
        EXPECT_EQ(kraft, 1u << 17);

        std::set<int32_t> values;
        for (uint32_t i = 0; i < t.count; ++i)
            EXPECT_TRUE(values.insert(t.table[i].value).second) << "repeated value at " << i;
        // The values are already known to be distinct, so the right minimum, maximum and count
        // leave no room for a gap.
        if (t.lowest <= t.highest) {
            EXPECT_EQ(*values.begin(), t.lowest);
            EXPECT_EQ(*values.rbegin(), t.highest);
            EXPECT_EQ(values.size(), static_cast<size_t>(t.highest - t.lowest + 1));
        }
    }
}

struct Row {
    const VlcCode* table;
    uint32_t count;
    const char* code; // as printed in the standard, sign bit included
    int32_t value;
};

// Compares the length as well as the bits, because codes that differ only in leading zeros have
// equal bits. Returns null when no row matches.
const VlcCode* FindExact(const VlcCode* table, uint32_t count, const Code& c) {
    for (uint32_t i = 0; i < count; ++i)
        if (static_cast<uint32_t>(table[i].length) == c.length &&
            static_cast<uint32_t>(table[i].code) == c.bits)
            return &table[i];
    return nullptr;
}

// Rows typed from ISO/IEC 13818-2 Annex B.
TEST(VlcTables, RowsOfTheStandard) {
    // Builds the expected value with the tables' own packing function, so the rows do not depend
    // on how run and level are laid out.
    auto rl = [](int32_t run, int32_t level) { return DctValue(run, level); };
    const Row rows[] = {
        {addressIncrementCodes, 33, "1", 1},
        {addressIncrementCodes, 33, "0000 0101 10", 17},
        {addressIncrementCodes, 33, "0000 0100 011", 22},
        {addressIncrementCodes, 33, "0000 0011 000", 33},
        {mbTypeCodesI, 2, "01", 0x10022},
        {mbTypeCodesP, 7, "1", 0x10014},
        {mbTypeCodesP, 7, "0000 01", 0x10022},
        {mbTypeCodesB, 11, "0001 0", 0x1003C},
        {mbTypeCodesB, 11, "0000 10", 0x1002C},
        {mbTypeCodesD, 1, "1", 2},
        {mbTypeCodesSpatialI, 5, "0001", 0x100000},
        {mbTypeCodesSpatialI, 5, "01", 0x100024},
        {mbTypeCodesSpatialP, 16, "011", 0xE0015},
        {mbTypeCodesSpatialP, 16, "0001 10", 0xE0001},
        {mbTypeCodesSpatialP, 16, "0000 011", 0x100000},
        {mbTypeCodesSpatialB, 20, "0000 0110 0", 0xE002D},
        {mbTypeCodesSpatialB, 20, "0000 0111 1", 0x100004},
        {mbTypeCodesSpatialB, 20, "0000 0100", 0x10022},
        {mbTypeCodesSnr, 3, "001", 0x10000},
        {cbpCodes, 64, "111", 60},
        {cbpCodes, 64, "0101 1", 1},
        {cbpCodes, 64, "0011 00", 63},
        {cbpCodes, 64, "0001 1010", 49},
        {cbpCodes, 64, "0000 0001 0", 39},
        {motionCodes, 33, "1", 0},
        {motionCodes, 33, "0001 1", -3},
        {motionCodes, 33, "0000 0101 10", 8},
        {motionCodes, 33, "0000 0011 001", -16},
        {dmvectorCodes, 3, "11", -1},
        {dcSizeLumaCodes, 12, "100", 0},
        {dcSizeLumaCodes, 12, "1111 1111 1", 11},
        {dcSizeChromaCodes, 12, "00", 0},
        {dcSizeChromaCodes, 12, "1111 1111 10", 10},
        {dctCodesZero, 224, "11 0", rl(0, 1)},
        {dctCodesZero, 224, "0101 1", rl(2, -1)},
        {dctCodesZero, 224, "0000 0010 11 0", rl(2, 3)},
        {dctCodesZero, 224, "0000 0001 0000 1", rl(0, -11)},
        {dctCodesZero, 224, "0000 0000 1101 0 0", rl(0, 12)},
        {dctCodesZero, 224, "0000 0000 0011 001 1", rl(1, -14)},
        {dctCodesZero, 224, "0000 0000 0001 1011 0", rl(31, 1)},
        {dctCodesOne, 224, "10 1", rl(0, -1)},
        {dctCodesOne, 224, "0111 0", rl(0, 3)},
        {dctCodesOne, 224, "1111 000 0", rl(9, 1)},
        {dctCodesOne, 224, "0000 0011 01 1", rl(16, -1)},
        {dctCodesOne, 224, "0000 0011 00 0", rl(2, 4)},
        {dctCodesOne, 224, "1111 1111 1", rl(0, -15)},
        {dctCodesOne, 224, "0000 0000 0010 000 0", rl(0, 40)},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.code);
        const VlcCode* e = FindExact(r.table, r.count, Parse(r.code));
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->value, r.value);
    }
}

// In the standard, motion_code m has the code of macroblock_address_increment
// 2m + 1 (m >= 0) or -2m (m < 0).
TEST(VlcTables, MotionCodesShareTheAddressIncrementCodes) {
    for (const VlcCode& m : motionCodes) {
        int32_t increment = m.value >= 0 ? 2 * m.value + 1 : -2 * m.value;
        // Row i holds increment i + 1, which the assertion confirms before the codes are compared.
        // For example, motion code 8 maps to increment 17, and both have the code 0000 0101 10.
        const VlcCode& a = addressIncrementCodes[increment - 1];
        ASSERT_EQ(a.value, increment);
        EXPECT_EQ(m.code, a.code) << m.value;
        EXPECT_EQ(m.length, a.length) << m.value;
    }
}

// The (run, level) pairs of both DCT tables: levels 1..max for each run.
const int32_t kMaxLevelOfRun[32] = {40, 18, 5, 4, 3, 3, 3, 2, 2, 2, 2, 2, 2, 2, 2, 2,
                                    2,  1,  1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

TEST(VlcTables, DctTablesHoldEveryRunLevelSignOnce) {
    struct {
        const VlcCode* table;
        const char* endOfBlock;
    } dct[] = {{dctCodesZero, "10"}, {dctCodesOne, "0110"}};
    for (const auto& d : dct) {
        SCOPED_TRACE(d.endOfBlock);
        Code eob = Parse(d.endOfBlock);
        // Two special rows lead the table: end of block with value 0, then the escape code with
        // value -1. The run and level rows therefore start at index 2.
        EXPECT_EQ(d.table[0].code, static_cast<int32_t>(eob.bits));
        EXPECT_EQ(d.table[0].length, static_cast<int32_t>(eob.length));
        EXPECT_EQ(d.table[0].value, 0);
        EXPECT_EQ(d.table[1].code, 1); // 0000 01
        EXPECT_EQ(d.table[1].length, 6);
        EXPECT_EQ(d.table[1].value, -1);

        // Levels -40 to 40 are shifted by 40 to index 0 to 80, so the range assertion on level has
        // to pass before the counter is touched.
        int seen[32][81] = {};
        for (uint32_t i = 2; i < kDctCodeCount; ++i) {
            const VlcCode& e = d.table[i];
            int32_t run = DctRun(e.value), level = DctLevel(e.value);
            ASSERT_LT(run, 32);
            ASSERT_TRUE(level != 0 && level >= -40 && level <= 40) << level;
            ++seen[run][level + 40];
            EXPECT_EQ(e.code & 1, level < 0 ? 1 : 0) << "sign bit last";
            // Its twin of opposite sign differs in the sign bit alone.
            Code twin{static_cast<uint32_t>(e.code ^ 1), static_cast<uint32_t>(e.length)};
            // For run 2, level -1 the code 01011 turns into 01010, which must be the row for run
            // 2, level 1. The length stays the same.
            const VlcCode* other = FindExact(d.table, kDctCodeCount, twin);
            ASSERT_NE(other, nullptr);
            EXPECT_EQ(other->value, DctValue(run, -level));
        }
        for (int32_t run = 0; run < 32; ++run)
            for (int32_t level = -40; level <= 40; ++level) {
                // Counts must be exactly 1 inside the limit, so a repeated pair fails as well as a
                // missing one. The limits add up to 111, and with both signs and the two special
                // rows that makes 2 + 222 = 224 rows.
                int expected = level != 0 && std::abs(level) <= kMaxLevelOfRun[run] ? 1 : 0;
                EXPECT_EQ(seen[run][level + 40], expected) << run << "," << level;
            }
    }
}

// Every class bit set matches the row kind: weighted rows allow classes 1-3,
// the others exactly one class.
TEST(VlcTables, MacroblockTypeClassBits) {
    const VlcCode* tables[] = {mbTypeCodesI,        mbTypeCodesP,        mbTypeCodesB,
                               mbTypeCodesSpatialI, mbTypeCodesSpatialP, mbTypeCodesSpatialB,
                               mbTypeCodesSnr};
    // Row counts in the same order as tables; the two arrays must be changed together.
    const uint32_t counts[] = {2, 7, 11, 5, 16, 20, 3};
    for (int t = 0; t < 7; ++t)
        for (uint32_t i = 0; i < counts[t]; ++i) {
            int32_t v = tables[t][i].value;
            // The upper half has one bit per class: 0xE0015 gives 0xE, classes 1 to 3, while
            // 0x100024 gives 0x10, class 4 alone.
            int32_t classes = v >> 16;
            if (v & kMbWeightCodeFlag)
                EXPECT_EQ(classes, 0xE) << t << ":" << i;
            else
                EXPECT_TRUE(classes == 1 || classes == 0x10) << t << ":" << i;
            EXPECT_EQ(v & ~kMbDecodeMask & 0xFFFF, 0);
        }
    // Kept out of the loop because its value is the bare intra flag, with no class bits.
    EXPECT_EQ(mbTypeCodesD[0].value, kMbIntra);
}

TEST(VlcTables, CodedBlockPatternZeroOnlyOutside420) {
    const uint8_t bytes[] = {0x00, 0x80, 0x00}; // 0000 0000 1
    CxBitReader r;
    r.Attach({bytes, 3, 0});
    // Nine bits are needed for a match, and the shorter table lacks that row. The failed call must
    // not consume input, because the next one reads the same code from the first bit.
    EXPECT_EQ(r.GetCode(cbpCodes, kCbpCount420), nullptr);
    const VlcCode* e = r.GetCode(cbpCodes, kCbpCount);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->value, 0);
    // Three bytes hold 24 bits, and the matched code took 9.
    EXPECT_EQ(r.BitsLeft(), 15u);
}

// Aligns the code with bit 31 and fills the rest with zeros: "10 1111" becomes 0xBC000000. The
// text needs 1 to 32 digits, as an empty one would shift by 32.
uint32_t Window(const char* text) {
    Code c = Parse(text);
    return c.bits << (32 - c.length);
}

// Rebuilds both structures for both DCT tables before each test. Their lookups return pointers
// into the source arrays, so tests can compare addresses, and those arrays must outlive the
// structures.
class DctStructures : public testing::Test {
protected:
    void SetUp() override {
        zero.Build(dctCodesZero, kDctCodeCount);
        one.Build(dctCodesOne, kDctCodeCount);
        zeroIndex.Build(dctCodesZero, kDctCodeCount);
        oneIndex.Build(dctCodesOne, kDctCodeCount);
    }
    CxVlcTable zero, one;
    CxVlcIndex zeroIndex, oneIndex;
};

TEST_F(DctStructures, ListedLookups) {
    // The bits after the code belong to whatever follows in the stream and must not affect the
    // result.
    EXPECT_EQ(zero.Lookup(Window("10 1111")), &dctCodesZero[0]);
    EXPECT_EQ(one.Lookup(Window("0110 1")), &dctCodesOne[0]);
    EXPECT_EQ(zero.Lookup(Window("0000 01 11")), &dctCodesZero[1]);
    EXPECT_EQ(one.Lookup(Window("0000 01")), &dctCodesOne[1]);
    const VlcCode* e = zero.Lookup(Window("0000 0000 0011 0011"));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->value, DctValue(1, -14));
    EXPECT_EQ(e->length, 16);
    EXPECT_EQ(zero.Lookup(0), nullptr);
    EXPECT_EQ(one.Lookup(0x7FFF), nullptr);                     // 17 zero bits
    EXPECT_EQ(one.Lookup(Window("0000 0000 1101 0")), nullptr); // unused in B.15
}

// Every 17-bit window resolves in one probe to the one entry whose code
// begins it, or to none when no code does; the bits below 17 never matter.
TEST_F(DctStructures, EveryWindowFindsItsPrefixCode) {
    struct {
        const CxVlcTable& structure;
        const VlcCode* table;
    } cases[] = {{zero, dctCodesZero}, {one, dctCodesOne}};
    for (const auto& c : cases) {
        for (uint32_t w = 0; w < (1u << 17); ++w) {
            const VlcCode* expected = nullptr;
            for (uint32_t i = 0; i < kDctCodeCount; ++i) {
                uint32_t length = static_cast<uint32_t>(c.table[i].length);
                // Compares the top bits of the window, as many as the code is long. Stopping at
                // the first match is sound because the table is prefix-free, so no second row can
                // match.
                if ((w >> (17 - length)) == static_cast<uint32_t>(c.table[i].code)) {
                    expected = &c.table[i];
                    break;
                }
            }
            // The window sits in the top 17 bits; the 15 below are tried as all zeros and then as
            // all ones.
            ASSERT_EQ(c.structure.Lookup(w << 15), expected) << w;
            ASSERT_EQ(c.structure.Lookup((w << 15) | 0x7FFF), expected) << w;
        }
    }
}

TEST_F(DctStructures, IndexFindsEveryRunLevel) {
    struct {
        const CxVlcIndex& index;
        const CxVlcTable& structure;
        const VlcCode* table;
    } cases[] = {{zeroIndex, zero, dctCodesZero}, {oneIndex, one, dctCodesOne}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.index.MaxRun(), 31);
        EXPECT_EQ(c.index.MaxLevel(), 40);
        for (int32_t run = 0; run < 32; ++run)
            for (int32_t level = -41; level <= 41; ++level) {
                const VlcCode* e = c.index.Find(run, level);
                // The loop goes one level beyond 40 on both sides, so the null result is checked
                // just outside the range as well as at level 0 and above each run's own limit.
                if (level == 0 || std::abs(level) > kMaxLevelOfRun[run]) {
                    EXPECT_EQ(e, nullptr) << run << "," << level;
                    continue;
                }
                ASSERT_NE(e, nullptr) << run << "," << level;
                EXPECT_EQ(e->value, DctValue(run, level));
                // The index must not return the end of block or escape row, which hold no run and
                // level pair.
                EXPECT_GE(e, c.table + 2);
                EXPECT_LT(e, c.table + kDctCodeCount);
                // Encoding then decoding gives the same entry back.
                uint32_t window = static_cast<uint32_t>(e->code) << (32 - e->length);
                EXPECT_EQ(c.structure.Lookup(window), e);
            }
    }
    const VlcCode* e = zeroIndex.Find(31, 1);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, static_cast<int32_t>(Parse("00000000000110110").bits));
    EXPECT_EQ(e->length, 17);
    // One past the largest run, one past the largest level, a zero level and a negative run: each
    // gives null instead of reaching outside the index.
    EXPECT_EQ(zeroIndex.Find(32, 1), nullptr);
    EXPECT_EQ(zeroIndex.Find(0, 41), nullptr);
    EXPECT_EQ(zeroIndex.Find(0, 0), nullptr);
    EXPECT_EQ(zeroIndex.Find(-1, 1), nullptr);

    // Find may be called before Build and then finds nothing.
    CxVlcIndex unbuilt;
    EXPECT_EQ(unbuilt.Find(0, 1), nullptr);
}

TEST(DctStructuresRebuild, BuildReplacesContents) {
    // A complete set needs no part here: windows starting with 00 stay unassigned. Row 1 holds a
    // real run and level pair, so the index must not skip it merely because of its position.
    const VlcCode small[] = {{0b1, 1, 0}, {0b01, 2, DctValue(3, 2)}};
    CxVlcTable t;
    t.Build(dctCodesZero, kDctCodeCount);
    t.Build(small, 2);
    EXPECT_EQ(t.Lookup(0x80000000u), &small[0]);
    EXPECT_EQ(t.Lookup(0x40000000u), &small[1]);
    // Matched the escape row of the first table, so a hit here would mean that old entries
    // survived the second Build.
    EXPECT_EQ(t.Lookup(Window("0000 01")), nullptr);

    CxVlcIndex index;
    index.Build(dctCodesOne, kDctCodeCount);
    index.Build(small, 2);
    // The limits have to shrink from 31 and 40, not merely grow, when a smaller table replaces a
    // larger one.
    EXPECT_EQ(index.MaxRun(), 3);
    EXPECT_EQ(index.MaxLevel(), 2);
    EXPECT_EQ(index.Find(3, 2), &small[1]);
    EXPECT_EQ(index.Find(0, 1), nullptr);
}

} // namespace
