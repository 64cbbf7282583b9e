// Coefficient blocks: DC differential and run/level decoding, then the
// quantiser's dequantisation and the IDCT, in place.
#include "mpgblock.h"

#include <cstring>

#include "dct.h"
#include "mpgquant.h"
#include "mviddec.h"
#include "xvlc.h"

namespace {

EngineVlcTables BuildEngineVlcTables() {
    EngineVlcTables t;
    t.addressIncrement.Build(addressIncrementCodes, kAddressIncrementCount);
    t.mbTypeI.Build(mbTypeCodesI, kMbTypeCountI);
    t.mbTypeP.Build(mbTypeCodesP, kMbTypeCountP);
    t.mbTypeB.Build(mbTypeCodesB, kMbTypeCountB);
    t.mbTypeD.Build(mbTypeCodesD, kMbTypeCountD);
    t.cbp.Build(cbpCodes, kCbpCount);
    t.motion.Build(motionCodes, kMotionCount);
    t.dmvector.Build(dmvectorCodes, kDmvectorCount);
    t.dcSizeLuma.Build(dcSizeLumaCodes, kDcSizeCount);
    t.dcSizeChroma.Build(dcSizeChromaCodes, kDcSizeCount);
    t.dctZero.Build(dctCodesZero, kDctCodeCount);
    t.dctOne.Build(dctCodesOne, kDctCodeCount);
    return t;
}

} // namespace

void DctCodeTable::Build(const VlcCode* table, uint32_t count) {
    for (int32_t& s : slots)
        s = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const VlcCode& c = table[i];
        if (c.length < 1 || c.length > 17)
            continue;
        const int32_t run = c.value == 0 ? kDctEndOfBlock : c.value == -1 ? kDctEscape : c.value & 0xFFFF;
        const int32_t level = c.value == 0 || c.value == -1 ? 0 : c.value >> 16;
        const int32_t slot = static_cast<int32_t>(static_cast<uint32_t>(level) << 16) | (c.length << 8) | run;
        const uint32_t w = static_cast<uint32_t>(c.code) << (32 - c.length);
        if (w >= 0x04000000u) {
            if (c.length > 9)
                continue;
            for (uint32_t k = 0; k < (1u << (9 - c.length)); ++k)
                slots[(w >> 23) + k] = slot;
        } else {
            for (uint32_t k = 0; k < (1u << (17 - c.length)); ++k)
                slots[512 + (w >> 15) + k] = slot;
        }
    }
}

const EngineVlcTables& GetEngineVlcTables() {
    static const EngineVlcTables* tables = new EngineVlcTables(BuildEngineVlcTables());
    return *tables;
}

namespace {

inline int32_t Saturate(int32_t v) { return v > 2047 ? 2047 : (v < -2048 ? -2048 : v); }
// MPEG-1: even non-zero reconstructions move one step toward zero.
inline int32_t Oddify(int32_t v) { return (v & 1) == 0 && v != 0 ? v - (v > 0 ? 1 : -1) : v; }

// DC differential of size bits (ISO/IEC 13818-2 7.2.1).
inline int32_t DcDifferential(uint32_t bits, uint32_t size) {
    return bits >= (1u << (size - 1)) ? static_cast<int32_t>(bits)
                                      : static_cast<int32_t>(bits) - (1 << size) + 1;
}

constexpr int32_t kC4 = 11585;
inline int32_t RoundShift(int32_t v, int32_t k) {
    const int32_t half = 1 << (k - 1);
    return v >= 0 ? (v + half) >> k : -((-v + half) >> k);
}

} // namespace

// Pass 1 leaves R12(d * c4) in row 0, pass 2 turns every row into
// R18(that * c4), clamped; R_k rounds half away from zero.
bool TransformDcOnly(int16_t* block) {
    const int32_t d = block[0];
    if (d < -2048 || d > 2047)
        return false;
    int32_t v = RoundShift(RoundShift(d * kC4, 12) * kC4, 18);
    v = v < -256 ? -256 : (v > 255 ? 255 : v);
    for (int32_t i = 0; i < 64; ++i)
        block[i] = static_cast<int16_t>(v);
    return true;
}

