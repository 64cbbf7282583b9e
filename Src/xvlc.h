// Variable-length-code tables of MPEG video (ISO/IEC 13818-2 Annex B) in this
// system's encoding, and the two lookup structures for the DCT tables.
#pragma once

#include <cstdint>

#include "fbitstrm.h"

// Bits of the macroblock_type flags word (value of every mbTypeCodes* entry).
enum : int32_t {
    kMbWeightCodeFlag = 0x01, // spatial_temporal_weight_code_flag
    kMbIntra = 0x02,
    kMbPattern = 0x04,
    kMbMotionBackward = 0x08,
    kMbMotionForward = 0x10,
    kMbQuant = 0x20,
    kMbDecodeMask = 0x3F,      // the bits above that the decoder uses
    kMbWeightClass0 = 1 << 16, // bit 16 + c: spatial_temporal_weight_class c permitted
};

// Entry counts of the linear tables.
enum : uint32_t {
    kAddressIncrementCount = 33,
    kMbTypeCountI = 2,
    kMbTypeCountP = 7,
    kMbTypeCountB = 11,
    kMbTypeCountD = 1,
    kMbTypeCountSpatialI = 5,
    kMbTypeCountSpatialP = 16,
    kMbTypeCountSpatialB = 20,
    kMbTypeCountSnr = 3,
    kCbpCount = 64,    // pattern 0 is the last entry
    kCbpCount420 = 63, // pattern 0 cannot be coded in 4:2:0
    kMotionCount = 33,
    kDmvectorCount = 3,
    kDcSizeCount = 12,
    kDctCodeCount = 224, // End of Block, Escape, then 222 run/level/sign entries
};

// Value: macroblock_address_increment 1..33 (no escape, no stuffing).
extern const VlcCode addressIncrementCodes[kAddressIncrementCount];

// Value: macroblock_type flags word (kMb* bits, class bits from 16 up).
extern const VlcCode mbTypeCodesI[kMbTypeCountI];
extern const VlcCode mbTypeCodesP[kMbTypeCountP];
extern const VlcCode mbTypeCodesB[kMbTypeCountB];
extern const VlcCode mbTypeCodesD[kMbTypeCountD]; // ISO/IEC 11172-2 D-pictures: value 2
extern const VlcCode mbTypeCodesSpatialI[kMbTypeCountSpatialI];
extern const VlcCode mbTypeCodesSpatialP[kMbTypeCountSpatialP];
extern const VlcCode mbTypeCodesSpatialB[kMbTypeCountSpatialB];
extern const VlcCode mbTypeCodesSnr[kMbTypeCountSnr];

// Value: coded_block_pattern 0..63; pattern 0 (000000001) is the last entry,
// so GetCode(cbpCodes, kCbpCount420) cannot return it.
extern const VlcCode cbpCodes[kCbpCount];

// Value: motion_code -16..16.
extern const VlcCode motionCodes[kMotionCount];

// Value: dmvector -1, 0, +1.
extern const VlcCode dmvectorCodes[kDmvectorCount];

// Value: dct_dc_size 0..11.
extern const VlcCode dcSizeLumaCodes[kDcSizeCount];
extern const VlcCode dcSizeChromaCodes[kDcSizeCount];

// DCT coefficient codes with the sign bit appended (up to 17 bits).
// Value: (signed level << 16) | run. Entry 0 is End of Block (value 0),
// entry 1 is Escape 000001 (value -1). Table zero omits the first-coefficient
// code 1s, which the non-intra block decoder handles itself.
extern const VlcCode dctCodesZero[kDctCodeCount];
extern const VlcCode dctCodesOne[kDctCodeCount];

inline int32_t DctRun(int32_t value) {
    return value & 0xFFFF;
}
inline int32_t DctLevel(int32_t value) {
    return value >> 16;
}
inline int32_t DctValue(int32_t run, int32_t level) {
    return static_cast<int32_t>(static_cast<uint32_t>(level) << 16) | run;
}

// Two-level direct lookup of a prefix-free table whose codes with a 1 among
// their first 6 bits are at most 9 bits long and all others at most 17 bits
// (the DCT coefficient tables). One probe per code.
class CxVlcTable {
public:
    enum : uint32_t { kShortSlots = 512, kLongSlots = 2048 };

