/*
 * Defines the MPEG video code tables, turning bit strings into code, length and value, and builds
 * lookup structures over them. The decoding lookup spreads each code over the slots whose bits
 * begin with it, so one probe finds the entry; the encoding index goes the other way, from run and
 * level to entry. Both hold pointers into the table they were built from, which must outlive them,
 * and both need Build before they can find anything. The four tables at the end carry decoded
 * values in their own slots and need no run-time Build.
 */
#include "xvlc.h"

#include <new>

namespace {

// Codes are written as in ISO/IEC 13818-2 Annex B, a string of 0 and 1 with
// optional spaces; both helpers are evaluated at compile time.
constexpr int32_t Bits(const char* s) {
    // Each digit doubles the value and adds itself, so "0001 1" gives 3. Leading zeros leave no
    // trace in the result, which is why the length has to be kept beside it: "011" and "0011" are
    // both 3.
    int32_t v = 0;
    for (; *s; ++s)
        if (*s == '0' || *s == '1')
            v = 2 * v + (*s - '0');
    return v;
}

constexpr int32_t Length(const char* s) {
    int32_t n = 0;
    for (; *s; ++s)
        n += (*s == '0' || *s == '1');
    return n;
}

// Packs the level into the upper 16 bits and the run into the lower 16, the layout DctLevel and
// DctRun take apart. Run 1 with level -2 gives -131071, or 0xFFFE0001, which reads back as 1 and
// -2. It multiplies because shifting a negative number left is not allowed in constant evaluation
// before C++20.
constexpr int32_t RunLevel(int32_t run, int32_t level) {
    return level * 65536 + run;
}

// Weight-class sets (bit 16 + class).
constexpr int32_t C0 = 1 << 16;
// One entry can be permitted in several classes, so classes are bits and not a number: 0xE0000
// covers 1, 2 and 3. C123 | F | P | W is 0xE0015, and masking with kMbDecodeMask leaves the flags
// 0x15.
constexpr int32_t C123 = (1 << 17) | (1 << 18) | (1 << 19);
constexpr int32_t C4 = 1 << 20;

constexpr int32_t Q = kMbQuant, F = kMbMotionForward, B = kMbMotionBackward, P = kMbPattern,
                  I = kMbIntra, W = kMbWeightCodeFlag;

} // namespace

// clang-format off
#define VLC(code, value) {Bits(code), Length(code), (value)}
// One run/level row of a DCT table: the sign bit appended, 0 then 1.
#define DCT(code, run, level)                                                                      \
    {Bits(code) * 2, Length(code) + 1, RunLevel(run, level)},                                      \
    {Bits(code) * 2 + 1, Length(code) + 1, RunLevel(run, -(level))}

// Table B.1 (macroblock_escape and macroblock_stuffing are read by the caller).
const VlcCode addressIncrementCodes[kAddressIncrementCount] = {
    VLC("1", 1),              VLC("011", 2),            VLC("010", 3),
    VLC("0011", 4),           VLC("0010", 5),           VLC("0001 1", 6),
    VLC("0001 0", 7),         VLC("0000 111", 8),       VLC("0000 110", 9),
    VLC("0000 1011", 10),     VLC("0000 1010", 11),     VLC("0000 1001", 12),
    VLC("0000 1000", 13),     VLC("0000 0111", 14),     VLC("0000 0110", 15),
    VLC("0000 0101 11", 16),  VLC("0000 0101 10", 17),  VLC("0000 0101 01", 18),
    VLC("0000 0101 00", 19),  VLC("0000 0100 11", 20),  VLC("0000 0100 10", 21),
    VLC("0000 0100 011", 22), VLC("0000 0100 010", 23), VLC("0000 0100 001", 24),
    VLC("0000 0100 000", 25), VLC("0000 0011 111", 26), VLC("0000 0011 110", 27),
    VLC("0000 0011 101", 28), VLC("0000 0011 100", 29), VLC("0000 0011 011", 30),
    VLC("0000 0011 010", 31), VLC("0000 0011 001", 32), VLC("0000 0011 000", 33),
};

