// Coefficient blocks: DC differential and run/level decoding, each coefficient
// dequantised as it is decoded (the quantiser's formulas on its scaled
// matrices), mismatch control, then the IDCT, in place.
#include "mpgblock.h"

#include <cstring>
#include <type_traits>

#include <emmintrin.h>
#include <immintrin.h>

#include "dct.h"
#include "mpgquant.h"
#include "mviddec.h"
#include "xlib.h"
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
}

const EngineVlcTables& GetEngineVlcTables() {
    static const EngineVlcTables tables;
    return tables;
}

namespace {

// DC differential of size (1..11) bits, the next bits of the window v
// (left-aligned; ISO/IEC 13818-2 7.2.1): the bits when the first is 1, else
// the bits less 2^size - 1, which is minus their complement. No branch on
// the first bit, a coin toss to the predictor.
inline int32_t DcDifferential(uint32_t v, uint32_t size) {
    const uint32_t negative = ~static_cast<uint32_t>(static_cast<int32_t>(v) >> 31);
    const uint32_t m = (v ^ negative) >> (32 - size);
    return static_cast<int32_t>((m ^ negative) - negative);
}

// Inline stores rather than a library call or a string instruction: the
// blocks are 16-byte aligned.
// (GCC vector types: 16-byte stores where the target has them.)
inline void ClearBlock(int16_t* block) {
    typedef int64_t Row2 __attribute__((vector_size(16)));
    Row2* b = static_cast<Row2*>(__builtin_assume_aligned(block, 16));
    const Row2 zero = {0, 0};
    b[0] = zero, b[1] = zero, b[2] = zero, b[3] = zero;
    b[4] = zero, b[5] = zero, b[6] = zero, b[7] = zero;
}

// Whether the macroblock loops clear and fill their blocks through
// blockStores (clearing in one call per macroblock) rather than by inline
// stores at each block.
#if defined(__i386__)
constexpr bool kClearPerMacroblock = true;
#else
constexpr bool kClearPerMacroblock = false;
#endif

// The probes of a coefficient loop per refill, and the valid bits they
// leave at End of Block (see CoefficientLoop).
constexpr int32_t kGroup = BitWindow::kBits == 64 ? 4 : 2;
constexpr uint32_t kEndBits = BitWindow::kBits == 64 ? 21 : 13;

struct Escape {
    int32_t run, level;
};

// The rest of an escape after its 000001: MPEG-2 run (6), level (12); MPEG-1
// run (6), level byte (8) [, level byte (8)]. need(n) makes n bits valid.
template <bool Mpeg2, class Need> inline Escape ReadEscape(BitWindow& b, Need need) {
    Escape e;
    if (Mpeg2) {
        need(24);
        const uint32_t win = b.Peek();
        e.run = static_cast<int32_t>((win >> 20) & 63);
        e.level = static_cast<int32_t>(win << 12) >> 20;
        b.Skip(24);
        return e;
    }
    need(20);
    const uint32_t win = b.Peek();
    e.run = static_cast<int32_t>((win >> 20) & 63);
    const uint32_t first = (win >> 12) & 0xFF;
    e.level = static_cast<int8_t>(first);
    b.Skip(20);
    if (first == 0 || first == 0x80) {
        need(8);
        e.level = static_cast<int32_t>(b.Peek() >> 24) - (first == 0x80 ? 256 : 0);
        b.Skip(8);
    }
    return e;
}

__attribute__((target("sse2"))) inline void ClearBlockSse2(int16_t* block) {
    __m128i* b = reinterpret_cast<__m128i*>(block);
    const __m128i zero = _mm_setzero_si128();
    for (int32_t i = 0; i < 8; ++i)
        _mm_store_si128(b + i, zero);
}

constexpr int32_t kC4 = 11585;
inline int32_t RoundShift(int32_t v, int32_t k) {
    const int32_t half = 1 << (k - 1);
    return v >= 0 ? (v + half) >> k : -((-v + half) >> k);
}

} // namespace

