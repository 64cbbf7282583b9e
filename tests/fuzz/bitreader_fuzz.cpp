// libFuzzer entry point for CxBitReader and the engine's code lookups.
//
// Input: byte 0 low 2 bits = start misalignment, bits 2..7 = number of
// operation bytes k; bytes 1..k are operations; the rest is the stream.
// Every read is compared with a bit-at-a-time reference; every lookup in the
// code structures the engine decodes with (the direct tables of macroblock
// addressing, types, patterns, vectors and DC sizes, and the one-probe DCT
// coefficient tables) with a linear search of the standard's code table.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fbitstrm.h"
#include "mpgblock.h"
#include "placed_bytes.h"
#include "xvlc.h"

namespace {

uint32_t ReferenceBits(const uint8_t* bytes, uint64_t pos, uint32_t n) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < n; ++i, ++pos)
        v = (v << 1) | ((bytes[pos / 8] >> (7 - pos % 8)) & 1);
    return v;
}

void Check(bool ok) {
    if (!ok)
        std::abort();
}

// The entry of table whose code begins the left-aligned window; null if none.
const VlcCode* LinearFind(const VlcCode* table, uint32_t count, uint32_t window) {
    for (uint32_t i = 0; i < count; ++i) {
        const VlcCode& c = table[i];
        if (c.length >= 1 && c.length <= 32 &&
            (window >> (32 - c.length)) == static_cast<uint32_t>(c.code))
            return &c;
    }
    return nullptr;
}

template <int Bits>
void CheckDirect(const DirectVlcTable<Bits>& t, const VlcCode* table, uint32_t count,
                 uint32_t window) {
    const DirectVlc& e = t.Lookup(window);
    const VlcCode* c = LinearFind(table, count, window);
    if (!c || c->length > Bits) {
        Check(e.length == 0);
        return;
    }
    Check(e.length == c->length && e.value == c->value);
}

void CheckDct(const DctCodeTable& t, const VlcCode* table, uint32_t window, uint64_t wide,
              bool nonIntra) {
    const DctSlot& e = t.Lookup(window);
    Check(std::memcmp(&e, &t.Lookup64(wide), sizeof e) == 0);
    const VlcCode* c = LinearFind(table, kDctCodeCount, window);
    if (!c) {
        Check(e.advance == kDctNoCode);
        return;
    }
    Check(e.length == c->length);
    if (c->value == 0) {
        Check(e.advance == kDctEndOfBlock);
    } else if (c->value == -1) {
        Check(e.advance == kDctEscape);
    } else {
        const int32_t level = c->value >> 16, run = c->value & 0xFFFF;
        Check(e.advance == run + 1);
        const int32_t magnitude = level < 0 ? -level : level;
        Check(e.factor == (nonIntra ? 2 * magnitude + 1 : magnitude));
        Check(e.sign == (level < 0 ? -1 : 0));
    }
}

// Table `which` (0..11) of the engine against its source at the window.
void CheckTable(uint32_t which, uint32_t window, uint64_t wide) {
    const EngineVlcTables& v = GetEngineVlcTables();
    switch (which % 12) {
    case 0:
        CheckDct(v.dctInter, dctCodesZero, window, wide, true);
        return CheckDct(v.dctZero, dctCodesZero, window, wide, false);
    case 1:
        return CheckDct(v.dctOne, dctCodesOne, window, wide, false);
    case 2:
        return CheckDirect(v.addressIncrement, addressIncrementCodes, kAddressIncrementCount,
                           window);
    case 3:
        return CheckDirect(v.mbTypeI, mbTypeCodesI, kMbTypeCountI, window);
    case 4:
        return CheckDirect(v.mbTypeP, mbTypeCodesP, kMbTypeCountP, window);
    case 5:
        return CheckDirect(v.mbTypeB, mbTypeCodesB, kMbTypeCountB, window);
    case 6:
        return CheckDirect(v.mbTypeD, mbTypeCodesD, kMbTypeCountD, window);
    case 7:
        return CheckDirect(v.cbp, cbpCodes, kCbpCount, window);
    case 8:
        return CheckDirect(v.motion, motionCodes, kMotionCount, window);
    case 9:
        return CheckDirect(v.dmvector, dmvectorCodes, kDmvectorCount, window);
    case 10:
        return CheckDirect(v.dcSizeLuma, dcSizeLumaCodes, kDcSizeCount, window);
    default:
        return CheckDirect(v.dcSizeChroma, dcSizeChromaCodes, kDcSizeCount, window);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    uint32_t misalign = data[0] & 3;
    size_t opCount = std::min<size_t>(data[0] >> 2, size - 1);
    const uint8_t* ops = data + 1;
    const uint8_t* stream = ops + opCount;
    size_t length = size - 1 - opCount;

    // The stream ends exactly at the end of its allocation, so the address
    // sanitizer catches any read past it.
    const PlacedBytes placed(stream, length, misalign);
    const uint8_t* copy = placed.Data();
    if (!copy)
        return 0;

    CxBitReader r;
    r.Attach({copy, static_cast<uint32_t>(length), 0});
    uint64_t pos = 0, total = 8 * static_cast<uint64_t>(length);
    try {
        for (size_t i = 0; i < opCount; ++i) {
            Check(r.BitsLeft() == total - pos);
            Check(r.BytePosition() == pos / 8);
            uint32_t n = (ops[i] & 31) + 1;
            switch (ops[i] >> 5) {
            case 0:
                if (n <= total - pos) {
                    Check(r.GetBits(n) == ReferenceBits(copy, pos, n));
                    pos += n;
                } else {
                    r.GetBits(n);
                    Check(false);
                }
                break;
            case 1:
                if (n <= total - pos)
                    Check(r.PeekBits(n) == ReferenceBits(copy, pos, n));
                break;
            case 2:
                if (pos < total) {
                    uint32_t have = static_cast<uint32_t>(std::min<uint64_t>(n, total - pos));
                    Check(r.PeekBitsLeft(n) == ReferenceBits(copy, pos, have) << (32 - have));
                }
                break;
            case 3:
                r.SkipBits(n * 13);
                pos += n * 13;
                Check(pos <= total);
                break;
            case 4:
                r.AlignBits(8);
                pos = (pos + 7) / 8 * 8;
                break;
            case 5: {
                uint32_t code = r.NextStartCode();
                pos = 8 * r.BytePosition();
                Check(ReferenceBits(copy, pos, 32) == (0x100u | code));
                break;
            }
            case 6:
                if (pos < total) {
                    // The stream's next 32 bits (zeros past its end), and a
                    // 64-bit window whose low half is arbitrary.
                    const uint32_t window = r.PeekBitsLeft(32);
                    const uint64_t wide = (uint64_t(window) << 32) | (0x9E3779B9u * ops[i]);
                    CheckTable(n, window, wide);
                }
                break;
            case 7:
                r.SkipBits(32 * n);
                pos += 32 * n;
                Check(pos <= total);
                break;
            }
        }
    } catch (const CxException& e) {
        Check(e.code == kCxErrEndOfData);
    }
    return 0;
}