// Run/level codes from scan position idx to End of Block, each dequantised as
// it is stored (the quantiser's formulas on its scaled matrix m: intra
// c * m / 16, non-intra (2c + sign c) * m / 32, truncated toward zero,
// MPEG-1 oddified, saturated to [-2048, 2047]). Returns in bit 0 the parity
// of the stored values (for mismatch control), above it the scan position
// after the last coefficient.
//
// Escapes: MPEG-1 6-bit run and 8-bit level (0x00 and 0x80 extend it to 16
// bits); MPEG-2 6-bit run and signed 12-bit level. Levels are not validated.
//
// The bit cache is kept in locals: c holds the unread bits in its low `bits`
// bits; the members are written back before anything that can throw or read.
template <bool Mpeg2, bool Intra>
int32_t MpegVideoDecoder::DecodeCoefficients(int16_t* block, int32_t idx, const DctCodeTable* t,
                                             const int32_t* m) {
    const uint8_t* const s = scan;
    uint64_t c = cache;
    uint32_t bits = cacheBits;
    const uint8_t* p = next;
    int32_t parity = 0;
    auto writeBack = [&] {
        cache = c;
        cacheBits = bits;
        next = p;
    };
    for (;;) {
        uint32_t win;
        if (bits >= 32) {
            win = static_cast<uint32_t>((c << (64 - bits)) >> 32);
        } else if (end - p >= 4) {
            uint32_t w;
            std::memcpy(&w, p, 4);
            c = (c << 32) | __builtin_bswap32(w);
            p += 4;
            bits += 32;
            win = static_cast<uint32_t>((c << (64 - bits)) >> 32);
        } else {
            // Tail of the buffer: the reader loads the last bytes and pads
            // with zeros (or throws when nothing is left).
            writeBack();
            win = PeekBitsLeft(32);
            c = cache;
            bits = cacheBits;
            p = next;
        }
        const int32_t e = t->Lookup(win);
        if (e == 0) {
            writeBack();
            CX_THROW(kCxLibraryError, kCxErrMpegParse);
        }
        uint32_t used = static_cast<uint32_t>(e >> 8) & 31;
        int32_t run = e & 0xFF;
        int32_t level = e >> 16;
        if (run == kDctEndOfBlock) {
            if (used > bits) {
                writeBack();
                GetBits(used); // past the end of the data: throws
            }
            bits -= used;
            writeBack();
            return (parity & 1) | (idx << 1);
        }
        if (run == kDctEscape) {
            run = static_cast<int32_t>((win >> 20) & 63);
            if (Mpeg2) {
                // 000001, run (6), level (12).
                used = 24;
                level = static_cast<int32_t>(win << 12) >> 20;
            } else {
                // 000001, run (6), level byte (8) [, level byte (8)].
                const uint32_t b = (win >> 12) & 0xFF;
                if (b == 0) {
                    used = 28;
                    level = static_cast<int32_t>((win >> 4) & 0xFF);
                } else if (b == 0x80) {
                    used = 28;
                    level = static_cast<int32_t>((win >> 4) & 0xFF) - 256;
                } else {
                    used = 20;
                    level = static_cast<int8_t>(b);
                }
            }
        }
        if (used > bits) {
            writeBack();
            GetBits(used); // past the end of the data: throws
        }
        bits -= used;
        idx += run;
        if (idx > 63) {
            writeBack();
            CX_THROW(kCxLibraryError, kCxErrMpegParse);
        }
        const int32_t pos = s[idx];
        int32_t v = 0;
        if (level != 0) {
            v = Intra ? level * m[pos] / 16
                      : (2 * level + (level > 0 ? 1 : -1)) * m[pos] / 32;
            if (!Mpeg2)
                v = Oddify(v);
            v = Saturate(v);
        }
        block[pos] = static_cast<int16_t>(v);
        parity ^= v;
        ++idx;
    }
}