namespace {

void ClearBlocksPlain(int16_t (*blocks)[64], uint32_t set) {
    for (; set; set &= set - 1)
        ClearBlock(blocks[11 - __builtin_ctz(set)]);
}

void FillBlockPlain(int16_t* block, int16_t v) {
    for (int32_t i = 0; i < 64; ++i)
        block[i] = v;
}

__attribute__((target("sse2"))) void ClearBlocksSse2(int16_t (*blocks)[64], uint32_t set) {
    for (; set; set &= set - 1)
        ClearBlockSse2(blocks[11 - __builtin_ctz(set)]);
}

__attribute__((target("sse2"))) void FillBlockSse2(int16_t* block, int16_t v) {
    __m128i* b = reinterpret_cast<__m128i*>(block);
    const __m128i x = _mm_set1_epi16(v);
    for (int32_t i = 0; i < 8; ++i)
        _mm_store_si128(b + i, x);
}

// Four 32-byte stores a block (unaligned stores: the blocks are 32-byte
// aligned in the decoder, 16 elsewhere).
__attribute__((target("avx2"))) void ClearBlocksAvx2(int16_t (*blocks)[64], uint32_t set) {
    const __m256i zero = _mm256_setzero_si256();
    for (; set; set &= set - 1) {
        __m256i* b = reinterpret_cast<__m256i*>(blocks[11 - __builtin_ctz(set)]);
        for (int32_t i = 0; i < 4; ++i)
            _mm256_storeu_si256(b + i, zero);
    }
}

__attribute__((target("avx2"))) void FillBlockAvx2(int16_t* block, int16_t v) {
    __m256i* b = reinterpret_cast<__m256i*>(block);
    const __m256i x = _mm256_set1_epi16(v);
    for (int32_t i = 0; i < 4; ++i)
        _mm256_storeu_si256(b + i, x);
}

} // namespace

const BlockStores blockStoresPlain = {ClearBlocksPlain, FillBlockPlain};
const BlockStores blockStoresSse2 = {ClearBlocksSse2, FillBlockSse2};
const BlockStores blockStoresAvx2 = {ClearBlocksAvx2, FillBlockAvx2};

const BlockStores& SelectBlockStores(uint32_t cpuFeatures) {
    if (!(cpuFeatures & kCpuMmx) || !(cpuFeatures & kCpuSse2))
        return blockStoresPlain;
    return cpuFeatures & kCpuAvx2 ? blockStoresAvx2 : blockStoresSse2;
}

// The flat result of the transform of a DC-only block (block[0] = d) in v,
// or false outside [-2048, 2047]. Pass 1 leaves R12(d * c4) in row 0, pass 2
// turns every row into R18(that * c4), clamped; R_k rounds half away from
// zero.
static inline bool DcOnlyValue(int32_t d, int32_t& v) {
    if (d < -2048 || d > 2047)
        return false;
    v = RoundShift(RoundShift(d * kC4, 12) * kC4, 18);
    v = v < -256 ? -256 : (v > 255 ? 255 : v);
    return true;
}

bool TransformDcOnly(int16_t* block) {
    int32_t v;
    if (!DcOnlyValue(block[0], v))
        return false;
    FillBlockPlain(block, static_cast<int16_t>(v));
    return true;
}

// Run/level codes from scan position idx to End of Block, each dequantised as
// it is stored (the quantiser's formula on the scan-ordered weights sw).
// DecodeCoefficients and CoefficientTail return in bit 0 the parity of the
// stored values (for mismatch control), above it the scan position after the
// last coefficient; CoefficientLoop returns that position and folds the
// values into parity (its bit 0).
//
// Escapes: MPEG-1 6-bit run and 8-bit level (0x00 and 0x80 extend it to 16
// bits); MPEG-2 6-bit run and signed 12-bit level. Levels are not validated.
//
// The bit window is kept in locals and written back to the reader before
// anything that can throw, and at the end of the blocks.
void MpegVideoDecoder::FailPastEnd(BitWindow b, uint32_t n) {
    Commit(b);
    GetBits(n); // fewer than n bits left: the reader throws end of data
    CX_THROW(kCxQuietError, kCxErrEndOfData);
}

