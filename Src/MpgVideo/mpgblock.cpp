// Coefficient blocks: DC differential and run/level decoding, each coefficient
// dequantised as it is decoded (the quantiser's formulas on its scaled
// matrices), mismatch control, then the IDCT, in place.
#include "mpgblock.h"

#include <cstring>

#include "dct.h"
#include "mpgquant.h"
#include "mviddec.h"
#include "xvlc.h"

EngineVlcTables::EngineVlcTables() {
    addressIncrement.Build(addressIncrementCodes, kAddressIncrementCount);
    mbTypeI.Build(mbTypeCodesI, kMbTypeCountI);
    mbTypeP.Build(mbTypeCodesP, kMbTypeCountP);
    mbTypeB.Build(mbTypeCodesB, kMbTypeCountB);
    mbTypeD.Build(mbTypeCodesD, kMbTypeCountD);
    cbp.Build(cbpCodes, kCbpCount);
    motion.Build(motionCodes, kMotionCount);
    dmvector.Build(dmvectorCodes, kDmvectorCount);
    dcSizeLuma.Build(dcSizeLumaCodes, kDcSizeCount);
    dcSizeChroma.Build(dcSizeChromaCodes, kDcSizeCount);
    dctZero.Build(dctCodesZero, kDctCodeCount);
    dctOne.Build(dctCodesOne, kDctCodeCount);
}

void DctCodeTable::Build(const VlcCode* table, uint32_t count) {
    for (DctSlot& s : slots)
        s = DctSlot{kDctNoCode, 0, 0, 0};
    for (uint32_t i = 0; i < count; ++i) {
        const VlcCode& c = table[i];
        if (c.length < 1 || c.length > 17)
            continue;
        DctSlot slot{kDctEndOfBlock, uint8_t(c.length), 0, 0};
        if (c.value == -1) {
            slot.run = kDctEscape;
        } else if (c.value != 0) {
            const int32_t level = c.value >> 16;
            const int32_t run = c.value & 0xFFFF;
            if (run > 63 || level == 0 || level > 255 || level < -255)
                continue;
            slot.run = uint8_t(run);
            slot.magnitude = uint8_t(level < 0 ? -level : level);
            slot.negative = level < 0;
        }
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
    static const EngineVlcTables tables;
    return tables;
}

namespace {

inline int32_t Saturate(int32_t v) {
    return v > 2047 ? 2047 : (v < -2048 ? -2048 : v);
}
// MPEG-1: even non-zero reconstructions move one step toward zero.
inline int32_t Oddify(int32_t v) {
    return (v & 1) == 0 && v != 0 ? v - (v > 0 ? 1 : -1) : v;
}

// DC differential of size bits (ISO/IEC 13818-2 7.2.1).
inline int32_t DcDifferential(uint32_t bits, uint32_t size) {
    return bits >= (1u << (size - 1)) ? static_cast<int32_t>(bits)
                                      : static_cast<int32_t>(bits) - (1 << size) + 1;
}

// Inline stores rather than a library call: the blocks are 16-byte aligned.
inline void ClearBlock(int16_t* block) {
    uint64_t* b = reinterpret_cast<uint64_t*>(block);
    for (int32_t i = 0; i < 16; ++i)
        b[i] = 0;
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
// The bit cache is kept in locals and written back to the reader before
// anything that can throw or read.
void MpegVideoDecoder::FailPastEnd(uint64_t w, uint32_t avail, const uint8_t* p, uint32_t n) {
    Commit(w, avail, p);
    GetBits(n); // fewer than n bits left: the reader throws end of data
    CX_THROW(kCxQuietError, kCxErrEndOfData);
}

void MpegVideoDecoder::FailBlock(uint64_t w, uint32_t avail, const uint8_t* p) {
    Commit(w, avail, p);
    CX_THROW(kCxLibraryError, kCxErrMpegParse);
}

template <bool Mpeg2, bool Intra>
int32_t MpegVideoDecoder::DecodeCoefficients(int16_t* block, int32_t idx, const DctCodeTable* t,
                                             const int32_t* m) {
    const uint8_t* const s = scan;
    // w: the unread bits left-aligned, avail of them valid, zeros below. The
    // reader's members are updated (Commit) before anything that can throw.
    uint64_t w = cacheBits ? cache << (64 - cacheBits) : 0;
    uint32_t avail = cacheBits;
    const uint8_t* p = next;
    const uint8_t* const e = end;
    bool tail = false; // the buffer's last bytes are in w: codes may run past them
    int32_t parity = 0;
    for (;;) {
        if (avail < 32) {
            if (e - p >= 4) {
                uint32_t x;
                std::memcpy(&x, p, 4);
                w |= static_cast<uint64_t>(__builtin_bswap32(x)) << (32 - avail);
                p += 4;
                avail += 32;
            } else {
                while (p < e && avail <= 56) {
                    w |= static_cast<uint64_t>(*p++) << (56 - avail);
                    avail += 8;
                }
                tail = true;
                if (avail == 0)
                    FailPastEnd(w, avail, p, 1);
            }
        }
        // At least 32 bits (or the whole tail) are in w: any code with its
        // escape.
        const uint32_t win = static_cast<uint32_t>(w >> 32);
        const DctSlot& slot = t->Lookup(win);
        uint32_t used = slot.length;
        int32_t run = slot.run;
        int32_t magnitude = slot.magnitude;
        int32_t negative = slot.negative;
        if (run >= kDctEndOfBlock) {
            if (run == kDctNoCode)
                FailBlock(w, avail, p);
            if (run == kDctEndOfBlock) {
                if (tail && used > avail)
                    FailPastEnd(w, avail, p, used);
                Commit(w << used, avail - used, p);
                return (parity & 1) | (idx << 1);
            }
            run = static_cast<int32_t>((win >> 20) & 63);
            int32_t level;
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
            negative = level < 0;
            magnitude = negative ? -level : level;
        }
        if (tail && used > avail)
            FailPastEnd(w, avail, p, used);
        w <<= used;
        avail -= used;
        idx += run;
        if (idx > 63)
            FailBlock(w, avail, p);
        const int32_t pos = s[idx];
        // On the magnitude, so that the shifts truncate toward zero; then
        // saturation to 2047 above zero and 2048 below, and the sign. An
        // escaped zero stays zero.
        int32_t v = Intra ? (magnitude * m[pos]) >> 4 : ((2 * magnitude + 1) * m[pos]) >> 5;
        if (!Mpeg2 && v != 0)
            v = (v - 1) | 1; // oddification toward zero
        const int32_t limit = 2047 + negative;
        v = v > limit ? limit : v;
        v = magnitude ? (v ^ -negative) + negative : 0;
        block[pos] = static_cast<int16_t>(v);
        if (Mpeg2)
            parity ^= v;
        ++idx;
    }
}

template <bool Mpeg2>
void MpegVideoDecoder::DecodeIntraBlock(int16_t* block, int32_t component, int32_t slot) {
    ClearBlock(block);
    const DirectVlc& d =
        component == 0 ? vlc->dcSizeLuma.Lookup(Window()) : vlc->dcSizeChroma.Lookup(Window());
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
    ClearBlock(block);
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