// Table B.2.
const VlcCode mbTypeCodesI[kMbTypeCountI] = {
    VLC("1", C0 | I),
    VLC("01", C0 | Q | I),
};

// Table B.3.
const VlcCode mbTypeCodesP[kMbTypeCountP] = {
    VLC("1", C0 | F | P),
    VLC("01", C0 | P),
    VLC("001", C0 | F),
    VLC("0001 1", C0 | I),
    VLC("0001 0", C0 | Q | F | P),
    VLC("0000 1", C0 | Q | P),
    VLC("0000 01", C0 | Q | I),
};

// Table B.4.
const VlcCode mbTypeCodesB[kMbTypeCountB] = {
    VLC("10", C0 | F | B),
    VLC("11", C0 | F | B | P),
    VLC("010", C0 | B),
    VLC("011", C0 | B | P),
    VLC("0010", C0 | F),
    VLC("0011", C0 | F | P),
    VLC("0001 1", C0 | I),
    VLC("0001 0", C0 | Q | F | B | P),
    VLC("0000 11", C0 | Q | F | P),
    VLC("0000 10", C0 | Q | B | P),
    VLC("0000 01", C0 | Q | I),
};

// ISO/IEC 11172-2 D-pictures: every macroblock is intra.
const VlcCode mbTypeCodesD[kMbTypeCountD] = {
    VLC("1", I),
};

// Table B.5.
const VlcCode mbTypeCodesSpatialI[kMbTypeCountSpatialI] = {
    VLC("1", C4 | P),
    VLC("01", C4 | Q | P),
    VLC("0011", C0 | I),
    VLC("0010", C0 | Q | I),
    VLC("0001", C4),
};

// Table B.6.
const VlcCode mbTypeCodesSpatialP[kMbTypeCountSpatialP] = {
    VLC("10", C0 | F | P),
    VLC("011", C123 | F | P | W),
    VLC("0000 100", C0 | P),
    VLC("0001 11", C123 | P | W),
    VLC("0010", C0 | F),
    VLC("0000 111", C0 | I),
    VLC("0011", C123 | F | W),
    VLC("010", C0 | Q | F | P),
    VLC("0001 00", C0 | Q | P),
    VLC("0000 110", C0 | Q | I),
    VLC("11", C123 | Q | F | P | W),
    VLC("0001 01", C123 | Q | P | W),
    VLC("0001 10", C123 | W),
    VLC("0000 101", C4 | P),
    VLC("0000 010", C4 | Q | P),
    VLC("0000 011", C4),
};

// Table B.7.
const VlcCode mbTypeCodesSpatialB[kMbTypeCountSpatialB] = {
    VLC("10", C0 | F | B),
    VLC("11", C0 | F | B | P),
    VLC("010", C0 | B),
    VLC("011", C0 | B | P),
    VLC("0010", C0 | F),
    VLC("0011", C0 | F | P),
    VLC("0001 10", C123 | B | W),
    VLC("0001 11", C123 | B | P | W),
    VLC("0001 00", C123 | F | W),
    VLC("0001 01", C123 | F | P | W),
    VLC("0000 110", C0 | I),
    VLC("0000 111", C0 | Q | F | B | P),
    VLC("0000 100", C0 | Q | F | P),
    VLC("0000 101", C0 | Q | B | P),
    VLC("0000 0100", C0 | Q | I),
    VLC("0000 0101", C123 | Q | F | P | W),
    VLC("0000 0110 0", C123 | Q | B | P | W),
    VLC("0000 0111 0", C4),
    VLC("0000 0110 1", C4 | Q | P),
    VLC("0000 0111 1", C4 | P),
};

// Table B.8.
const VlcCode mbTypeCodesSnr[kMbTypeCountSnr] = {
    VLC("1", C0 | P),
    VLC("01", C0 | Q | P),
    VLC("001", C0),
};