    CxVlcTable();
    virtual ~CxVlcTable();
    CxVlcTable(const CxVlcTable&) = delete;
    CxVlcTable& operator=(const CxVlcTable&) = delete;

    // Replaces any previous contents; throws on allocation failure.
    void Build(const VlcCode* table, uint32_t count);

    // window: the next bits left-aligned (PeekBitsLeft(17)); null when no code
    // of the table starts the window.
    const VlcCode* Lookup(uint32_t window) const {
        return window < 0x04000000u ? longSlots[window >> 15] : shortSlots[window >> 23];
    }

protected:
    const VlcCode** shortSlots; // indexed by window bits 31..23
    const VlcCode** longSlots;  // indexed by window bits 25..15 (first 6 bits zero)
};

// (run, level) -> entry of a DCT coefficient table, for the encoder.
class CxVlcIndex {
public:
    CxVlcIndex();
    virtual ~CxVlcIndex();
    CxVlcIndex(const CxVlcIndex&) = delete;
    CxVlcIndex& operator=(const CxVlcIndex&) = delete;

    // Replaces any previous contents; throws on allocation failure.
    void Build(const VlcCode* table, uint32_t count);

    // Null when run > maxRun, |level| > maxLevel or no code exists.
    const VlcCode* Find(int32_t run, int32_t level) const {
        if (run < 0 || run > maxRun || level < -maxLevel || level > maxLevel)
            return nullptr;
        return slots[run * (2 * maxLevel + 1) + level + maxLevel];
    }

    int32_t MaxRun() const { return maxRun; }
    int32_t MaxLevel() const { return maxLevel; }

protected:
    int32_t maxRun;
    int32_t maxLevel;
    const VlcCode** slots; // (maxRun + 1) rows of 2 * maxLevel + 1, column level + maxLevel
};

// Direct-lookup forms of the tables for the decoder's hot loops.

// One slot of a direct lookup: the entry's value and length, length 0 when no
// code of the table starts with the slot's bits.
struct DirectVlc {
    int32_t value;
    int32_t length;
};

// A prefix-free table whose codes are at most Bits long, indexed by the next
// Bits bits of the stream.
template <int Bits> struct DirectVlcTable {
    DirectVlc slots[1 << Bits];

    void Build(const VlcCode* table, uint32_t count) {
        for (DirectVlc& s : slots)
            s = DirectVlc{0, 0};
        for (uint32_t i = 0; i < count; ++i) {
            const VlcCode& c = table[i];
            if (c.length < 1 || c.length > Bits)
                continue;
            const uint32_t first = static_cast<uint32_t>(c.code) << (Bits - c.length);
            for (uint32_t k = 0; k < (1u << (Bits - c.length)); ++k)
                slots[first + k] = DirectVlc{c.value, c.length};
        }
    }
    // window: the next bits left-aligned in 32 bits.
    const DirectVlc& Lookup(uint32_t window) const { return slots[window >> (32 - Bits)]; }
};

// DCT coefficient codes resolved in one probe, like CxVlcTable, but with the
// entry itself in the slot: the first 2^kDctFirstBits slots by the window's
// first kDctFirstBits bits (every code of at most that many bits with its
// sign), kDctLongBase.. by bits 25..15 (the codes with 6 leading zeros, up
// to 17 bits). advance
// kDctEndOfBlock, kDctEscape or kDctNoCode marks those slots, and kDctLong
// the first slots of a longer code (its slot is in the second part); the
// table codes have runs 0..31 and levels of magnitude 1..kDctMaxTableLevel.
// Every mark is above 64, the most scan positions a code can advance.
enum : uint8_t { kDctEndOfBlock = 65, kDctEscape = 66, kDctNoCode = 67, kDctLong = 68 };
enum : int32_t { kDctMaxTableLevel = 40 };
// A 32-bit window (BitWindow on i686) holds fewer bits beyond the first
// probe's: there the first part resolves the codes of up to 9 bits, which
// leaves it more bits before each refill.
enum : uint32_t {
    kDctFirstBits = sizeof(void*) == 4 ? 9 : 11,
    kDctLongBase = 1u << kDctFirstBits,
};