void MpegVideoDecoder::FailBlock(BitWindow b) {
    Commit(b);
    CX_THROW(kCxLibraryError, kCxErrMpegParse);
}

// The window of a macroblock's blocks: at least kBlockStartBits valid bits,
// and room for a refill's shift (LeaveRoom), while at least 8 bytes are left
// (the block loops leave it so after each block). When fewer are left the
// one-block decoders take the blocks.
inline BitWindow MpegVideoDecoder::BlockWindow(uintptr_t limit) const {
    if (reinterpret_cast<uintptr_t>(next) <= limit)
        return BitWindow::Reload(cacheBits, next, end);
    BitWindow b = TakeWindow();
    b.LeaveRoom();
    return b;
}

template <bool Mpeg2, bool Intra>
int32_t MpegVideoDecoder::DecodeCoefficients(int16_t* block, int32_t idx, const DctCodeTable* t,
                                             const ScanWeights* sw, BitWindow b) {
    if (BitWindow::kBits == 64 || b.end - b.p >= 8) {
        b.LeaveRoom();
        int32_t parity = 0;
        const int32_t end =
            sw->unsaturated
                ? CoefficientLoop<Mpeg2, Intra, false>(block, idx, parity, t, sw, b, RefillLimit())
                : CoefficientLoop<Mpeg2, Intra, true>(block, idx, parity, t, sw, b, RefillLimit());
        Commit(b);
        return (parity & 1) | (end << 1);
    }
    return CoefficientTail<Mpeg2, Intra>(block, idx, t, sw, b.w, b.avail, b.p, 0);
}