// Table B.9 in code order; pattern 0 (not allowed in 4:2:0) last.
const VlcCode cbpCodes[kCbpCount] = {
    VLC("111", 60),         VLC("1101", 4),         VLC("1100", 8),         VLC("1011", 16),
    VLC("1010", 32),        VLC("1001 1", 12),      VLC("1001 0", 48),      VLC("1000 1", 20),
    VLC("1000 0", 40),      VLC("0111 1", 28),      VLC("0111 0", 44),      VLC("0110 1", 52),
    VLC("0110 0", 56),      VLC("0101 1", 1),       VLC("0101 0", 61),      VLC("0100 1", 2),
    VLC("0100 0", 62),      VLC("0011 11", 24),     VLC("0011 10", 36),     VLC("0011 01", 3),
    VLC("0011 00", 63),     VLC("0010 111", 5),     VLC("0010 110", 9),     VLC("0010 101", 17),
    VLC("0010 100", 33),    VLC("0010 011", 6),     VLC("0010 010", 10),    VLC("0010 001", 18),
    VLC("0010 000", 34),    VLC("0001 1111", 7),    VLC("0001 1110", 11),   VLC("0001 1101", 19),
    VLC("0001 1100", 35),   VLC("0001 1011", 13),   VLC("0001 1010", 49),   VLC("0001 1001", 21),
    VLC("0001 1000", 41),   VLC("0001 0111", 14),   VLC("0001 0110", 50),   VLC("0001 0101", 22),
    VLC("0001 0100", 42),   VLC("0001 0011", 15),   VLC("0001 0010", 51),   VLC("0001 0001", 23),
    VLC("0001 0000", 43),   VLC("0000 1111", 25),   VLC("0000 1110", 37),   VLC("0000 1101", 26),
    VLC("0000 1100", 38),   VLC("0000 1011", 29),   VLC("0000 1010", 45),   VLC("0000 1001", 53),
    VLC("0000 1000", 57),   VLC("0000 0111", 30),   VLC("0000 0110", 46),   VLC("0000 0101", 54),
    VLC("0000 0100", 58),   VLC("0000 0011 1", 31), VLC("0000 0011 0", 47), VLC("0000 0010 1", 55),
    VLC("0000 0010 0", 59), VLC("0000 0001 1", 27), VLC("0000 0001 0", 39), VLC("0000 0000 1", 0),
};

// Table B.10.
const VlcCode motionCodes[kMotionCount] = {
    VLC("0000 0011 001", -16), VLC("0000 0011 011", -15), VLC("0000 0011 101", -14),
    VLC("0000 0011 111", -13), VLC("0000 0100 001", -12), VLC("0000 0100 011", -11),
    VLC("0000 0100 11", -10),  VLC("0000 0101 01", -9),   VLC("0000 0101 11", -8),
    VLC("0000 0111", -7),      VLC("0000 1001", -6),      VLC("0000 1011", -5),
    VLC("0000 111", -4),       VLC("0001 1", -3),         VLC("0011", -2),
    VLC("011", -1),            VLC("1", 0),               VLC("010", 1),
    VLC("0010", 2),            VLC("0001 0", 3),          VLC("0000 110", 4),
    VLC("0000 1010", 5),       VLC("0000 1000", 6),       VLC("0000 0110", 7),
    VLC("0000 0101 10", 8),    VLC("0000 0101 00", 9),    VLC("0000 0100 10", 10),
    VLC("0000 0100 010", 11),  VLC("0000 0100 000", 12),  VLC("0000 0011 110", 13),
    VLC("0000 0011 100", 14),  VLC("0000 0011 010", 15),  VLC("0000 0011 000", 16),
};

// Table B.11.
const VlcCode dmvectorCodes[kDmvectorCount] = {
    VLC("11", -1),
    VLC("0", 0),
    VLC("10", 1),
};

// Table B.12.
const VlcCode dcSizeLumaCodes[kDcSizeCount] = {
    VLC("100", 0),        VLC("00", 1),          VLC("01", 2),
    VLC("101", 3),        VLC("110", 4),         VLC("1110", 5),
    VLC("1111 0", 6),     VLC("1111 10", 7),     VLC("1111 110", 8),
    VLC("1111 1110", 9),  VLC("1111 1111 0", 10), VLC("1111 1111 1", 11),
};