template <bool Mpeg2> void MpegVideoDecoder::DecodeIntraBlock(int16_t* block, int32_t component, int32_t slot) {
    std::memset(block, 0, 64 * sizeof(int16_t));
    const DirectVlc& d = component == 0 ? vlc->dcSizeLuma.Lookup(Window())
                                        : vlc->dcSizeChroma.Lookup(Window());
    if (d.length == 0)
        CX_THROW(kCxLibraryError, kCxErrMpegParse);
    Skip(static_cast<uint32_t>(d.length));
    int32_t diff = 0;
    if (d.value > 0) {
        const uint32_t size = static_cast<uint32_t>(d.value);
        diff = DcDifferential(Read(size), size);
    }
    // The predictor and the DC are 16-bit quantities.
    const int16_t dc = static_cast<int16_t>(slice.dc_dct_pred[component] + diff);
    slice.dc_dct_pred[component] = dc;
    // MPEG-1: 16-bit product, not saturated; MPEG-2 saturated.
    const int32_t dcValue = Mpeg2 ? (dc ? Saturate(dc * quantizer->intraDcMult) : 0)
                                  : static_cast<int16_t>(dc * quantizer->intraDcMult);
    block[0] = static_cast<int16_t>(dcValue);
    int32_t parity = dcValue & 1;
    int32_t end = 1;
    if (pic.picture_coding_type != 4) {
        const int32_t r = DecodeCoefficients<Mpeg2, true>(block, 1, coefficientTable,
                                                          quantizer->ScaledMatrix(slot));
        parity ^= r & 1;
        end = r >> 1;
    }
    if (Mpeg2 && parity == 0)
        block[63] = static_cast<int16_t>(block[63] ^ 1);
    if (end > 1 || block[63] != 0 || !TransformDcOnly(block))
        idct->Transform(block);
}

template <bool Mpeg2> void MpegVideoDecoder::DecodeInterBlock(int16_t* block, int32_t slot) {
    std::memset(block, 0, 64 * sizeof(int16_t));
    const int32_t* m = quantizer->ScaledMatrix(slot);
    int32_t idx = 0;
    int32_t parity = 0;
    const uint32_t w = Window();
    if (w & 0x80000000u) {
        // First coefficient "1s": run 0, level +1 or -1.
        Skip(2);
        const int32_t level = (w & 0x40000000u) ? -1 : 1;
        int32_t v = (2 * level + level) * m[0] / 32;
        if (!Mpeg2)
            v = Oddify(v);
        v = Saturate(v);
        block[0] = static_cast<int16_t>(v);
        parity = v & 1;
        idx = 1;
    }
    const int32_t r = DecodeCoefficients<Mpeg2, false>(block, idx, &vlc->dctZero, m);
    parity ^= r & 1;
    if (Mpeg2 && parity == 0)
        block[63] = static_cast<int16_t>(block[63] ^ 1);
    if ((r >> 1) > 1 || block[63] != 0 || !TransformDcOnly(block))
        idct->Transform(block);
}

void MpegVideoDecoder::DecodeIntraBlock1(int16_t* block, int32_t component, int32_t slot) {
    DecodeIntraBlock<false>(block, component, slot);
}
void MpegVideoDecoder::DecodeIntraBlock2(int16_t* block, int32_t component, int32_t slot) {
    DecodeIntraBlock<true>(block, component, slot);
}
void MpegVideoDecoder::DecodeInterBlock1(int16_t* block, int32_t slot) {
    DecodeInterBlock<false>(block, slot);
}
void MpegVideoDecoder::DecodeInterBlock2(int16_t* block, int32_t slot) {
    DecodeInterBlock<true>(block, slot);
}