// At entry at most kMaxAvail - 1 bits are valid (LeaveRoom). Below b.avail,
// b.w holds zeros or the stream's own next bits, at entry and at return (a
// later load ORs in the same bits; ToCache drops them). The loop's first
// kDctFirstBits bits resolve every code of at most that many bits, a probe
// (one code, or on a 64-bit window two in those bits); the rest, End of
// Block, a run past the block, the longer codes (17 bits) and escapes,
// takes the slower way. While at least 8 bytes are left the window is
// refilled without a branch on the bits, to at least kLooseRefilled valid
// bits (24 on a 32-bit window, 56 on a 64-bit one) before each group of kGroup
// probes: 2 of at most 9 bits on a 32-bit window, 4 of at most 11 on a
// 64-bit one. A long code or escape first refills when fewer than kSlowBits
// are valid and refills again after it, so the probes left in the group
// find theirs. At return from End of Block at least kEndBits bits are valid
// (kBlockStartBits on a 64-bit window; a 32-bit one refills before an intra
// DC), or fewer than 8 bytes are left. When fewer than 8 bytes are left at
// a refill, CoefficientTail goes on from the code not yet consumed, byte by
// byte with every length checked, and the window is taken again after it.
//
// On a 32-bit window an MPEG-1 escape with a double-byte level takes its
// second byte after the first 20 bits are used; at least 5 bytes are left
// then: 8 were at the refill, which takes at most 3.
template <bool Mpeg2, bool Intra, bool Saturate>
int32_t MpegVideoDecoder::CoefficientLoop(int16_t* block, int32_t first, int32_t& parity,
                                          const DctCodeTable* t, const ScanWeights* sw,
                                          BitWindow& b, uintptr_t limit) {
    constexpr uint32_t kBits = BitWindow::kBits;
    // MPEG-2 non-intra codes without saturation dequantised from the signed
    // table (one instruction fewer than sign and magnitude); t (the sign and
    // magnitude table) serves CoefficientTail.
    constexpr bool kSigned = Mpeg2 && !Intra && !Saturate;
    const DctCodeTable* const codes = kSigned ? &dctTableInterSigned : t;
    auto dequantise = [&](const DctSlot& e, int32_t m) {
        return kSigned ? DequantiseSignedNonIntra(static_cast<int8_t>(e.factor), e.sign, m)
                       : DequantiseFactor<Mpeg2, Intra, Saturate>(e.factor, e.sign, m);
    };
    // Scan positions after the last coefficient stored (63 - its position;
    // 64 - first at entry): the index of sw's reversed arrays, in a
    // register's width.
    intptr_t left = 64 - first;
    // At least n valid bits for the rest of an escape.
    auto need = [&](uint32_t n) {
        if (kBits == 32 && b.avail < n)
            b.TopUpByte();
    };
    auto tail = [&]() {
        const int32_t r = CoefficientTail<Mpeg2, Intra>(block, static_cast<int32_t>(64 - left), t,
                                                        sw, b.w, b.avail, b.p, parity);
        b = TakeWindow();
        b.LeaveRoom();
        parity = r;
        return r >> 1;
    };
    auto store = [&](int32_t v, intptr_t k) {
        block[sw->Position(k)] = static_cast<int16_t>(v);
        if (Mpeg2)
            parity ^= v;
    };
    // A refill shifts the kLoadBytes at p in after the valid bits and
    // advances p by the whole bytes that fit. clean() zeros the bits below
    // avail before CoefficientTail, which ORs bytes in there.
    auto clean = [&]() {
        b.w = b.avail ? b.w & (~BitWindow::Register(0) << (kBits - b.avail)) : 0;
    };
    auto skip = [&](uint32_t n) {
        b.w <<= n;
        b.avail -= n;
    };
    // Inlined: an outlined closure would hold b's address, and the compiler
    // would then keep the window in memory, stored after every code.
    auto fail = [&]() __attribute__((always_inline)) {
        clean();
        FailBlock(b);
    };
    // One code: kNext, kEnd at End of Block, or kTail when the rest goes to
    // CoefficientTail (from the code not yet consumed).
    enum : int32_t { kEnd, kNext, kTail };
    // Before a long code or escape: on a 64-bit window the longest, an
    // MPEG-1 escape with a double-byte level; on a 32-bit one a refill's
    // least, enough for a long code or an MPEG-2 escape (need() tops up an
    // MPEG-1 escape's second byte).
    constexpr uint32_t kSlowBits = kBits == 64 ? 28 : BitWindow::kLooseRefilled;
    // A refill where the limit allows it, else kTail.
    auto refillSlow = [&]() __attribute__((always_inline))->int32_t {
        if (reinterpret_cast<uintptr_t>(b.p) > limit)
            return kTail;
        b.RefillLoose();
        return kNext;
    };
    auto code = [&]() __attribute__((always_inline))->int32_t {
        const uintptr_t i = static_cast<uintptr_t>(b.w >> (kBits - kDctFirstBits));
        const DctSlot& e = codes->slots[i];
        uint32_t advance = e.advance;
        if (__builtin_expect(left >= static_cast<intptr_t>(advance), 1)) {
            left -= advance;
            const int32_t v1 = dequantise(e, sw->Weight(left));
            if (kBits == 64 && Mpeg2) {
                // The second code in the same bits, without a branch; the
                // window advances by the second slot's length, both codes'.
                // Its value is stored first: with none (advance and factor
                // 0) k == left and the first value replaces the 0 there.
                // When its run passes the block, left goes below 0 (its
                // value is made from the zeros sw keeps there): no probe
                // takes the fast way after it, and every slow one fails the
                // block, End of Block included.
                const DctSlot& s = codes->second[i];
                const intptr_t k = left - static_cast<intptr_t>(s.advance);
                const int32_t v2 = dequantise(s, sw->Weight(k));
                block[sw->Position(k)] = static_cast<int16_t>(v2);
                store(v1, left);
                parity ^= v2;
                skip(s.length);
                left = k;
            } else {
                skip(e.length);
                store(v1, left);
            }
            return kNext;
        }
        if (advance == kDctEndOfBlock) {
            if (kBits == 64 && Mpeg2 && left < 0)
                fail(); // a second code ran past the block
            skip(e.length);
            return kEnd;
        }
        if (advance <= 64) { // a run past the block
            skip(e.length);
            fail();
        }
        if (advance == kDctNoCode)
            fail();
        if (b.avail < kSlowBits && refillSlow() == kTail)
            return kTail;
        if (advance == kDctLong) { // 6 zeros, at most 17 bits
            const DctSlot& l =
                codes->slots[kDctLongBase + static_cast<uint32_t>(b.w >> (kBits - 17))];
            advance = l.advance;
            if (advance == kDctNoCode)
                fail();
            skip(l.length);
            if (left < static_cast<intptr_t>(advance))
                fail();
            left -= advance;
            store(dequantise(l, sw->Weight(left)), left);
            return refillSlow();
        }
        const Escape x = ReadEscape<Mpeg2>(b, need);
        left -= x.run + 1;
        if (left < 0)
            fail();
        if (x.level != 0) // an escaped zero stores nothing (the block is clear)
            store(DequantiseLevel<Mpeg2, Intra>(x.level, sw->Weight(left)), left);
        return refillSlow();
    };
    // A probe in the fast path uses at most kDctFirstBits bits, so after a
    // refill the group's last probe finds kEndBits + 2, for End of Block.
    static_assert(BitWindow::kLooseRefilled >= kEndBits + 2 + kDctFirstBits * (kGroup - 1));
    static_assert(kBits == 32 || kEndBits >= kBlockStartBits);
    int32_t r;
    for (;;) {
        if (__builtin_expect(reinterpret_cast<uintptr_t>(b.p) > limit, 0)) {
            r = kTail;
            break;
        }
        b.RefillLoose();
        if ((r = code()) != kNext || (kGroup >= 2 && (r = code()) != kNext))
            break;
        if (kGroup == 4 && ((r = code()) != kNext || (r = code()) != kNext))
            break;
    }
    if (r == kTail) {
        if (kBits == 64 && Mpeg2 && left < 0)
            fail();
        clean();
        return tail();
    }
    return static_cast<int32_t>(64 - left);
}

