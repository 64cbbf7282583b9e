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

const EngineVlcTables& GetEngineVlcTables() {
    static const EngineVlcTables tables;
    return tables;
}

namespace {

// The coefficient loop's window: 32 bits where the registers are 32 bits wide.
constexpr bool kWindow32 = sizeof(void*) == 4;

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
    if (kWindow32) {
        // The cache's low bits are the whole bytes just before next: what a
        // 32-bit window cannot hold goes back to the stream, whole bytes.
        const uint32_t back = cacheBits > 32 ? (cacheBits - 25) >> 3 : 0;
        const uint32_t avail = cacheBits - 8 * back;
        const uint8_t* const p = next - back;
        // The loop reads escape bytes unchecked: 8 bytes must be left.
        if (end - p >= 8) {
            // The first 32 of the cached bits, cut to avail.
            const uint32_t top = cacheBits >= 32 ? static_cast<uint32_t>(cache >> (cacheBits - 32))
                                 : cacheBits     ? static_cast<uint32_t>(cache) << (32 - cacheBits)
                                                 : 0;
            const uint32_t w = avail ? top & (~0u << (32 - avail)) : 0;
            return CoefficientLoop32<Mpeg2, Intra>(block, idx, t, m, w, avail, p, 0);
        }
    }
    const uint64_t w = cacheBits ? cache << (64 - cacheBits) : 0;
    return CoefficientLoop<Mpeg2, Intra, false>(block, idx, t, m, w, cacheBits, next, 0);
}

// w: the unread bits left-aligned, avail of them valid, zeros below; p the
// next byte to load. Tail false: at least 8 bytes are left at every load, so
// every code and escape is whole in the 32 or more bits of w; the loop goes
// on as Tail true, byte by byte with every length checked, when fewer are
// left. The reader's members are updated (Commit) before anything that can
// throw, and at End of Block.
template <bool Mpeg2, bool Intra, bool Tail>
int32_t MpegVideoDecoder::CoefficientLoop(int16_t* block, int32_t idx, const DctCodeTable* t,
                                          const int32_t* m, uint64_t w, uint32_t avail,
                                          const uint8_t* p, int32_t parity) {
    const uint8_t* const s = scan;
    const uint8_t* const stop = end;
    for (;;) {
        if (avail < 32) {
            if (!Tail) {
                if (stop - p < 8)
                    return CoefficientLoop<Mpeg2, Intra, true>(block, idx, t, m, w, avail, p,
                                                               parity);
                // Whole bytes up to 56..63 valid bits; the rest of the load
                // is cut off so that zeros stay below.
                uint64_t x;
                std::memcpy(&x, p, 8);
                const uint32_t bytes = (63 - avail) >> 3;
                w |= (__builtin_bswap64(x) >> avail) & (~uint64_t(0) << (64 - avail - 8 * bytes));
                avail += 8 * bytes;
                p += bytes;
            } else {
                while (p < stop && avail <= 56) {
                    w |= static_cast<uint64_t>(*p++) << (56 - avail);
                    avail += 8;
                }
                if (avail == 0)
                    FailPastEnd(w, avail, p, 1);
            }
        }
        // The slot as one word: length in bits 0..7, advance 8..15,
        // magnitude 16..23, sign 24..31. Lengths are below 64, so the word
        // itself is the shift count of the window.
        uint32_t word;
        std::memcpy(&word, &t->Lookup64(w), sizeof(word));
        const uint32_t advance = (word >> 8) & 0xFF;
        if (advance <= 64) {
            const uint32_t used = word & 0xFF;
            if (Tail && used > avail)
                FailPastEnd(w, avail, p, used);
            w <<= (word & 63);
            avail -= used;
            idx += advance;
            if (idx > 64)
                FailBlock(w, avail, p);
            const int32_t pos = s[idx - 1];
            const int32_t v = DequantiseCoefficient<Mpeg2, Intra>(
                (word >> 16) & 0xFF, static_cast<int32_t>(word) >> 24, m[pos]);
            block[pos] = static_cast<int16_t>(v);
            if (Mpeg2)
                parity ^= v;
            continue;
        }
        uint32_t used = word & 0xFF;
        if (advance == kDctNoCode)
            FailBlock(w, avail, p);
        if (advance == kDctEndOfBlock) {
            if (Tail && used > avail)
                FailPastEnd(w, avail, p, used);
            Commit(w << used, avail - used, p);
            return (parity & 1) | (idx << 1);
        }
        const uint32_t win = static_cast<uint32_t>(w >> 32);
        const int32_t run = static_cast<int32_t>((win >> 20) & 63);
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
        if (Tail && used > avail)
            FailPastEnd(w, avail, p, used);
        w <<= used;
        avail -= used;
        idx += run;
        if (idx > 63)
            FailBlock(w, avail, p);
        const int32_t pos = s[idx++];
        if (level == 0)
            continue; // an escaped zero stores nothing (the block is clear)
        const int32_t v = DequantiseLevel<Mpeg2, Intra>(level, m[pos]);
        block[pos] = static_cast<int16_t>(v);
        if (Mpeg2)
            parity ^= v;
    }
}

