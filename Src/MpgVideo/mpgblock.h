// Coefficient blocks of the video decoder, and the direct-lookup forms of the
// short VLC tables that the slice, macroblock and block layers read.
#pragma once

#include <cstdint>

#include "fbitstrm.h"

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
// entry itself in the slot: slots 0..511 by window bits 31..23 (codes with a
// 1 among their first 6 bits), 512..2559 by bits 25..15 (the others).
// advance kDctEndOfBlock, kDctEscape or kDctNoCode marks those slots; the
// table codes have runs 0..31 and levels of magnitude 1..40.
enum : uint8_t { kDctEndOfBlock = 65, kDctEscape = 66, kDctNoCode = 67 };

// The length comes first so that a loaded slot's low byte is the shift
// count itself.
struct DctSlot {
    uint8_t length;
    uint8_t advance; // run + 1: scan positions from this coefficient to the next
    uint8_t magnitude;
    int8_t sign; // -1 when the level is negative, else 0
};

struct DctCodeTable {
    DctSlot slots[512 + 2048];

    void Build(const VlcCode* table, uint32_t count);
    const DctSlot& Lookup(uint32_t window) const {
        return window < 0x04000000u ? slots[512 + (window >> 15)] : slots[window >> 23];
    }
    // The same from a 64-bit window (the next bits left-aligned): one shift
    // to the index.
    const DctSlot& Lookup64(uint64_t window) const {
        return window < (uint64_t(0x04000000u) << 32) ? slots[512 + (window >> 47)]
                                                      : slots[window >> 55];
    }
};

// Built once from the tables of xvlc.h.
struct EngineVlcTables {
    EngineVlcTables();

    DctCodeTable dctZero, dctOne;
    DirectVlcTable<11> addressIncrement;
    DirectVlcTable<6> mbTypeI, mbTypeP, mbTypeB, mbTypeD;
    DirectVlcTable<9> cbp; // pattern 0 included; 4:2:0 streams reject it
    DirectVlcTable<11> motion;
    DirectVlcTable<2> dmvector;
    DirectVlcTable<9> dcSizeLuma;
    DirectVlcTable<10> dcSizeChroma;
};

const EngineVlcTables& GetEngineVlcTables();

// The inverse transform of a block whose only non-zero coefficient is
// block[0], which is flat: stores it and returns true. False, block untouched,
// when block[0] is outside [-2048, 2047], where the transform's variants
// may differ and the transform itself must run.
bool TransformDcOnly(int16_t* block);