// Table B.13.
const VlcCode dcSizeChromaCodes[kDcSizeCount] = {
    VLC("00", 0),         VLC("01", 1),          VLC("10", 2),
    VLC("110", 3),        VLC("1110", 4),        VLC("1111 0", 5),
    VLC("1111 10", 6),    VLC("1111 110", 7),    VLC("1111 1110", 8),
    VLC("1111 1111 0", 9), VLC("1111 1111 10", 10), VLC("1111 1111 11", 11),
};

// Rows shared by Tables B.14 and B.15: every code of 13 or more bits except
// the four 13-bit codes that B.15 leaves unused.
#define DCT_COMMON_LONG_ROWS                                                                       \
    DCT("0000 0000 1011 0", 1, 6),     DCT("0000 0000 1010 1", 1, 7),                              \
    DCT("0000 0000 1010 0", 2, 5),     DCT("0000 0000 1001 1", 3, 4),                              \
    DCT("0000 0000 1001 0", 5, 3),     DCT("0000 0000 1000 1", 9, 2),                              \
    DCT("0000 0000 1000 0", 10, 2),    DCT("0000 0000 1111 1", 22, 1),                             \
    DCT("0000 0000 1111 0", 23, 1),    DCT("0000 0000 1110 1", 24, 1),                             \
    DCT("0000 0000 1110 0", 25, 1),    DCT("0000 0000 1101 1", 26, 1),                             \
    DCT("0000 0000 0111 11", 0, 16),   DCT("0000 0000 0111 10", 0, 17),                            \
    DCT("0000 0000 0111 01", 0, 18),   DCT("0000 0000 0111 00", 0, 19),                            \
    DCT("0000 0000 0110 11", 0, 20),   DCT("0000 0000 0110 10", 0, 21),                            \
    DCT("0000 0000 0110 01", 0, 22),   DCT("0000 0000 0110 00", 0, 23),                            \
    DCT("0000 0000 0101 11", 0, 24),   DCT("0000 0000 0101 10", 0, 25),                            \
    DCT("0000 0000 0101 01", 0, 26),   DCT("0000 0000 0101 00", 0, 27),                            \
    DCT("0000 0000 0100 11", 0, 28),   DCT("0000 0000 0100 10", 0, 29),                            \
    DCT("0000 0000 0100 01", 0, 30),   DCT("0000 0000 0100 00", 0, 31),                            \
    DCT("0000 0000 0011 000", 0, 32),  DCT("0000 0000 0010 111", 0, 33),                           \
    DCT("0000 0000 0010 110", 0, 34),  DCT("0000 0000 0010 101", 0, 35),                           \
    DCT("0000 0000 0010 100", 0, 36),  DCT("0000 0000 0010 011", 0, 37),                           \
    DCT("0000 0000 0010 010", 0, 38),  DCT("0000 0000 0010 001", 0, 39),                           \
    DCT("0000 0000 0010 000", 0, 40),  DCT("0000 0000 0011 111", 1, 8),                            \
    DCT("0000 0000 0011 110", 1, 9),   DCT("0000 0000 0011 101", 1, 10),                           \
    DCT("0000 0000 0011 100", 1, 11),  DCT("0000 0000 0011 011", 1, 12),                           \
    DCT("0000 0000 0011 010", 1, 13),  DCT("0000 0000 0011 001", 1, 14),                           \
    DCT("0000 0000 0001 0011", 1, 15), DCT("0000 0000 0001 0010", 1, 16),                          \
    DCT("0000 0000 0001 0001", 1, 17), DCT("0000 0000 0001 0000", 1, 18),                          \
    DCT("0000 0000 0001 0100", 6, 3),  DCT("0000 0000 0001 1010", 11, 2),                          \
    DCT("0000 0000 0001 1001", 12, 2), DCT("0000 0000 0001 1000", 13, 2),                          \
    DCT("0000 0000 0001 0111", 14, 2), DCT("0000 0000 0001 0110", 15, 2),                          \
    DCT("0000 0000 0001 0101", 16, 2), DCT("0000 0000 0001 1111", 27, 1),                          \
    DCT("0000 0000 0001 1110", 28, 1), DCT("0000 0000 0001 1101", 29, 1),                          \
    DCT("0000 0000 0001 1100", 30, 1), DCT("0000 0000 0001 1011", 31, 1)