// The loop's last bytes: every length checked against the bits left.
template <bool Mpeg2, bool Intra>
int32_t MpegVideoDecoder::CoefficientTail(int16_t* block, int32_t idx, const DctCodeTable* t,
                                          const ScanWeights* sw, BitWindow::Register w,
                                          uint32_t avail, const uint8_t* p, int32_t parity) {
    BitWindow b{w, avail, p, end};
    constexpr uint32_t kNeed = BitWindow::kBits == 64 ? 32 : 17;
    // At least n valid bits for the rest of an escape.
    auto need = [&](uint32_t n) {
        if (b.avail < n) {
            b.RefillTail();
            if (b.avail < n)
                FailPastEnd(b, n);
        }
    };
    for (;;) {
        if (b.avail < kNeed) {
            b.RefillTail();
            if (b.avail == 0)
                FailPastEnd(b, 1);
        }
        const DctSlot& e = t->Lookup(b.Peek());
        const uint32_t used = e.length;
        const uint32_t advance = e.advance;
        if (advance == kDctNoCode)
            FailBlock(b);
        if (used > b.avail)
            FailPastEnd(b, used);
        if (advance <= 64) {
            b.Skip(used);
            idx += static_cast<int32_t>(advance);
            if (idx > 64)
                FailBlock(b);
            const int32_t v =
                DequantiseFactor<Mpeg2, Intra>(e.factor, e.sign, sw->WeightAt(idx - 1));
            block[sw->PositionAt(idx - 1)] = static_cast<int16_t>(v);
            if (Mpeg2)
                parity ^= v;
            continue;
        }
        if (advance == kDctEndOfBlock) {
            b.Skip(used);
            Commit(b);
            return (parity & 1) | (idx << 1);
        }
        const Escape x = ReadEscape<Mpeg2>(b, need);
        idx += x.run;
        if (idx > 63)
            FailBlock(b);
        const int32_t pos = sw->PositionAt(idx++);
        if (x.level == 0)
            continue;
        const int32_t v = DequantiseLevel<Mpeg2, Intra>(x.level, sw->WeightAt(idx - 1));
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
// coefficient; bit the block's bit in mb.untransformed, 0 for a block
// elsewhere, which is transformed in place.
inline void MpegVideoDecoder::FinishBlock(int16_t* block, int32_t end, int32_t bit) {
    if (end <= 1) {
        if (block[63] == 1) {
            TransformDcMismatch(block);
            mb.untransformed &= ~bit;
            return;
        }
        int32_t v;
        if (block[63] == 0 && DcOnlyValue(block[0], v)) {
            if (kClearPerMacroblock)
                blockStores.fill(block, static_cast<int16_t>(v));
            else
                FillBlockPlain(block, static_cast<int16_t>(v));
            mb.untransformed &= ~bit;
            return;
        }
    }
    if (bit) {
        mb.untransformed |= bit;
        return;
    }
    idct->Transform(block);
}

// MPEG-2 mismatch control (parity in bit 0: of the stored values), then the
// transform or its deferral.
template <bool Mpeg2>
inline void MpegVideoDecoder::EndBlock(int16_t* block, int32_t parity, int32_t end, int32_t bit) {
    if (Mpeg2) // unconditional: the parity is a coin toss to the branch predictor
        block[63] = static_cast<int16_t>(block[63] ^ (~parity & 1));
    FinishBlock(block, end, bit);
}

// The intra DC of component from its differential; updates the predictor.
template <bool Mpeg2> inline int32_t MpegVideoDecoder::IntraDc(int32_t component, int32_t diff) {
    // The predictor and the DC are 16-bit quantities.
    const int16_t dc = static_cast<int16_t>(slice.dc_dct_pred[component] + diff);
    slice.dc_dct_pred[component] = dc;
    // MPEG-1: 16-bit product, not saturated; MPEG-2 saturated.
    return Mpeg2 ? (dc ? SaturateCoefficient(dc * quantizer->intraDcMult) : 0)
                 : static_cast<int16_t>(dc * quantizer->intraDcMult);
}

// One block with every length checked against the data (the macroblock
// loops leave the last bytes to these).
template <bool Mpeg2>
void MpegVideoDecoder::DecodeIntraBlock(int16_t* block, int32_t component, int32_t slot) {
    ClearBlock(block);
    BitWindow b = TakeWindow();
    // dct_dc_size (at most 10 bits) and the differential (at most 11): whole
    // in the window unless the data ends.
    b.Fill(21);
    const DirectVlc& d =
        component == 0 ? vlc->dcSizeLuma.Lookup(b.Peek()) : vlc->dcSizeChroma.Lookup(b.Peek());
    const uint32_t length = static_cast<uint32_t>(d.length);
    if (length == 0)
        FailBlock(b);
    if (length > b.avail)
        FailPastEnd(b, length);
    b.Skip(length);
    int32_t diff = 0;
    if (d.value > 0) {
        const uint32_t size = static_cast<uint32_t>(d.value);
        if (size > b.avail)
            FailPastEnd(b, size);
        diff = DcDifferential(b.Peek(), size);
        b.Skip(size);
    }
    const int32_t dcValue = IntraDc<Mpeg2>(component, diff);
    block[0] = static_cast<int16_t>(dcValue);
    int32_t parity = dcValue & 1;
    int32_t end = 1;
    if (pic.picture_coding_type != kDPicture) {
        const int32_t r = DecodeCoefficients<Mpeg2, true>(block, 1, coefficientTable,
                                                          &quantizer->Weights(slot, scan), b);
        parity ^= r & 1;
        end = r >> 1;
    } else {
        Commit(b);
    }
    EndBlock<Mpeg2>(block, parity, end, mb.decodingBit);
}

template <bool Mpeg2> void MpegVideoDecoder::DecodeInterBlock(int16_t* block, int32_t slot) {
    ClearBlock(block);
    const ScanWeights& sw = quantizer->Weights(slot, scan);
    int32_t idx = 0;
    int32_t parity = 0;
    BitWindow b = TakeWindow();
    b.Fill(2);
    if (b.avail == 0)
        FailPastEnd(b, 1);
    if (b.Peek() & 0x80000000u) {
        // First coefficient "1s": run 0, level +1 or -1.
        if (b.avail < 2)
            FailPastEnd(b, 2);
        const int32_t sign = (b.Peek() & 0x40000000u) ? -1 : 0;
        b.Skip(2);
        const int32_t v = DequantiseFactor<Mpeg2, false>(3, sign, sw.WeightAt(0));
        block[0] = static_cast<int16_t>(v);
        parity = v & 1;
        idx = 1;
    }
    const int32_t r = DecodeCoefficients<Mpeg2, false>(block, idx, &vlc->dctInter, &sw, b);
    EndBlock<Mpeg2>(block, parity ^ r, r >> 1, mb.decodingBit);
}

// The blocks of an intra macroblock from one window (BlockWindow); from the
// first block that starts with fewer than 8 bytes left, the one-block
// decoders take them one by one.
template <bool Mpeg2, bool Saturate, bool TableOne>
void MpegVideoDecoder::IntraBlocks(const ScanWeights* luma, const ScanWeights* chroma,
                                   int32_t chromaSlot) {
    const DctCodeTable* const t = TableOne ? &dctTableOne : &dctTableZero;
    const uintptr_t limit = RefillLimit();
    BitWindow b = BlockWindow(limit);
    if (kClearPerMacroblock)
        blockStores.clear(mb.blocks, (0xFFFu << (12 - seq.blocksPerMb)) & 0xFFFu);
    for (int32_t i = 0; i < seq.blocksPerMb; ++i) {
        const int32_t component = i < 4 ? 0 : 1 + (i & 1);
        if (reinterpret_cast<uintptr_t>(b.p) > limit) {
            Commit(b);
            for (; i < seq.blocksPerMb; ++i) {
                mb.decodingBit = 1 << (11 - i);
                DecodeIntraBlock<Mpeg2>(mb.blocks[i], i < 4 ? 0 : 1 + (i & 1),
                                        i < 4 ? kIntraSlot : chromaSlot);
            }
            return;
        }
        int16_t* const block = mb.blocks[i];
        if (!kClearPerMacroblock)
            ClearBlock(block);
        if (kEndBits < kBlockStartBits)
            b.RefillLoose(); // the DC's bits
        const DirectVlc& d =
            component == 0 ? vlc->dcSizeLuma.Lookup(b.Peek()) : vlc->dcSizeChroma.Lookup(b.Peek());
        // dct_dc_size (at most 10 bits) and the differential (at most 11).
        if (d.length == 0)
            FailBlock(b);
        b.w <<= d.length;
        b.avail -= d.length;
        int32_t diff = 0;
        if (d.value > 0) {
            const uint32_t size = static_cast<uint32_t>(d.value);
            diff = DcDifferential(b.Peek(), size);
            b.w <<= size;
            b.avail -= size;
        }
        const int32_t dcValue = IntraDc<Mpeg2>(component, diff);
        block[0] = static_cast<int16_t>(dcValue);
        int32_t parity = dcValue;
        const int32_t end = CoefficientLoop<Mpeg2, true, Saturate>(block, 1, parity, t,
                                                                   i < 4 ? luma : chroma, b, limit);
        EndBlock<Mpeg2>(block, parity, end, 1 << (11 - i));
    }
    Commit(b);
}

// The coded blocks (mb.cbp) of a non-intra macroblock, as IntraBlocks.
template <bool Mpeg2, bool Saturate>
void MpegVideoDecoder::InterBlocks(const ScanWeights* luma, const ScanWeights* chroma,
                                   int32_t chromaSlot) {
    constexpr uint32_t kBits = BitWindow::kBits;
    // Block i is bit 11 - i; the highest first.
    uint32_t pending = static_cast<uint32_t>(mb.cbp) & (0xFFFu << (12 - seq.blocksPerMb)) & 0xFFFu;
    const uintptr_t limit = RefillLimit();
    BitWindow b = BlockWindow(limit);
    if (kClearPerMacroblock)
        blockStores.clear(mb.blocks, pending);
    while (pending) {
        const int32_t i = __builtin_clz(pending) - 20;
        const int32_t bit = 1 << (11 - i);
        if (reinterpret_cast<uintptr_t>(b.p) > limit) {
            Commit(b);
            while (pending) {
                const int32_t j = __builtin_clz(pending) - 20;
                pending ^= 1u << (11 - j);
                mb.decodingBit = 1 << (11 - j);
                DecodeInterBlock<Mpeg2>(mb.blocks[j], j < 4 ? kNonIntraSlot : chromaSlot);
            }
            return;
        }
        pending ^= static_cast<uint32_t>(bit);
        int16_t* const block = mb.blocks[i];
        if (!kClearPerMacroblock)
            ClearBlock(block);
        const ScanWeights* const w = i < 4 ? luma : chroma;
        // A first coefficient "1s" (run 0, level +1 or -1), without a
        // branch: by the first two bits its value (0 when absent: the block
        // is clear) and 2 bits used or none.
        const uint32_t top = static_cast<uint32_t>(b.w >> (kBits - 2));
        int32_t parity = w->firstOne[Mpeg2][top];
        block[0] = static_cast<int16_t>(parity);
        b.w <<= top & 2;
        b.avail -= top & 2;
        const int32_t idx = static_cast<int32_t>(top >> 1);
        const int32_t end = CoefficientLoop<Mpeg2, false, Saturate>(block, idx, parity,
                                                                    &dctTableInter, w, b, limit);
        EndBlock<Mpeg2>(block, parity, end, bit);
    }
    Commit(b);
}

void MpegVideoDecoder::MakeWeights(int32_t luma, int32_t chroma) {
    quantizer->Weights(luma, scan);
    quantizer->Weights(chroma, scan);
}

inline const ScanWeights& MpegVideoDecoder::SlotWeights(int32_t luma, int32_t chroma) {
    if (!quantizer->WeightsMade(luma, scan) || !quantizer->WeightsMade(chroma, scan))
        MakeWeights(luma, chroma);
    return quantizer->Made(luma);
}

template <bool Mpeg2> void MpegVideoDecoder::DecodeIntraBlocks() {
    const int32_t chromaSlot = seq.chroma_format == 1 ? kIntraSlot : kChromaIntraSlot;
    if (pic.picture_coding_type == kDPicture) {
        for (int32_t i = 0; i < seq.blocksPerMb; ++i) {
            mb.decodingBit = 1 << (11 - i);
            DecodeIntraBlock<Mpeg2>(mb.blocks[i], i < 4 ? 0 : 1 + (i & 1),
                                    i < 4 ? kIntraSlot : chromaSlot);
        }
        return;
    }
    const ScanWeights* const luma = &SlotWeights(kIntraSlot, chromaSlot);
    const ScanWeights* const chroma = &quantizer->Made(chromaSlot);
    const bool one = coefficientTable == &dctTableOne;
    if (luma->unsaturated && chroma->unsaturated) {
        if (one)
            IntraBlocks<Mpeg2, false, true>(luma, chroma, chromaSlot);
        else
            IntraBlocks<Mpeg2, false, false>(luma, chroma, chromaSlot);
    } else if (one) {
        IntraBlocks<Mpeg2, true, true>(luma, chroma, chromaSlot);
    } else {
        IntraBlocks<Mpeg2, true, false>(luma, chroma, chromaSlot);
    }
}

// The weights made out of line and passed by value, so that the common case
// saves no registers and its call is a jump.
template <bool Mpeg2> void MpegVideoDecoder::DecodeInterBlocks() {
    const int32_t chromaSlot = seq.chroma_format == 1 ? kNonIntraSlot : kChromaNonIntraSlot;
    const ScanWeights* const luma = &SlotWeights(kNonIntraSlot, chromaSlot);
    const ScanWeights* const chroma = &quantizer->Made(chromaSlot);
    if (luma->unsaturated && chroma->unsaturated)
        InterBlocks<Mpeg2, false>(luma, chroma, chromaSlot);
    else
        InterBlocks<Mpeg2, true>(luma, chroma, chromaSlot);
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
void MpegVideoDecoder::DecodeIntraBlocks1() {
    DecodeIntraBlocks<false>();
}
void MpegVideoDecoder::DecodeIntraBlocks2() {
    DecodeIntraBlocks<true>();
}
void MpegVideoDecoder::DecodeInterBlocks1() {
    DecodeInterBlocks<false>();
}
void MpegVideoDecoder::DecodeInterBlocks2() {
    DecodeInterBlocks<true>();
}