// CoefficientLoop on a 32-bit window w (avail <= 32 valid bits, zeros below),
// so that every shift and test is one 32-bit operation: below 17 valid bits
// (the longest code with its sign) refilled by whole bytes to 25..32 while 8
// bytes are left, else handed to the 64-bit loop's tail. Escapes take one
// more byte when fewer than 24 bits are there (the MPEG-1 double-byte level
// reads its second byte after the first 20 bits are used).
template <bool Mpeg2, bool Intra>
int32_t MpegVideoDecoder::CoefficientLoop32(int16_t* block, int32_t idx, const DctCodeTable* t,
                                            const int32_t* m, uint32_t w, uint32_t avail,
                                            const uint8_t* p, int32_t parity) {
    const uint8_t* const s = scan;
    const uint8_t* const stop = end;
    auto wide = [](uint32_t v) { return static_cast<uint64_t>(v) << 32; };
    for (;;) {
        if (avail < 17) {
            if (stop - p < 8)
                return CoefficientLoop<Mpeg2, Intra, true>(block, idx, t, m, wide(w), avail, p,
                                                           parity);
            // Whole bytes up to 25..32 valid bits; the rest of the load is
            // cut off so that zeros stay below.
            uint32_t x;
            std::memcpy(&x, p, 4);
            const uint32_t bytes = (32 - avail) >> 3;
            w |= (__builtin_bswap32(x) >> avail) & (~0u << (32 - avail - 8 * bytes));
            avail += 8 * bytes;
            p += bytes;
        }
        // The slot as one word: length in bits 0..7, advance 8..15,
        // magnitude 16..23, sign 24..31; codes are at most 17 bits long.
        uint32_t word;
        std::memcpy(&word, &t->Lookup(w), sizeof(word));
        const uint32_t advance = (word >> 8) & 0xFF;
        if (advance <= 64) {
            const uint32_t used = word & 0xFF;
            w <<= (word & 31);
            avail -= used;
            idx += advance;
            if (idx > 64)
                FailBlock(wide(w), avail, p);
            const int32_t pos = s[idx - 1];
            const int32_t v = DequantiseCoefficient<Mpeg2, Intra>(
                (word >> 16) & 0xFF, static_cast<int32_t>(word) >> 24, m[pos]);
            block[pos] = static_cast<int16_t>(v);
            if (Mpeg2)
                parity ^= v;
            continue;
        }
        uint32_t used = word & 0xFF;
        if (advance == kDctNoCode)
            FailBlock(wide(w), avail, p);
        if (advance == kDctEndOfBlock) {
            Commit(wide(w << (used & 31)), avail - used, p);
            return (parity & 1) | (idx << 1);
        }
        // At least 17 bits are there, and at least 2 bytes are left: 8 were
        // at the last check (or at entry), a refill takes at most 4 and an
        // escape (at most 2 bytes) leaves fewer than 17 bits, so the check
        // comes before the next.
        if (avail < 24) {
            w |= static_cast<uint32_t>(*p++) << (24 - avail);
            avail += 8;
        }
        const int32_t run = static_cast<int32_t>((w >> 20) & 63);
        int32_t level;
        if (Mpeg2) {
            // 000001, run (6), level (12).
            used = 24;
            level = static_cast<int32_t>(w << 12) >> 20;
        } else {
            // 000001, run (6), level byte (8) [, level byte (8)].
            const uint32_t b = (w >> 12) & 0xFF;
            used = 20;
            level = static_cast<int8_t>(b);
            if (b == 0 || b == 0x80) {
                w <<= 20;
                avail -= 20;
                if (avail < 8) {
                    w |= static_cast<uint32_t>(*p++) << (24 - avail);
                    avail += 8;
                }
                level = static_cast<int32_t>(w >> 24) - (b == 0x80 ? 256 : 0);
                used = 8;
            }
        }
        w <<= used;
        avail -= used;
        idx += run;
        if (idx > 63)
            FailBlock(wide(w), avail, p);
        const int32_t pos = s[idx++];
        if (level == 0)
            continue; // an escaped zero stores nothing (the block is clear)
        const int32_t v = DequantiseLevel<Mpeg2, Intra>(level, m[pos]);
        block[pos] = static_cast<int16_t>(v);
        if (Mpeg2)
            parity ^= v;
    }
}