// 12-bit rows shared by both tables.
#define DCT_COMMON_12BIT_ROWS                                                                      \
    DCT("0000 0001 1100", 3, 3),  DCT("0000 0001 0010", 4, 3),  DCT("0000 0001 1110", 6, 2),       \
    DCT("0000 0001 0101", 7, 2),  DCT("0000 0001 0001", 8, 2),  DCT("0000 0001 1111", 17, 1),      \
    DCT("0000 0001 1010", 18, 1), DCT("0000 0001 1001", 19, 1), DCT("0000 0001 0111", 20, 1),      \
    DCT("0000 0001 0110", 21, 1)

// Table B.14 without the first-coefficient code 1s.
constexpr VlcCode dctCodesZero[kDctCodeCount] = {
    VLC("10", 0),      // End of Block
    VLC("0000 01", -1), // Escape
    DCT("11", 0, 1),             DCT("011", 1, 1),            DCT("0100", 0, 2),
    DCT("0101", 2, 1),           DCT("0010 1", 0, 3),         DCT("0011 1", 3, 1),
    DCT("0011 0", 4, 1),         DCT("0001 10", 1, 2),        DCT("0001 11", 5, 1),
    DCT("0001 01", 6, 1),        DCT("0001 00", 7, 1),        DCT("0000 110", 0, 4),
    DCT("0000 100", 2, 2),       DCT("0000 111", 8, 1),       DCT("0000 101", 9, 1),
    DCT("0010 0110", 0, 5),      DCT("0010 0001", 0, 6),      DCT("0010 0101", 1, 3),
    DCT("0010 0100", 3, 2),      DCT("0010 0111", 10, 1),     DCT("0010 0011", 11, 1),
    DCT("0010 0010", 12, 1),     DCT("0010 0000", 13, 1),     DCT("0000 0010 10", 0, 7),
    DCT("0000 0011 00", 1, 4),   DCT("0000 0010 11", 2, 3),   DCT("0000 0011 11", 4, 2),
    DCT("0000 0010 01", 5, 2),   DCT("0000 0011 10", 14, 1),  DCT("0000 0011 01", 15, 1),
    DCT("0000 0010 00", 16, 1),  DCT("0000 0001 1101", 0, 8), DCT("0000 0001 1000", 0, 9),
    DCT("0000 0001 0011", 0, 10), DCT("0000 0001 0000", 0, 11), DCT("0000 0001 1011", 1, 5),
    DCT("0000 0001 0100", 2, 4),
    DCT_COMMON_12BIT_ROWS,
    DCT("0000 0000 1101 0", 0, 12), DCT("0000 0000 1100 1", 0, 13),
    DCT("0000 0000 1100 0", 0, 14), DCT("0000 0000 1011 1", 0, 15),
    DCT_COMMON_LONG_ROWS,
};

