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