// The length comes first so that a loaded slot's low byte is the shift
// count itself.
struct DctSlot {
    uint8_t length;
    uint8_t advance; // run + 1: scan positions from this coefficient to the next
    // |level| in an intra table, 2 |level| + 1 in a non-intra one: the factor
    // of the scaled weight in the dequantiser (mpgquant.h DequantiseFactor).
    uint8_t factor;
    int8_t sign; // -1 when the level is negative, else 0
    // In the signed non-intra table (dctTableInterSigned) factor holds the
    // int8_t byte of the signed factor +-(2 |level| + 1) and sign the
    // rounding bias, 31 below zero and 0 above (mpgquant.h
    // DequantiseSignedNonIntra).
};

struct DctCodeTable {
    DctSlot slots[kDctLongBase + 2048];
    // By the same first kDctFirstBits bits as slots: the coefficient code
    // after the one in slots when both are coefficients and fit in those
    // bits, its length the two codes' together; else advance and factor 0,
    // the length the first code's alone.
    DctSlot second[kDctLongBase];

    // nonIntra: factors 2 |level| + 1, else |level|; signedForm (with
    // nonIntra): the signed factors and their biases.
    constexpr void Build(const VlcCode* table, uint32_t count, bool nonIntra,
                         bool signedForm = false) {
        for (DctSlot& s : slots)
            s = DctSlot{0, kDctNoCode, 0, 0};
        // First-part indices with 6 leading zeros: a longer code unless one
        // of at most kDctFirstBits bits fills them below.
        for (uint32_t i = 0; i < (1u << (kDctFirstBits - 6)); ++i)
            slots[i].advance = kDctLong;
        for (uint32_t i = 0; i < count; ++i) {
            const VlcCode& c = table[i];
            if (c.length < 1 || c.length > 17)
                continue;
            DctSlot slot{uint8_t(c.length), kDctEndOfBlock, 0, 0};
            if (c.value == -1) {
                slot.advance = kDctEscape;
            } else if (c.value != 0) {
                const int32_t level = c.value >> 16;
                const int32_t run = c.value & 0xFFFF;
                const int32_t magnitude = level < 0 ? -level : level;
                if (run > 63 || level == 0 || magnitude > kDctMaxTableLevel)
                    continue;
                slot.advance = uint8_t(run + 1);
                slot.factor = uint8_t(nonIntra ? 2 * magnitude + 1 : magnitude);
                slot.sign = int8_t(level < 0 ? -1 : 0);
                if (signedForm) {
                    slot.factor = uint8_t(level < 0 ? 256 - (2 * magnitude + 1) : slot.factor);
                    slot.sign = int8_t(level < 0 ? 31 : 0);
                }
            }
            const uint32_t w = static_cast<uint32_t>(c.code) << (32 - c.length);
            const uint32_t n = static_cast<uint32_t>(c.length);
            if (w >= 0x04000000u && n > 9)
                continue; // no such code in these tables
            if (n <= kDctFirstBits)
                for (uint32_t k = 0; k < (1u << (kDctFirstBits - n)); ++k)
                    slots[(w >> (32 - kDctFirstBits)) + k] = slot;
            if (w < 0x04000000u)
                for (uint32_t k = 0; k < (1u << (17 - n)); ++k)
                    slots[kDctLongBase + (w >> 15) + k] = slot;
        }
        for (uint32_t i = 0; i < kDctLongBase; ++i) {
            const DctSlot& a = slots[i];
            second[i] = DctSlot{a.length, 0, 0, 0};
            if (a.advance > 64)
                continue;
            const DctSlot& c = slots[(i << a.length) & (kDctLongBase - 1)];
            if (c.advance <= 64 && a.length + c.length <= kDctFirstBits) {
                second[i] = c;
                second[i].length = uint8_t(a.length + c.length);
            }
        }
    }
    // The slot of the code at the window, the long ones resolved.
    const DctSlot& Lookup(uint32_t window) const {
        return window < 0x04000000u ? slots[kDctLongBase + (window >> 15)]
                                    : slots[window >> (32 - kDctFirstBits)];
    }
    // The same from a 64-bit window (the next bits left-aligned): one shift
    // to the index.
    const DctSlot& Lookup64(uint64_t window) const {
        return window < (uint64_t(0x04000000u) << 32) ? slots[kDctLongBase + (window >> 47)]
                                                      : slots[window >> (64 - kDctFirstBits)];
    }
};

// Tables B.14 and B.15 with intra factors, and B.14 with non-intra ones;
// made at compile time.
extern const DctCodeTable dctTableZero, dctTableOne, dctTableInter, dctTableInterSigned;