// Table B.15.
constexpr VlcCode dctCodesOne[kDctCodeCount] = {
    VLC("0110", 0),     // End of Block
    VLC("0000 01", -1), // Escape
    DCT("10", 0, 1),             DCT("010", 1, 1),            DCT("110", 0, 2),
    DCT("0010 1", 2, 1),         DCT("0111", 0, 3),           DCT("0011 1", 3, 1),
    DCT("0001 10", 4, 1),        DCT("0011 0", 1, 2),         DCT("0001 11", 5, 1),
    DCT("0000 110", 6, 1),       DCT("0000 100", 7, 1),       DCT("1110 0", 0, 4),
    DCT("0000 111", 2, 2),       DCT("0000 101", 8, 1),       DCT("1111 000", 9, 1),
    DCT("1110 1", 0, 5),         DCT("0001 01", 0, 6),        DCT("1111 001", 1, 3),
    DCT("0010 0110", 3, 2),      DCT("1111 010", 10, 1),      DCT("0010 0001", 11, 1),
    DCT("0010 0101", 12, 1),     DCT("0010 0100", 13, 1),     DCT("0001 00", 0, 7),
    DCT("0010 0111", 1, 4),      DCT("1111 1100", 2, 3),      DCT("1111 1101", 4, 2),
    DCT("0000 0010 0", 5, 2),    DCT("0000 0010 1", 14, 1),   DCT("0000 0011 1", 15, 1),
    DCT("0000 0011 01", 16, 1),  DCT("1111 011", 0, 8),       DCT("1111 100", 0, 9),
    DCT("0010 0011", 0, 10),     DCT("0010 0010", 0, 11),     DCT("0010 0000", 1, 5),
    DCT("0000 0011 00", 2, 4),
    DCT_COMMON_12BIT_ROWS,
    DCT("1111 1010", 0, 12),     DCT("1111 1011", 0, 13),
    DCT("1111 1110", 0, 14),     DCT("1111 1111", 0, 15),
    DCT_COMMON_LONG_ROWS,
};

// clang-format on

#undef DCT_COMMON_12BIT_ROWS
#undef DCT_COMMON_LONG_ROWS
#undef DCT
#undef VLC

CxVlcTable::CxVlcTable() : shortSlots(nullptr), longSlots(nullptr) {}

CxVlcTable::~CxVlcTable() {
    // Both parts lie in one array that shortSlots starts; longSlots points into it and must not be
    // deleted separately. Before Build the pointer is null, which delete[] accepts.
    delete[] shortSlots;
}

// Writes each entry into the whole range of indices that begin with its code. The slots point at
// the caller's entries, so the table must stay in place as long as lookups are made. It has to be
// prefix-free: where two ranges overlapped, the later entry would win. Lengths must be 1 to 32,
// since a length of 0 would shift by 32 bits, which is undefined.
void CxVlcTable::Build(const VlcCode* table, uint32_t count) {
    // The trailing parentheses set all 2560 pointers to null, and a slot that no code fills stays
    // so, which is how Lookup reports an unknown code. The array is obtained before the old one is
    // deleted, so a throw leaves the previous contents usable.
    const VlcCode** slots = new (std::nothrow) const VlcCode*[kShortSlots + kLongSlots]();
    if (!slots)
        CX_THROW(kCxMemoryError, kCxErrNoMemory);
    delete[] shortSlots;
    shortSlots = slots;
    longSlots = slots + kShortSlots;
    for (uint32_t i = 0; i < count; ++i) {
        const VlcCode& entry = table[i];
        uint32_t length = static_cast<uint32_t>(entry.length);
        // Moves the code to the top of a 32-bit word, the form in which Lookup receives the stream
        // bits, so both derive the slot by the same shift. The code 011 with sign bit 0 is 0110: 6
        // << 28 gives 0x60000000.
        uint32_t window = static_cast<uint32_t>(entry.code) << (32 - length);
        // A code with a 1 among its first 6 bits is at most 9 bits long;
        // one with six leading zeros at most 17.
        const VlcCode** first;
        uint32_t fill;
        // The constant is bit 26, so a smaller window has six leading zeros. Escape, 000001, lands
        // exactly on the limit and belongs to the short part, where it fills slots 8 to 15. Lookup
        // compares with the same constant, and the two must change together.
        if (window >= 0x04000000u) {
            // The top 9 bits are the index. For 0110 that is 192, and 1 << (9 - 4) makes the fill
            // 32, so slots 192 to 223 lead to this entry whatever the five bits after it are.
            first = shortSlots + (window >> 23);
            fill = length <= 9 ? 1u << (9 - length) : 0;
        } else {
            // The top 17 bits are the index; the first six are zero here, so it stays below 2048.
            // A 17-bit code fills one slot and a 13-bit code 16. A longer code gets a fill of 0
            // and is left out.
            first = longSlots + (window >> 15);
            fill = length <= 17 ? 1u << (17 - length) : 0;
        }
        for (uint32_t k = 0; k < fill; ++k)
            first[k] = &entry;
    }
}