// The transform of a block whose only non-zero coefficients are block[0] and
// block[63] == 1 (a DC block after mismatch control), from a small cache of
// earlier results keyed by block[0].
void MpegVideoDecoder::TransformDcMismatch(int16_t* block) {
    const int32_t d = block[0];
    const uint32_t i = (static_cast<uint32_t>(d) * 0x9E3779B1u) >> (32 - kDcCacheBits);
    if (dcCacheKey[i] != d) {
        idct->Transform(block);
        std::memcpy(dcCache[i], block, sizeof(dcCache[i]));
        dcCacheKey[i] = d;
        return;
    }
    std::memcpy(block, dcCache[i], sizeof(dcCache[i]));
}

// After mismatch control: end is the scan position after the last decoded
// coefficient.
inline void MpegVideoDecoder::FinishBlock(int16_t* block, int32_t end) {
    if (end > 1) {
        idct->Transform(block);
    } else if (block[63] == 1) {
        TransformDcMismatch(block);
    } else if (block[63] != 0 || !TransformDcOnly(block)) {
        idct->Transform(block);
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
    const int32_t dcValue = Mpeg2 ? (dc ? SaturateCoefficient(dc * quantizer->intraDcMult) : 0)
                                  : static_cast<int16_t>(dc * quantizer->intraDcMult);
    block[0] = static_cast<int16_t>(dcValue);
    int32_t parity = dcValue & 1;
    int32_t end = 1;
    if (pic.picture_coding_type != kDPicture) {
        const int32_t r = DecodeCoefficients<Mpeg2, true>(block, 1, coefficientTable,
                                                          quantizer->ScaledMatrix(slot));
        parity ^= r & 1;
        end = r >> 1;
    }
    if (Mpeg2 && parity == 0)
        block[63] = static_cast<int16_t>(block[63] ^ 1);
    FinishBlock(block, end);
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
        const int32_t v = DequantiseCoefficient<Mpeg2, false>(1, (w & 0x40000000u) ? -1 : 0, m[0]);
        block[0] = static_cast<int16_t>(v);
        parity = v & 1;
        idx = 1;
    }
    const int32_t r = DecodeCoefficients<Mpeg2, false>(block, idx, &vlc->dctZero, m);
    parity ^= r & 1;
    if (Mpeg2 && parity == 0)
        block[63] = static_cast<int16_t>(block[63] ^ 1);
    FinishBlock(block, r >> 1);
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