// A maxRun of -1 makes Find reject each run before it reads slots, so a lookup before Build
// returns null.
CxVlcIndex::CxVlcIndex() : maxRun(-1), maxLevel(0), slots(nullptr) {}

CxVlcIndex::~CxVlcIndex() {
    delete[] slots;
}

// Works in two passes: the first finds the largest run and level, which fix the size of the grid,
// and the second places each entry in its cell. If two entries have the same run and level, the
// later one is kept.
void CxVlcIndex::Build(const VlcCode* table, uint32_t count) {
    int32_t runs = -1, levels = 0;
    for (uint32_t i = 0; i < count; ++i) {
        int32_t value = table[i].value;
        // The markers are not run and level pairs. Unpacked, -1 would read as run 65535 with level
        // -1 and stretch the grid to 65536 rows, and 0 would claim the cell of run 0 and level 0.
        if (value == 0 || value == -1) // End of Block, Escape
            continue;
        if (DctRun(value) > runs)
            runs = DctRun(value);
        if (DctLevel(value) > levels)
            levels = DctLevel(value);
    }
    // Columns go from -levels to levels with zero in the middle. For dctCodesZero the largest run
    // is 31 and the largest level 40, which gives 81 columns and 32 * 81 = 2592 cells.
    uint32_t columns = 2 * static_cast<uint32_t>(levels) + 1;
    uint32_t total = static_cast<uint32_t>(runs + 1) * columns;
    const VlcCode** fresh = new (std::nothrow) const VlcCode*[total ? total : 1]();
    if (!fresh)
        CX_THROW(kCxMemoryError, kCxErrNoMemory);
    // The members change only after the allocation has succeeded, so a throw leaves the old index
    // intact. The array, maxRun and maxLevel must change together because Find computes its cell
    // from all three.
    delete[] slots;
    slots = fresh;
    maxRun = runs;
    maxLevel = levels;
    for (uint32_t i = 0; i < count; ++i) {
        int32_t value = table[i].value;
        if (value == 0 || value == -1)
            continue;
        int32_t level = DctLevel(value);
        // Without this check the column would be negative and the entry would land in the row
        // before, or in front of the array for run 0.
        if (level < -maxLevel) // a negative level without its positive twin
            continue;
        // Find computes the same index. With maxLevel 40, run 1 and level -2 go to 81 - 2 + 40 =
        // 119. Column 40 is level 0, which no DCT row uses, so it stays null.
        slots[DctRun(value) * static_cast<int32_t>(columns) + level + maxLevel] = &table[i];
    }
}

namespace {

// Returns the table by value so that it can initialise a constant. The empty braces matter: before
// C++20 a constexpr function may not leave a variable uninitialised. The source must hold
// kDctCodeCount entries. Build also records in second a following coefficient that fits in the
// same first bits: for bits 110110 in dctCodesZero, slots and second each give run 0, level 1.
constexpr DctCodeTable MakeDctTable(const VlcCode* table, bool nonIntra, bool signedForm = false) {
    DctCodeTable t{};
    t.Build(table, kDctCodeCount, nonIntra, signedForm);
    return t;
}

} // namespace

// The two intra tables store the plain magnitude as the factor: level -3 has factor 3 and sign -1.
// The extern declaration in the header gives these constants external linkage, which constexpr
// alone would not.
constexpr DctCodeTable dctTableZero = MakeDctTable(dctCodesZero, false);
constexpr DctCodeTable dctTableOne = MakeDctTable(dctCodesOne, false);
constexpr DctCodeTable dctTableInter = MakeDctTable(dctCodesZero, true);
// Folds the sign into the factor: level -3 stores 256 - 7 = 249, the byte of -7, with 31 in sign
// as the rounding bias, while level 3 stores 7 and 0. The largest factor, 81 for level 40, still
// fits a signed byte. In dctTableInter level -3 keeps factor 7 and sign -1.
constexpr DctCodeTable dctTableInterSigned = MakeDctTable(dctCodesZero, true, true);
